// The test program's own X server.
#include "tests/support/display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Xvfb writes the display number it chose, then a newline, to this
// descriptor once it accepts connections.
constexpr int kDisplayFd = 3;
// Limits each wait for output in the constructor's loop.
constexpr int kStartTimeoutMs = 10000;

// Gives an empty string when the file cannot be opened.
std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

const VirtualDisplay& VirtualDisplay::get()
{
    // Constructed on the first call only, and destroyed at normal program exit, which stops the
    // server.
    static VirtualDisplay s_display;
    return s_display;
}

VirtualDisplay::VirtualDisplay()
{
    char dir[] = "/tmp/qx-runtime-XXXXXX";  // mkdtemp makes it 0700
    if (!mkdtemp(dir)) {
        m_error = std::string("cannot make a private XDG_RUNTIME_DIR: ") + std::strerror(errno);
        return;
    }
    m_runtimeDir = dir;
    // Set before the fork, so the server inherits it as well.
    setenv("XDG_RUNTIME_DIR", dir, 1);
    unsetenv("WAYLAND_DISPLAY");
    const std::string logPath = m_runtimeDir + "/xvfb.log";

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        m_error = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        m_error = std::string("fork: ") + std::strerror(errno);
        close(fds[0]);
        close(fds[1]);
        return;
    }
    if (pid == 0) {
        // Xvfb must not outlive a test program that crashes.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The death signal covers only a parent that dies after prctl(). If it died before that,
        // this process already has another parent and no signal would come.
        if (getppid() != parent)
            _exit(127);
        dup2(fds[1], kDisplayFd);  // dup2 clears close-on-exec
        const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (log >= 0) {
            dup2(log, STDOUT_FILENO);
            dup2(log, STDERR_FILENO);
        }
        if (null >= 0)
            dup2(null, STDIN_FILENO);
        // The "3" is kDisplayFd. With -noreset the server does not start afresh when its last
        // client disconnects, as happens when a test opens a connection just to read a window.
        execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
               "-noreset", static_cast<char*>(nullptr));
        dprintf(STDERR_FILENO, "cannot run Xvfb: %s (install the Debian package xvfb)\n", std::strerror(errno));
        // _exit() skips the exit handlers and static destructors that this forked copy shares with
        // the test program.
        _exit(127);
    }
    // With the parent's write end closed, read() returns 0 as soon as Xvfb exits; otherwise a
    // failed start would wait out the whole timeout.
    close(fds[1]);
    m_pid = pid;
    m_owner = parent;

    std::string number;
    pollfd wait{fds[0], POLLIN, 0};
    // The number may arrive in pieces, and only the newline shows that it is complete: "1" could
    // be the start of "12".
    while (number.find('\n') == std::string::npos && poll(&wait, 1, kStartTimeoutMs) > 0) {
        char buf[32];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0)
            break;
        number.append(buf, size_t(n));
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos) {
        m_error = "Xvfb did not start: " + readFile(logPath);
        // A server that is merely slow is still running at this point, so it is stopped and
        // reaped; the -1 then makes ok() false.
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
        return;
    }
    m_name = ":" + number.substr(0, number.find('\n'));
    setenv("DISPLAY", m_name.c_str(), 1);
}

VirtualDisplay::~VirtualDisplay()
{
    // A forked child that exits normally runs this destructor on its copy of the object and must
    // not stop the parent's server.
    if (getpid() != m_owner)
        return;
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
    if (!m_runtimeDir.empty()) {
        // The overload with an error code does not throw, which a destructor must not do.
        std::error_code ignored;
        std::filesystem::remove_all(m_runtimeDir, ignored);
    }
}

unsigned long readWindowPixel(void* xDisplay, unsigned long window, int x, int y)
{
    auto* x11 = static_cast<Display*>(xDisplay);
    XSync(x11, False);
    XImage* image = XGetImage(x11, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image)
        return 0xFFFFFFFF;
    // The mask clears everything above the 24 colour bits, so no real pixel can equal the failure
    // value 0xFFFFFFFF.
    const unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return pixel;
}
