/*
 * Checks the way of a log message from a module through the level filter to either the callback or
 * stderr, and then the parsing of system descriptions. Most log tests put a LogCapture in place of
 * the output and inspect the collected lines; the stderr test sets the global configuration by
 * hand and restores it. Tests of fatal messages run in child processes because such a call aborts.
 * The system parsers read from string streams, so their results do not depend on the machine.
 */
#include "lumen/log.h"

#include <gtest/gtest.h>

#include <sstream>

#include "lumen/system_info.h"
#include "tests/lumen/log_capture.h"

namespace {

constexpr lumen::Module Log{"lumen::window"};

TEST(Log, LevelFilterDropsLowerLevels)
{
    struct Case {
        const char* name;
        LumenLogLevel configured;
        LumenLogLevel message;
        bool passes;
    };
    // A message passes when its level is at least the configured one. Level 5 lies above fatal and
    // so silences everything; report only writes, so even a fatal level can be tried here without
    // ending the process.
    const Case kCases[] = {
        {"info below warning", LUMEN_LOG_WARNING, LUMEN_LOG_INFO, false},
        {"warning at warning", LUMEN_LOG_WARNING, LUMEN_LOG_WARNING, true},
        {"error above warning", LUMEN_LOG_WARNING, LUMEN_LOG_ERROR, true},
        {"debug at debug", LUMEN_LOG_DEBUG, LUMEN_LOG_DEBUG, true},
        {"fatal below 5", LumenLogLevel(5), LUMEN_LOG_FATAL, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case empties the list, so the count below belongs to this message
        // alone.
        lumen::test::LogCapture capture(c.configured);
        Log.report(c.message, "x {}", 1);
        EXPECT_EQ(capture.lines().size(), c.passes ? 1u : 0u);
    }
}

TEST(Log, CallbackReceivesModuleAndExactMessage)
{
    lumen::test::LogCapture capture;
    Log.error("value {} of {}", 3, "seven");
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].level, LUMEN_LOG_ERROR);
    EXPECT_EQ(capture.lines()[0].module, "lumen::window");
    EXPECT_EQ(capture.lines()[0].message, "value 3 of seven");
}

TEST(Log, WithoutCallbackOneStderrLine)
{
    const LumenStartupConfig saved = lumen::g_config;
    // LogCapture would install a callback, so the configuration is changed by hand and put back
    // before the check.
    lumen::g_config.log_callback = nullptr;
    lumen::g_config.log_level = LUMEN_LOG_DEBUG;
    testing::internal::CaptureStderr();
    Log.error("x");
    // A null module prints as empty brackets, and the length 3 cuts "abcdef" to "abc".
    lumen::log_internal(LUMEN_LOG_INFO, nullptr, "abcdef", 3);
    const std::string out = testing::internal::GetCapturedStderr();
    lumen::g_config = saved;
    EXPECT_EQ(out, "[error] [lumen::window] x\n[info] [] abc\n");
}

TEST(Log, LevelNamesFormatWithWidthAndUnknown)
{
    // The width applies to the level's name: "warning" has seven letters and is padded to eight,
    // "info" has four and gets two spaces in front.
    EXPECT_EQ(fmt::format("{:<8}|", LUMEN_LOG_WARNING), "warning |");
    EXPECT_EQ(fmt::format("{:>6}", LUMEN_LOG_INFO), "  info");
    EXPECT_EQ(fmt::format("{}", LumenLogLevel(9)), "unknown");
}

TEST(LogDeathTest, FatalAbortsEvenWhenFiltered)
{
    // The level is changed in the child process only. The empty pattern accepts any output, so
    // this checks the abort alone; the next check also wants the message on stderr.
    EXPECT_EXIT(
        {
            lumen::g_config.log_level = LumenLogLevel(5);
            Log.fatal("gone {}", 1);
        },
        testing::KilledBySignal(SIGABRT), "");
    EXPECT_EXIT(Log.fatal("gone {}", 2), testing::KilledBySignal(SIGABRT), "\\[fatal\\] \\[lumen::window\\] gone 2");
}

TEST(SystemInfo, CpuModel)
{
    struct Case {
        const char* name;
        const char* text;
        const char* model;
    };
    // The key is matched without the tab before the colon, the value needs no space after it, and
    // the first model line wins over "second".
    const Case kCases[] = {
        {"tab before colon", "processor\t: 0\nmodel name\t: AMD Ryzen 7 5800X\nmodel name\t: second\n",
         "AMD Ryzen 7 5800X"},
        {"lines without colon skipped", "garbage\nmodel name:x\n", "x"},
        {"no model line", "processor\t: 0\n", "Unknown"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::istringstream in(c.text);
        EXPECT_EQ(lumen::system_info::cpu_model(in), c.model);
    }
}

TEST(SystemInfo, OsDescription)
{
    struct Case {
        const char* name;
        const char* text;
        const char* description;
    };
    // The result is name, space, version, so a missing version leaves "Arch " with its trailing
    // space. Unlike the CPU model, the last of several equal keys counts. A value of one lone
    // quote must not be treated as a quoted pair; it ends up empty.
    const Case kCases[] = {
        {"quoted values", "NAME=\"Debian GNU/Linux\"\nVERSION=\"12 (bookworm)\"\n", "Debian GNU/Linux 12 (bookworm)"},
        {"name without version", "NAME=Arch\n", "Arch "},
        {"later key wins", "NAME=a\nNAME=b\nVERSION=1\n", "b 1"},
        {"single quote character", "NAME=x\nVERSION=\"\n", "x "},
        {"no name", "VERSION=1\nID=debian\n", "Unknown"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::istringstream in(c.text);
        EXPECT_EQ(lumen::system_info::os_description(in), c.description);
    }
}

TEST(SystemInfo, LogsFourLinesOfTheMachine)
{
    lumen::test::LogCapture capture;
    lumen::log_system_information();
    // The assertion stops the test here if lines are missing, as the checks below index all four.
    ASSERT_EQ(capture.lines().size(), 4u);
    EXPECT_EQ(capture.lines()[0].module, "lumen::system_info");
    // Searching backwards from position 0 can only match at the start, so this is a prefix test;
    // what follows the prefix differs between machines.
    EXPECT_EQ(capture.lines()[0].message.rfind("CPU model: ", 0), 0u);
    EXPECT_EQ(capture.lines()[1].message.rfind("Memory: ", 0), 0u);
    EXPECT_EQ(capture.lines()[2].message, "Architecture: x86_64");
    EXPECT_EQ(capture.lines()[3].message.rfind("OS: ", 0), 0u);
}

}  // namespace
