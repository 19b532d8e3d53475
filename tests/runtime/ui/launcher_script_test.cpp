// The launcher's scripted switches of automated runs. They are read once
// per process, so each case runs in a process of its own with them set (see
// CMakeLists.txt); without them the cases skip.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "runtime/ui/disc_choice.h"
#include "runtime/ui/file_browser.h"
#include "runtime/ui/launcher.h"
#include "runtime/ui/menu_core.h"
#include "runtime/ui/menu_state.h"
#include "tests/runtime/ui/launcher_fixture.h"

namespace rt::gfx {
namespace {

using namespace std::chrono_literals;

class LauncherScript : public test::LauncherFixture {};

// The disc lists name files in QX_LAUNCHER_FOLDER: a and c are disc 1, b a
// disc of another game.
TEST_F(LauncherScript, TheDiscListsPickOneEntryASecondDisc2First)
{
    const char* folder = std::getenv("QX_LAUNCHER_FOLDER");
    if (!folder || !std::getenv("QX_LAUNCHER_DISC2"))
        GTEST_SKIP() << "runs with QX_LAUNCHER_DISC, QX_LAUNCHER_DISC2 and QX_LAUNCHER_FOLDER set";
    const std::string dir = folder;
    std::filesystem::create_directories(dir);
    // The plan's default values describe disc 1 of the right game, so a and c need no changes and
    // b differs in its id alone.
    fixtures::DiscPlan plan;
    fixtures::writeFile(dir + "/a.iso", fixtures::buildDisc(plan).bytes);
    fixtures::writeFile(dir + "/c.iso", fixtures::buildDisc(plan).bytes);
    plan.id = "GALE01";
    fixtures::writeFile(dir + "/b.iso", fixtures::buildDisc(plan).bytes);

    launcherSetDisc("", "");
    launcherOpen();
    // The capture has to begin before the first step, since the picks are checked by their log
    // lines.
    testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    // The frames run against the clock, not to a fixed number: all three picks have to be logged
    // within these 3.3 seconds, and none of them may start the game.
    while (std::chrono::steady_clock::now() - start < 3300ms) {
        EXPECT_FALSE(launcherStep());
        std::this_thread::sleep_for(20ms);
    }
    const std::string log = testing::internal::GetCapturedStderr();
    const std::string lines[] = {
        "launcher: QX_LAUNCHER_DISC2 " + dir + "/a.iso: taken",
        "launcher: QX_LAUNCHER_DISC2 " + dir + "/b.iso: refused",
        "launcher: QX_LAUNCHER_DISC " + dir + "/c.iso: taken",
    };
    size_t at = 0;
    for (const std::string& line : lines) {
        // Each search begins where the line before was found, which checks the order as well as
        // the text. A missing line leaves the position alone, so the remaining ones are still
        // looked for.
        const size_t found = log.find(line, at);
        EXPECT_NE(found, std::string::npos) << line << "\nin\n" << log;
        at = found == std::string::npos ? at : found;
    }
    // The second-disc list had a.iso taken, but it is a disc 1 image; c.iso then replaced it as
    // the choice for disc 1.
    EXPECT_EQ(s_discPath, dir + "/c.iso");
    EXPECT_TRUE(s_discPage);
    std::filesystem::remove_all(dir);
}

TEST_F(LauncherScript, AnAutomaticStartWaitsForAUsableDisc1)
{
    if (!std::getenv("QX_LAUNCHER_AUTO"))
        GTEST_SKIP() << "runs with QX_LAUNCHER_AUTO=0";
    launcherSetDisc("", "");
    launcherOpen();
    // Without a disc the launcher opens on this page. Closing it here shows below that the refused
    // start brought it back.
    closeDiscPage();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(launcherStep());
    EXPECT_FALSE(launcherStep());
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("launcher: QX_LAUNCHER_AUTO start"), std::string::npos) << log;
    // The search resumes one character after the first hit, so it succeeds if the message was
    // logged a second time; two steps were run.
    EXPECT_NE(log.find("QX_LAUNCHER_AUTO start", log.find("QX_LAUNCHER_AUTO start") + 1), std::string::npos)
        << "asked again every frame";
    EXPECT_TRUE(s_discPage);
    EXPECT_TRUE(discPick(disc("Quellbrook.iso"), 0));
    EXPECT_TRUE(launcherStep());
    EXPECT_FALSE(s_launcher);
}

TEST_F(LauncherScript, TheBrowseSwitchOpensTheBrowserOnTheDiscPage)
{
    const char* folder = std::getenv("QX_LAUNCHER_BROWSE");
    if (!folder)
        GTEST_SKIP() << "runs with QX_LAUNCHER_BROWSE set";
    // With both discs present the launcher does not open the disc page by itself, so the page seen
    // after the first step comes from the switch.
    launcherSetDisc(disc("Quellbrook.iso"), "");
    disc("Quellbrook 2.iso", "GKVEQ9", 1);
    launcherOpen();
    EXPECT_FALSE(s_discPage);
    EXPECT_FALSE(launcherStep());
    EXPECT_TRUE(s_discPage);
    EXPECT_TRUE(s_browsing);
    EXPECT_EQ(s_browseMode, kBrowseDisc);
    EXPECT_EQ(s_browseDir, folder);
    closeDiscPage();
    EXPECT_FALSE(launcherStep());
    EXPECT_FALSE(s_discPage) << "once only";
}

}  // namespace
}  // namespace rt::gfx
