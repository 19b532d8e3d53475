// The session-log writer thread and its file.
#include "runtime/log_writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/log.h"
#include "runtime/user_dir.h"

namespace rt::logw {
namespace {

// Moves file descriptor 2 onto a pipe and lets one detached thread cut what arrives into lines,
// pass them to the former stderr and append them, time-stamped, to a session file. openSession
// picks the file and prunes old ones, start builds the pipe and the thread, and finish logs the
// closing line and waits for it. Sync marks travel through the same pipe as the text, so a mark
// that has been seen proves that the lines before it were handled. The file and descriptors are
// set before the thread starts; the seen mark is shared under s_mu.
constexpr u64 kSoftCap = 0x9FFFFF;  // above this, only errors and the end
// Both caps are compared with a greater-than, so the soft one trips at 10,485,760 bytes and this
// one at 12,582,912.
constexpr u64 kHardCap = 0xBFFFFF;  // above this, nothing
constexpr const char* kCapNotice =
    "[log] this session's log reached 10 MB: from here only errors, crash reports and the end\n";
// Matched as case-sensitive substrings anywhere in a line, so each spelling of error needs its own
// entry.
constexpr const char* kKeptAfterCap[] = {"FATAL", "error",   "Error",       "ERROR",     "crash", "exception",
                                         "[session", "session]", "guest calls", "host stack", "exit "};

bool s_active = false;
std::chrono::steady_clock::time_point s_t0;
// A duplicate of the stderr the program started with; it stays -1 if descriptor 2 was closed, and
// lines then go to the file alone.
int s_pass = -1;
int s_readFd = -1;
std::string s_path;
SessionFile s_file;
std::atomic<u64> s_markNext{0};
u64 s_markSeen = 0;
std::mutex s_mu;
std::condition_variable s_cv;

// write may take only part of the buffer, so this loops until all is out. An interrupted call is
// repeated; another error drops the rest.
void writeRaw(int fd, const char* p, size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        p += w;
        n -= size_t(w);
    }
}

std::string homeFolder()
{
    const char* home = std::getenv("HOME");
    // A home of "/" is refused because every slash in the log would turn into a tilde. An empty
    // result turns the replacement off.
    if (!home || !*home || std::strcmp(home, "/") == 0)
        return {};
    return home;
}

void handleLine(std::string_view line)
{
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    // A line that starts with byte 1 is a mark from sync: it wakes the waiter and is neither
    // passed on nor stored.
    if (!line.empty() && line[0] == '\x01') {
        const u64 mark = std::strtoull(std::string(line.substr(1)).c_str(), nullptr, 10);
        {
            std::lock_guard lock(s_mu);
            // Marks of two threads can arrive out of order; max keeps the seen value from going
            // back.
            s_markSeen = std::max(s_markSeen, mark);
        }
        s_cv.notify_all();
        return;
    }
    if (s_pass >= 0) {
        std::string out(line);
        out += '\n';
        writeRaw(s_pass, out.data(), out.size());
    }
    s_file.writeLine(line);
}

void writer()
{
    std::string pending;
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(s_readFd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        // End of the pipe or a read error ends the thread, after a last line without a newline has
        // been handled.
        if (n <= 0) {
            if (!pending.empty())
                handleLine(pending);
            return;
        }
        pending.append(buf, size_t(n));
        size_t start = 0;
        // A read can end in the middle of a line. With "ab\ncd\nef" pending, "ab" and "cd" are
        // handled, start ends at 6 and "ef" waits for the next read.
        for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1)
            handleLine(std::string_view(pending).substr(start, nl - start));
        pending.erase(0, start);
    }
}

std::string localStamp(const char* format)
{
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[96];
    std::snprintf(buf, sizeof buf, format, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
    return buf;
}

bool isDirectory(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool SessionFile::open(const std::string& path)
{
    close();
    m_file = std::fopen(path.c_str(), "w");
    m_written = 0;
    m_capped = false;
    return m_file != nullptr;
}

void SessionFile::close()
{
    if (m_file)
        std::fclose(m_file);
    m_file = nullptr;
}

void SessionFile::writeLine(std::string_view line)
{
    // Tested before the write, so the last accepted line may carry the file past the hard cap.
    if (!m_file || m_written > kHardCap)
        return;
    if (m_capped &&
        std::none_of(std::begin(kKeptAfterCap), std::end(kKeptAfterCap),
                     [&](const char* keep) { return line.find(keep) != std::string_view::npos; }))
        return;

    std::string text;
    if (m_home.empty()) {
        text = line;
    } else {
        // Copies the text between hits and puts a tilde for each hit: with home /home/u, "open
        // /home/u/a" becomes "open ~/a".
        for (size_t at = 0;;) {
            const size_t hit = line.find(m_home, at);
            if (hit == std::string_view::npos) {
                text.append(line.substr(at));
                break;
            }
            text.append(line.substr(at, hit - at));
            text += '~';
            at = hit + m_home.size();
        }
    }

    const auto now = std::chrono::system_clock::now();
    const std::time_t secs = std::chrono::system_clock::to_time_t(now);
    const int ms = int(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm tm{};
    localtime_r(&secs, &tm);
    char stamp[32];
    const int stampLen = std::snprintf(stamp, sizeof stamp, "[%02d:%02d:%02d.%03d] ", tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
    std::fwrite(stamp, 1, size_t(stampLen), m_file);
    std::fwrite(text.data(), 1, text.size(), m_file);
    std::fputc('\n', m_file);
    m_written += u64(stampLen) + text.size() + 1;
    if (!m_capped && m_written > kSoftCap) {
        m_capped = true;
        std::fputs(kCapNotice, m_file);
        m_written += std::strlen(kCapNotice);
    }
    // Flushed after each line, so that what was written survives a crash of the process.
    std::fflush(m_file);
}

void pruneSessions(const std::string& folder, size_t keep)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* e = readdir(dir)) {
            const std::string name = e->d_name;
            if (name.rfind("vtr_quell_", 0) == 0 && name.find(".log") != std::string::npos)
                names.push_back(name);
        }
        closedir(dir);
    }
    if (names.size() < keep)
        return;
    // The zero-padded date and time in the names make alphabetical order the order of age.
    std::sort(names.begin(), names.end());
    // With 12 files and keep 10, indexes 0 to 2 are deleted and 9 files remain.
    for (size_t i = 0; i + keep - 1 < names.size(); ++i)
        std::remove((folder + "/" + names[i]).c_str());
}

std::string openSession()
{
    if (std::getenv("QX_LOG_STDERR"))
        return {};
    std::string folder;
    const char* logDir = std::getenv("QX_LOG_DIR");
    // An explicit folder wins over the automated-run test below, so such runs can still be logged
    // to a file.
    if (logDir && *logDir) {
        folder = logDir;
        mkdir(folder.c_str(), 0755);
    } else if (mods::automatedRun()) {
        return {};
    } else {
        const std::string user = mods::userDir();
        if (!user.empty()) {
            folder = user + "logs";
            mkdir(folder.c_str(), 0755);
            if (!isDirectory(folder))
                folder.clear();
        }
    }
    std::string file;
    if (!folder.empty()) {
        pruneSessions(folder, 10);
        file = folder + localStamp("/vtr_quell_%04d-%02d-%02d_%02d-%02d-%02d.log");
    } else {
        file = "vtr_quell.log";
    }
    start(file);
    return s_file.isOpen() ? file : std::string();
}

bool start(const std::string& path)
{
    if (s_active)
        return true;
    s_t0 = std::chrono::steady_clock::now();
    s_file.setHome(homeFolder());
    // The duplicate must be taken before dup2 replaces descriptor 2, or the original stderr would
    // be lost.
    if (fcntl(2, F_GETFD) != -1)
        s_pass = dup(2);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    if (dup2(fds[1], 2) < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    ::close(fds[1]);
    s_readFd = fds[0];
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    if (!path.empty() && s_file.open(path))
        s_path = path;
    s_active = true;
    std::thread(writer).detach();
    return true;
}

bool active() { return s_active; }

const std::string& path() { return s_path; }

void sync(int ms)
{
    std::fflush(stderr);
    if (!s_active)
        return;
    const u64 mark = ++s_markNext;
    char text[32];
    const int n = std::snprintf(text, sizeof text, "\x01%llu\n", static_cast<unsigned long long>(mark));
    writeRaw(2, text, size_t(n));
    std::unique_lock lock(s_mu);
    // The wait is bounded, so a stuck or ended writer thread delays the caller by at most about ms
    // milliseconds.
    s_cv.wait_for(lock, std::chrono::milliseconds(ms), [mark] { return s_markSeen >= mark; });
}

void finish(int code)
{
    // Split into hours, minutes and seconds below: 3725 seconds print as 1:02:05.
    const long secs =
        long(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - s_t0).count());
    // Without the log mutex: quit may run on a thread that crashed holding it.
    logfNoLock("session", "exit %d after %ld:%02ld:%02ld", code, secs / 3600, secs / 60 % 60, secs % 60);
    sync(2000);
}

}  // namespace rt::logw
