// Logging, fatal errors, crash reports, exit and restart.
#include "runtime/log.h"

#include <cxxabi.h>
#include <dirent.h>
#include <execinfo.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/events.h"
#include "runtime/functable.h"
#include "runtime/log_writer.h"
#include "runtime/mem.h"
#include "runtime/symbols.h"
#include "runtime/threads.h"

namespace rt {
namespace {

// Writes log lines to stderr, reports fatal errors, aborts and host faults with stacks, and ends
// or re-executes the process. Fatal errors, crash handlers and the signal thread all finish in
// quit, which runs the quit hooks and leaves through _exit. A restart runs its own hooks instead
// and replaces the process image. Hooks, arguments and the restart program must be set before the
// paths that read them.
constexpr size_t kMaxMessage = 2048;  // 2047 characters and the terminator

std::mutex s_logMu;
u64 s_t0Tb = 0;
std::vector<std::string> s_argv;
std::string s_restartProgram;

constexpr int kMaxHooks = 16;
QuitHook s_quitHooks[kMaxHooks];
int s_quitHookCount = 0;
RestartHook s_restartHooks[kMaxHooks];
int s_restartHookCount = 0;

void formatV(char (&buf)[kMaxMessage], const char* format, va_list ap)
{
    // The array reference keeps the bound, so sizeof gives 2048 here and not the size of a
    // pointer.
    std::vsnprintf(buf, sizeof buf, format, ap);
}

void writeAll(int fd, const char* text, size_t len)
{
    // write may accept fewer bytes than asked, so the loop advances by n; an interrupted call is
    // repeated, and another error drops the rest.
    while (len > 0) {
        const ssize_t n = ::write(fd, text, len);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        text += n;
        len -= size_t(n);
    }
}

void printTraceBlock(bool withHeader)
{
    if (!g_trace)
        return;
    if (withHeader)
        std::fputs("recent guest functions (oldest first):\n", stderr);
    printTraceRing(stderr, 40);
}

}  // namespace

void hostCrash(int sig, siginfo_t* info, void*)
{
    std::fprintf(stderr, "\nFATAL: host signal %d (%s) at address %p\n", sig, strsignal(sig),
                 info ? info->si_addr : nullptr);
    printHostStack(stderr, 0);
    printTraceBlock(false);
    // The exit code tells the causes apart: 3 for a host signal, 4 for abort, 1 for fatal, 0 for
    // SIGINT or SIGTERM.
    quit(3);
}

namespace {

[[noreturn]] void onAbort(int)
{
    std::fprintf(stderr, "\n[%9.3f] FATAL: abort() called\n", logSeconds());
    printHostStack(stderr, 1);
    std::fputs(guestBacktrace().c_str(), stderr);
    printTraceBlock(true);
    quit(4);
}

// SIGINT and SIGTERM are taken by a thread that waits for them, so quitting
// (which waits for the session-log writer) never runs inside a handler.
void signalWaiter(sigset_t set)
{
    for (;;) {
        int sig = 0;
        // sigwait needs these signals blocked, which installCrashHandlers does before it starts
        // this thread.
        if (sigwait(&set, &sig) == 0 && (sig == SIGINT || sig == SIGTERM))
            quit(0);
    }
}

}  // namespace

void setLogOrigin(u64 tb) { s_t0Tb = tb; }

// Until setLogOrigin is called the origin is 0, so times count from the zero of the time base.
double logSeconds() { return double(tbNow() - s_t0Tb) / double(kTicksPerSecond); }

void logf(const char* tag, const char* format, ...)
{
    char msg[kMaxMessage];
    va_list ap;
    va_start(ap, format);
    formatV(msg, format, ap);
    va_end(ap);
    // The message is already formatted, so the mutex is held just for writing one whole line.
    std::lock_guard lock(s_logMu);
    std::fprintf(stderr, "[%9.3f %-6s] %s\n", logSeconds(), tag, msg);
    std::fflush(stderr);
}

void logfNoLock(const char* tag, const char* format, ...)
{
    char msg[kMaxMessage];
    va_list ap;
    va_start(ap, format);
    formatV(msg, format, ap);
    va_end(ap);
    // With a tag of up to 6 characters and a time that fits its field, the prefix and newline take
    // 20 bytes: 2047 + 20 + 1 = 2068 fits in 2080.
    char line[kMaxMessage + 32];
    const int n = std::snprintf(line, sizeof line, "[%9.3f %-6s] %s\n", logSeconds(), tag, msg);
    // snprintf returns the length the full line would have had, so it is capped at what the buffer
    // holds. The write bypasses stdio as well as s_logMu.
    if (n > 0)
        writeAll(2, line, std::min(size_t(n), sizeof line - 1));
}

void fatal(const char* format, ...)
{
    char msg[kMaxMessage];
    va_list ap;
    va_start(ap, format);
    formatV(msg, format, ap);
    va_end(ap);
    // Printed without s_logMu, so a thread that fails while holding it can still report.
    std::fprintf(stderr, "\n[%9.3f] FATAL: %s\n", logSeconds(), msg);
    std::fputs(guestBacktrace().c_str(), stderr);
    printTraceBlock(true);
    std::fflush(stderr);
    quit(1);
}

void addQuitHook(QuitHook hook)
{
    if (s_quitHookCount < kMaxHooks)
        s_quitHooks[s_quitHookCount++] = hook;
}

void addRestartHook(RestartHook hook)
{
    if (s_restartHookCount < kMaxHooks)
        s_restartHooks[s_restartHookCount++] = hook;
}

void quit(int code)
{
    // A second way out while the first one runs (a fatal error inside a hook,
    // a signal during the session log's last wait) ends at once.
    static std::atomic<bool> s_quitting{false};
    std::fflush(stdout);
    // exchange returns false to one caller only, which runs the hooks in the order they were
    // added.
    if (!s_quitting.exchange(true))
        for (int i = 0; i < s_quitHookCount; ++i)
            s_quitHooks[i](code);
    if (logw::active())
        logw::finish(code);
    // _exit skips stdio's own flushing, atexit handlers and static destructors, hence the explicit
    // flushes.
    std::fflush(stderr);
    _exit(code);
}

void quitToDesktop() { quit(0); }

void resetGame(bool toLauncher) { restartGame(toLauncher); }

void setRestartProgram(const std::string& path) { s_restartProgram = path; }

void setArgs(int argc, char** argv)
{
    s_argv.assign(argv, argv + argc);
}

void restartGame(bool toLauncher)
{
    // execv passes on the current environment, so the new process sees this value.
    setenv("QX_LAUNCHER", toLauncher ? "1" : "0", 1);
    logf("main", "restarting");
    std::fflush(stderr);

    // Descriptors without close-on-exec survive execv. They are collected first and closed after
    // the scan, so the directory does not change while it is being read.
    std::vector<int> toClose;
    if (DIR* dir = opendir("/proc/self/fd")) {
        const int own = dirfd(dir);
        while (dirent* e = readdir(dir)) {
            char* end = nullptr;
            const long fd = std::strtol(e->d_name, &end, 10);
            // Skips "." and "..", the standard streams, and the descriptor that the scan itself
            // uses.
            if (end == e->d_name || *end || fd < 3 || fd == own)
                continue;
            char path[64], target[256];
            std::snprintf(path, sizeof path, "/proc/self/fd/%ld", fd);
            const ssize_t n = readlink(path, target, sizeof target - 1);
            if (n <= 0)
                continue;
            // readlink does not terminate the string; the size passed to it left room for this
            // byte.
            target[n] = 0;
            if (!std::strncmp(target, "socket:", 7) || !std::strncmp(target, "/dev/", 5))
                toClose.push_back(int(fd));
        }
        closedir(dir);
    }
    for (int fd : toClose)
        close(fd);

    // These hooks run after sockets and devices are closed, so they cannot rely on those
    // descriptors.
    for (int i = 0; i < s_restartHookCount; ++i)
        s_restartHooks[i]();

    std::vector<char*> args;
    // The program path replaces argument 0 and the other arguments are kept. execv returns only on
    // failure, and then the running executable is started again below.
    if (!s_restartProgram.empty()) {
        args.push_back(s_restartProgram.data());
        for (size_t i = 1; i < s_argv.size(); ++i)
            args.push_back(s_argv[i].data());
        args.push_back(nullptr);
        execv(s_restartProgram.c_str(), args.data());
    }
    args.clear();
    for (std::string& a : s_argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    execv("/proc/self/exe", args.data());
    logf("main", "restart failed (errno %d)", errno);
}

bool envFlag(const char* name)
{
    const char* v = std::getenv(name);
    // Unset, empty and "0" are false; anything else is true, even "false" or "00".
    return v && *v && std::strcmp(v, "0") != 0;
}

const char* symName(u32 addr)
{
    // The table ends at a row with a null name. Only an exact start address matches, so an address
    // inside a function finds nothing.
    for (const SymName* row = g_symNames; row->name; ++row)
        if (row->addr == addr)
            return row->name;
    return nullptr;
}

std::string describeAddr(u32 addr)
{
    char buf[160];
    if (const char* name = symName(addr))
        std::snprintf(buf, sizeof buf, "%08X (%s)", addr, name);
    else
        std::snprintf(buf, sizeof buf, "%08X", addr);
    return buf;
}

void printHostStack(FILE* out, int skip)
{
    void* frames[48];
    const int n = backtrace(frames, 48);
    char** text = backtrace_symbols(frames, n);
    std::fprintf(out, "host call stack (thread %ld):\n", hostThreadId());
    // Frame 0 is this function, so skip counts the callers to leave out: with skip 1 the listing
    // starts at frame 2.
    for (int i = skip + 1; i < n; ++i) {
        const char* line = text ? text[i] : nullptr;
        if (!line) {
            std::fputs("  ?\n", out);
            continue;
        }
        // "module(symbol+offset) [address]": demangle the symbol part.
        const char* open = std::strchr(line, '(');
        const char* plus = open ? std::strchr(open, '+') : nullptr;
        // For example "app(_ZN2rt4quitEi+0x1c) [0x1]" prints as "app(rt::quit(int)+0x1c) [0x1]".
        // In "app(+0x1c)" the plus directly follows the parenthesis, so there is no symbol and the
        // line is printed as it is.
        if (open && plus && plus > open + 1) {
            std::string mangled(open + 1, plus);
            int status = -1;
            char* demangled = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
            if (status == 0 && demangled) {
                std::fprintf(out, "  %.*s(%s%s\n", int(open - line), line, demangled, plus);
                std::free(demangled);
                continue;
            }
            std::free(demangled);
        }
        std::fprintf(out, "  %s\n", line);
    }
    // backtrace_symbols returns one block, so the single strings must not be freed.
    std::free(text);
}

void blockTerminationSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // This changes the calling thread only; threads it creates later inherit the mask.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void installCrashHandlers()
{
    // backtrace() loads its unwinder on first use; do that now, not in a handler.
    void* warm[2];
    backtrace(warm, 2);

    struct sigaction sa {};
    sa.sa_sigaction = [](int sig, siginfo_t* info, void* uc) { hostCrash(sig, info, uc); };
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGILL, SIGFPE, SIGSEGV})
        sigaction(sig, &sa, nullptr);

    struct sigaction ab {};
    ab.sa_handler = [](int sig) { onAbort(sig); };
    sigemptyset(&ab.sa_mask);
    sigaction(SIGABRT, &ab, nullptr);
    // An uncaught exception reports through the same path as abort.
    std::set_terminate([] { onAbort(SIGABRT); });

    // Writing to a closed pipe or socket then fails with EPIPE instead of killing the process.
    signal(SIGPIPE, SIG_IGN);
    // Must come before the thread starts, so that the waiter inherits the blocked signals.
    blockTerminationSignals();
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    std::thread(signalWaiter, set).detach();
}

}  // namespace rt
