// The user folder: the preference folder of the desktop's data-folder rules,
// made on first use, and what counts as an automated run.
#include "runtime/user_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "tests/runtime/mods/mods_fixture.h"

// Checks where userDir() puts the user folder for a given XDG_DATA_HOME and HOME, and how
// automatedRun() reads three QX_ variables. Each folder case sets its environment in a child
// process, makes the first userDir() call there and reports one pass or fail through the exit
// code. The automatedRun() cases share one process instead, so that function has to follow the
// environment as it changes between calls.
TEST(UserDir, FollowsTheXdgDataFolderElseHomeAndIsMadeOwnerOnly)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // each case in a process that has not asked yet
    const std::string home = fixtures::testHome();
    struct Case {
        const char* name;
        const char* dataHome;  // null: unset
        const char* homeVar;   // null: unset
        std::string folder;
    };
    const Case kCases[] = {
        {"XDG_DATA_HOME", "/tmp/qx_user_dir_test/data", home.c_str(), "/tmp/qx_user_dir_test/data/Quellbrook Recomp/"},
        {"trailing separator", "/tmp/qx_user_dir_test/data/", home.c_str(),
         "/tmp/qx_user_dir_test/data/Quellbrook Recomp/"},
        {"unset: HOME's .local/share", nullptr, home.c_str(), home + "/.local/share/Quellbrook Recomp/"},
        {"empty counts as unset", "", home.c_str(), home + "/.local/share/Quellbrook Recomp/"},
        {"a relative one is ignored", "relative/data", home.c_str(), home + "/.local/share/Quellbrook Recomp/"},
        {"no home at all: none", nullptr, nullptr, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The child's setenv calls never reach the parent or the next case. The stat result is
        // taken before remove_all deletes the /tmp tree, so the second userDir() call must repeat
        // the same path even where its folder is gone. An empty expected folder skips the stat,
        // since there is nothing to create.
        EXPECT_EXIT(
            {
                if (c.dataHome)
                    setenv("XDG_DATA_HOME", c.dataHome, 1);
                else
                    unsetenv("XDG_DATA_HOME");
                if (c.homeVar)
                    setenv("HOME", c.homeVar, 1);
                else
                    unsetenv("HOME");
                const std::string dir = rt::mods::userDir();
                struct stat st {};
                const bool made = c.folder.empty() || (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
                                                       (st.st_mode & 0777) == 0700);
                std::error_code ec;
                std::filesystem::remove_all("/tmp/qx_user_dir_test", ec);
                std::exit(dir == c.folder && made && rt::mods::userDir() == dir ? 0 : 1);
            },
            testing::ExitedWithCode(0), "");
    }
    EXPECT_FALSE(rt::mods::portable());
    EXPECT_EQ(rt::mods::userDirNote(), "");
}

TEST(UserDir, AnAutomatedRunIsBackgroundOrHeadlessOnOrAnyInputScript)
{
    struct Case {
        const char* background;
        const char* headless;
        const char* input;
        bool automated;
    };
    // The first two variables count when set to something other than "" or "0", so "yes" counts.
    // QX_INPUT counts as soon as it is set: the first and last rows differ only in null against
    // "".
    const Case kCases[] = {
        {nullptr, nullptr, nullptr, false}, {"1", nullptr, nullptr, true}, {nullptr, "yes", nullptr, true},
        {"0", "0", nullptr, false},         {"", "", nullptr, false},      {nullptr, nullptr, "", true},
    };
    for (const Case& c : kCases) {
        fixtures::ScopedEnv background("QX_BACKGROUND", c.background);
        fixtures::ScopedEnv headless("QX_HEADLESS", c.headless);
        fixtures::ScopedEnv input("QX_INPUT", c.input);
        EXPECT_EQ(rt::mods::automatedRun(), c.automated)
            << (c.background ? c.background : "-") << " " << (c.headless ? c.headless : "-") << " "
            << (c.input ? "input" : "-");
    }
}
