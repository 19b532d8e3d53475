// Log lines, switches, fatal reports, crash handlers, quit and restart.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "runtime/events.h"
#include "runtime/functable.h"
#include "runtime/log.h"

TEST(Log, LineHasTimeAndTagColumns)
{
    // The origin is put 1.5 seconds before now, so the time column reads about 1.500. The pattern
    // accepts 1.500 to 1.509, which leaves under 10 ms for the call itself. It also fixes the
    // layout: the time is padded to nine characters and the tag to six.
    rt::setLogOrigin(rt::tbNow() - rt::kTicksPerSecond * 3 / 2);
    testing::internal::CaptureStderr();
    rt::logf("disc", "opened %s", "x.iso");
    const std::string line = testing::internal::GetCapturedStderr();
    rt::setLogOrigin(0);
    EXPECT_TRUE(testing::internal::RE::FullMatch(line, "\\[    1\\.50[0-9] disc  \\] opened x\\.iso\n")) << line;
}

TEST(Log, LongMessagesAreCutAt2047Characters)
{
    const std::string big(3000, 'x');
    testing::internal::CaptureStderr();
    rt::logf("main", "%s", big.c_str());
    const std::string line = testing::internal::GetCapturedStderr();
    // The text begins after the first "] ", the end of the time and tag columns. The further 1
    // taken off below is the newline, so exactly 2047 of the 3000 characters remain.
    const size_t start = line.find("] ") + 2;
    EXPECT_EQ(line.size() - start - 1, 2047u);
}

TEST(Log, EnvFlagIsSetNotEmptyAndNotZero)
{
    struct Case {
        const char* value;  // null: unset
        bool on;
    };
    // Just the exact text "0" counts as off among the non-empty values: "00" and even "false"
    // switch the flag on.
    const Case kCases[] = {{nullptr, false}, {"", false}, {"0", false}, {"00", true}, {"false", true}, {"1", true}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value)
            setenv("QX_TEST_FLAG", c.value, 1);
        else
            unsetenv("QX_TEST_FLAG");
        EXPECT_EQ(rt::envFlag("QX_TEST_FLAG"), c.on);
    }
    unsetenv("QX_TEST_FLAG");
}

TEST(LogDeathTest, FatalPrintsTheReasonAndTheRecentFunctionsOnlyWhileTracing)
{
    EXPECT_EXIT(rt::fatal("disc %d is gone", 2), testing::ExitedWithCode(1),
                "^\n\\[ +[0-9]+\\.[0-9]{3}\\] FATAL: disc 2 is gone\n$");  // no guest thread, no guest calls
    EXPECT_EXIT(
        {
            rt::g_trace = 1;
            rt::Ctx c{};
            rt::traceEnter(c, 0x8001E8F8);
            rt::fatal("stop");
        },
        testing::ExitedWithCode(1), "FATAL: stop\n.*recent guest functions \\(oldest first\\):\n  8001E8F8 OSReport\n");
}

TEST(LogDeathTest, QuitRunsItsHooksOnceAndExitsWithTheCode)
{
    // The hooks run in the order they were added, and the first receives the code 7. The second
    // one calls fatal() while quit() is still under way, so the process ends with fatal's code 1
    // and not with 7.
    EXPECT_EXIT(
        {
            rt::addQuitHook([](int code) { std::fprintf(stderr, "hook %d\n", code); });
            rt::addQuitHook([](int code) { rt::fatal("inside a hook"); });
            rt::quit(7);
        },
        testing::ExitedWithCode(1), "^hook 7\n\n\\[.*FATAL: inside a hook\n");
}

TEST(LogDeathTest, CrashHandlersReportAndExit)
{
    // A fatal signal exits with 3, while abort() exits with 4, so the exit code alone tells the
    // two apart.
    EXPECT_EXIT(
        {
            rt::installCrashHandlers();
            raise(SIGILL);
        },
        testing::ExitedWithCode(3), "FATAL: host signal 4 \\(Illegal instruction\\) at address .*\nhost call stack");
    EXPECT_EXIT(
        {
            rt::installCrashHandlers();
            std::abort();
        },
        testing::ExitedWithCode(4), "FATAL: abort\\(\\) called\nhost call stack \\(thread [0-9]+\\):\n");
    // An exception that leaves a thread's function ends in std::terminate, which calls abort() by
    // default. It is therefore expected to give the same report and code as the direct call above.
    EXPECT_EXIT(
        {
            rt::installCrashHandlers();
            std::thread([] { throw 5; }).join();
        },
        testing::ExitedWithCode(4), "FATAL: abort\\(\\) called");
}

TEST(LogDeathTest, TerminationRequestsEndTheProgramNormally)
{
    for (int sig : {SIGINT, SIGTERM}) {
        // The sleep keeps the child alive while the signal is handled. If the request did not end
        // the process, the statement would run to its end and the test would fail.
        EXPECT_EXIT(
            {
                rt::installCrashHandlers();
                rt::addQuitHook([](int code) { std::fprintf(stderr, "quit %d\n", code); });
                kill(getpid(), sig);
                sleep(5);
            },
            testing::ExitedWithCode(0), "quit 0");
    }
}

TEST(Log, HostStackIsDemangled)
{
    char* buf = nullptr;
    size_t len = 0;
    // The stream owns the growing buffer until it is closed. buf and len are valid only after
    // fclose, so the text is copied after that, and the buffer must then be freed here.
    FILE* out = open_memstream(&buf, &len);
    rt::printHostStack(out, 0);
    std::fclose(out);
    const std::string text(buf, len);
    std::free(buf);
    EXPECT_EQ(text.rfind("host call stack (thread ", 0), 0u);
#ifndef __SANITIZE_ADDRESS__  // the sanitizer's own backtrace frame is the one left out there
    EXPECT_EQ(text.find("printHostStack"), std::string::npos);  // the function itself is left out
#endif
    EXPECT_NE(text.find("Log_HostStackIsDemangled_Test::TestBody()"), std::string::npos) << text;
}

// Run by the restart test below in the restarted program.
TEST(LogRestart, Probe)
{
    // In an ordinary run of all tests the variable is unset and the probe does nothing.
    if (!std::getenv("QX_RESTART_PROBE"))
        GTEST_SKIP();
    const char* launcher = std::getenv("QX_LAUNCHER");
    // _exit hands the code straight to the waiting parent, without a test summary. 42 means that
    // QX_LAUNCHER was "1" in the restarted program, 43 that it was not.
    _exit(launcher && std::string(launcher) == "1" ? 42 : 43);
}

TEST(LogDeathTest, RestartRunsTheProgramAgainWhenTheRestartProgramFails)
{
    auto restart = [] {
            static char self[4096];
            // readlink adds no terminating zero, so one byte is kept free for it. On failure n is
            // -1 and the path becomes empty.
            const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
            self[n > 0 ? n : 0] = 0;
            static char filter[] = "--gtest_filter=LogRestart.Probe";
            char* argv[] = {self, filter, nullptr};
            // These are the arguments for the second run: the filter limits it to the probe, which
            // would otherwise be lost among all the other tests.
            rt::setArgs(2, argv);
            setenv("QX_RESTART_PROBE", "1", 1);
            rt::setRestartProgram("/nonexistent/quellbrook");
            rt::restartGame(true);
            _exit(44);
    };
    // 42 can come only from the probe, so it proves that the program ran again after the restart
    // program could not be started. 44 would mean that restartGame returned.
    EXPECT_EXIT(restart(), testing::ExitedWithCode(42), "restarting");
}
