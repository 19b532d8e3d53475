// The runtime's log line, its unrecoverable-error exit, the orderly exit and
// restart, and the crash reports of host signals. Everything goes to stderr;
// the session-log writer copies stderr into the session file.
#pragma once

#include <signal.h>

#include <cstdio>
#include <string>

#include "runtime/types.h"

namespace rt {

void logf(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));
// For signal handlers and other places that must not take the log mutex:
// the line is formatted on the stack and written with one write(2).
void logfNoLock(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));
[[noreturn]] void fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void quit(int code);
void quitToDesktop();
void resetGame(bool toLauncher);
void restartGame(bool toLauncher);
void setRestartProgram(const std::string& path);

// Work that must happen on every way out (flushing the memory card, the
// session log's end line). Run in registration order by quit; the restart
// hooks run before the program executes itself again.
using QuitHook = void (*)(int code);
void addQuitHook(QuitHook hook);
using RestartHook = void (*)();
void addRestartHook(RestartHook hook);

// Log times count from this time-base value (set by the start-up).
void setLogOrigin(u64 tb);
double logSeconds();

void setArgs(int argc, char** argv);
bool envFlag(const char* name);

const char* symName(u32 addr);
std::string describeAddr(u32 addr);

void printHostStack(FILE* out, int skip);
// The crash report of a host signal (also for faults outside guest memory).
[[noreturn]] void hostCrash(int sig, siginfo_t* info, void* context);
void installCrashHandlers();
// SIGINT and SIGTERM are taken by one waiting thread; every thread started
// after this call leaves them to it.
void blockTerminationSignals();

}  // namespace rt
