// The MODS page with a scan result of our own, and the scan job with a
// scanner of our own: the poll never waits, one job at a time, a failed
// scan is an empty result.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include "runtime/input/settings.h"
#include "runtime/mods/file_mods.h"
#include "runtime/ui/dolphin_scan_job.h"
#include "runtime/ui/menu_core.h"
#include "runtime/ui/menu_state.h"
#include "tests/runtime/ui/launcher_fixture.h"

namespace rt::gfx {
namespace {

// Atomic because the scan runs on another thread than the test. While it is false, heldScan does
// not return, which lets the test look at a job that is certainly still running.
std::atomic<bool> s_release{false};
std::atomic<int> s_scans{0};

// Stands in for the real scanner. It counts itself before it waits, so s_scans tells how many
// scans were started, not finished, and the one save and two packs it returns can be recognised in
// the result and the log.
mods::DolphinScan heldScan()
{
    ++s_scans;
    while (!s_release)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    mods::DolphinScan scan;
    scan.found = true;
    scan.saves.resize(1);
    scan.packs.resize(2);
    return scan;
}

mods::DolphinScan failingScan()
{
    throw std::runtime_error("the Dolphin folder went away");
}

// The job, its result and its flags are globals shared with the menu, so they are reset both
// before and after each test.
class ScanJob : public testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override
    {
        // Released before the wait, which would otherwise never end if a test failed while its
        // scan was held. The reset comes last, when no job is using the state.
        s_release = true;
        if (s_dolphinJob.valid())
            s_dolphinJob.wait();
        reset();
    }
    static void reset()
    {
        s_dolphinJob = {};
        s_dolphin = {};
        s_dolphinHave = false;
        s_dolphinStale = false;
        s_release = false;
        s_scans = 0;
        setDolphinScanner(nullptr);
    }
};

TEST_F(ScanJob, OneJobAtATimeTakenWithoutWaiting)
{
    setDolphinScanner(heldScan);
    testing::internal::CaptureStderr();
    dolphinScanPoll();
    // False means a scan is due, and starting one sets it to true. Clearing it below is how the
    // test plays the page being opened again.
    EXPECT_TRUE(s_dolphinStale);
    ASSERT_TRUE(s_dolphinJob.valid());
    dolphinScanPoll();  // returns at once while the scan runs
    EXPECT_FALSE(s_dolphinHave);

    // Opened again before the first result was taken: still one job.
    s_dolphinStale = false;
    dolphinScanPoll();
    s_release = true;
    // With the first job finished, the next poll does two things: it takes that result and starts
    // the scan that fell due meanwhile.
    s_dolphinJob.wait();
    dolphinScanPoll();
    EXPECT_TRUE(s_dolphinHave);
    EXPECT_TRUE(s_dolphin.found);
    EXPECT_EQ(s_dolphin.packs.size(), 2u);
    // s_release is still true, so the second scan ends without being held.
    s_dolphinJob.wait();
    EXPECT_EQ(s_scans, 2) << "the due scan started once the first result was taken";
    // The first of these takes the second result and the other finds nothing to do; neither starts
    // a third scan.
    dolphinScanPoll();
    dolphinScanPoll();
    EXPECT_EQ(s_scans, 2);
    const std::string log = testing::internal::GetCapturedStderr();
    // The match begins at "ms" because the time before it differs from run to run.
    EXPECT_NE(log.find("ms, found, 1 saves, 2 texture packs, 0 codes"), std::string::npos) << log;
}

TEST_F(ScanJob, AFailedScanIsLoggedAndFindsNothing)
{
    setDolphinScanner(failingScan);
    testing::internal::CaptureStderr();
    // Called directly, on the test's own thread: the exception has to be caught inside the job,
    // and the log is complete when it returns.
    const mods::DolphinScan scan = dolphinScanJob();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(scan.found);
    EXPECT_NE(log.find("Dolphin scan failed: the Dolphin folder went away"), std::string::npos) << log;
    EXPECT_NE(log.find("not found, 0 saves, 0 texture packs, 0 codes"), std::string::npos) << log;
}

// Row numbers for the page as ModsPage sets it up, with no file mods. Both packs share the row
// kPack, and the last three rows are there only when the scan found something.
enum ModsRow : int { kCustomTextures, kPrefetch, kPackFolder, kOwnFolder, kModsFolder, kSaveData, kPack, kCodes };

class ModsPage : public test::LauncherFixture {
protected:
    void SetUp() override
    {
        LauncherFixture::SetUp();
        setOpen(true);
        s_section = kMods;
        s_dolphinStale = true;  // no scan: the result is the test's
        s_dolphinHave = true;
        s_dolphin = {};
        s_dolphin.found = true;
        mods::DolphinSave save;
        save.cardLabel = "Dolphin's card A";
        save.savedAt = "2026-12-01 20:15";
        s_dolphin.saves = {save};
        mods::DolphinPack pack;
        pack.folder = "/dolphin/Load/Textures/GKVEQ9";
        pack.fileCount = 1;
        pack.byteCount = 3u << 20;
        // The same pack twice, so the help has sums to show: 2 files and twice 3 MB, 6 MB.
        s_dolphin.packs = {pack, pack};
        mods::Code code;
        code.name = "Infinite ammo";
        s_dolphin.codes = {code};
    }
    void TearDown() override
    {
        s_dolphin = {};
        s_dolphinHave = false;
        LauncherFixture::TearDown();
    }
    // Moves the focus to the row and draws a frame, because the help text is set while the focused
    // row is drawn. No help gives an empty string.
    std::string helpOf(int row)
    {
        s_rowSel[kMods] = row;
        liveFrame();
        return s_help ? s_help : "";
    }
};

TEST_F(ModsPage, TheImportRowsSayWhatTheScanFound)
{
    EXPECT_EQ(helpOf(kSaveData),
              "Saved 2026-12-01 20:15 in Dolphin's card A. Replaces Quellbrook Recomp's save (old card kept in "
              "saves/backup), restarts.");
    EXPECT_EQ(helpOf(kPack), "2 files (6 MB), copied from /dolphin/Load/Textures/GKVEQ9");
    EXPECT_EQ(helpOf(kCodes), "1 code for this game in Dolphin (0 enabled there), kept on or off as they are there.");

    // The saves, packs and codes stay filled in, so it is this flag alone that hides their rows.
    // The rows left are 0 to 4, a count of 5, which is kSaveData's number.
    s_dolphin.found = false;
    liveFrame();
    EXPECT_EQ(rows(), kSaveData) << "not found: no import rows";
}

TEST_F(ModsPage, SaveDataArmsAndMovingAwayDisarms)
{
    // The first activation only asks for confirmation.
    activate(kSaveData);
    EXPECT_TRUE(s_confirmSave);
    // Called for its move to another row and its frame, not for the text.
    helpOf(kPack);
    EXPECT_FALSE(s_confirmSave);
}

TEST_F(ModsPage, DeleteForgetsTheChosenFolderOnlyOnItsRow)
{
    const std::string folder = m_dir.file("gone/GKVEQ9");
    settings::get().textures_folder = folder;
    EXPECT_EQ(helpOf(kPackFolder), folder + ": NOT FOUND. Enter: choose another, Delete: stop using it.");
    // Any text will do: it shows below that forgetting the folder also clears the status line.
    s_modsStatus = "Copied 2 packs.";
    // A row that also concerns a folder, to show that Delete acts by row.
    s_rowSel[kMods] = kOwnFolder;
    press(ImGuiKey_Delete);
    EXPECT_EQ(settings::get().textures_folder, folder);

    s_rowSel[kMods] = kPackFolder;
    testing::internal::CaptureStderr();
    press(ImGuiKey_Delete);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(settings::get().textures_folder, "");
    EXPECT_EQ(s_modsStatus, "");
    EXPECT_NE(log.find("texture folder forgotten: " + folder), std::string::npos) << log;
    EXPECT_EQ(helpOf(kPackFolder).rfind("Pick the folder of a texture pack", 0), 0u);
}

TEST_F(ModsPage, AFileModsHelpSaysWhenASwitchTakesEffect)
{
    const std::string dir = folder("mods");
    // Has to be set before init, which reads the mods folder.
    setenv("QX_MODS_DIR", dir.c_str(), 1);
    std::filesystem::create_directories(dir + "/Bright lights/audio");
    // 1000 bytes, far below one megabyte, so the help rounds the size to 0 MB.
    fixtures::writeFile(dir + "/Bright lights/audio/rain.adp", std::vector<u8>(1000));
    filemods::init();
    constexpr int kMod = kModsFolder;  // the mod's row comes before Mods folder
    const std::string base = "1 file (0 MB). In the mods folder: Bright lights.";
    s_launcher = true;
    EXPECT_EQ(helpOf(kMod), base) << "in the launcher before the game started";
    s_launcher = false;
    EXPECT_EQ(helpOf(kMod), base + " Switching it takes effect the next time the game starts.");
    // A second init without the variable drops the mod again; its extra row would shift the
    // numbers in ModsRow for later tests.
    unsetenv("QX_MODS_DIR");
    filemods::init();
}

}  // namespace
}  // namespace rt::gfx
