/*
 * Gives launcher tests a clean disc choice, a working folder and a home of their own, then plays
 * the user by setting rows and sending keys. SetUp starts the menu fixture before it resets the
 * shared disc state and installs the pages; TearDown goes back in the opposite order. Activate
 * builds on press, and press on liveFrame, while launcherStep runs the launcher's frame, which can
 * report a start. The menu state is global, so tests in one process must run one after another.
 */
#include "tests/runtime/ui/launcher_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "runtime/hw/disc_search.h"
#include "runtime/input/settings.h"
#include "runtime/ui/disc_choice.h"
#include "runtime/ui/file_browser.h"
#include "runtime/ui/launcher.h"
#include "runtime/ui/menu_core.h"
#include "runtime/ui/menu_state.h"
#include "runtime/ui/page_links.h"

namespace rt::gfx::test {
namespace {

// The copy is made on the first call, which therefore has to come before a test changes a link;
// SetUp sees to that through resetDiscChoice.
const PageLinks& defaultPageLinks()
{
    static const PageLinks s_defaults = pageLinks();
    return s_defaults;
}

}  // namespace

// Links a test has set are lost here too, so set them afterwards.
void resetDiscChoice()
{
    pageLinks() = defaultPageLinks();
    s_discPath.clear();
    s_discWhat.clear();
    s_discProblem.clear();
    s_discNote.clear();
    s_discChanged = false;
    s_disc2 = DiscSecond{};
    s_discError.clear();
    s_discInfo.clear();
    s_discEdit.clear();
    s_disc2Edit.clear();
    s_browseDisc = 0;
    s_browseMode = kBrowseDisc;
    s_browseDir.clear();
    s_browseParent.clear();
    s_browseList.clear();
    s_browsePlaces.clear();
    s_browseNote.clear();
    s_browseError.clear();
}

void LauncherFixture::SetUp()
{
    MenuFixture::SetUp();
    resetDiscChoice();
    installMenuPages();
    setSavedSecondDisc([] { return settings::get().disc2_path; });
    // With a null buffer getcwd allocates the string, which TearDown frees.
    m_oldCwd = getcwd(nullptr, 0);
    ASSERT_EQ(::chdir(m_dir.path().c_str()), 0);
    // SDL keeps the user folders it found, so one home serves the process.
    static const fixtures::TempDir s_home;
    setenv("HOME", s_home.path().c_str(), 1);
    setenv("XDG_DATA_HOME", s_home.file(".local/share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", s_home.file(".config").c_str(), 1);
    unsetenv("APPIMAGE");
}

void LauncherFixture::TearDown()
{
    // m_dir is removed after TearDown, so the process steps out of it first.
    if (m_oldCwd) {
        EXPECT_EQ(::chdir(m_oldCwd), 0);
        std::free(m_oldCwd);
    }
    resetDiscChoice();
    MenuFixture::TearDown();
}

std::string LauncherFixture::disc(const std::string& name, const char* id, u8 number, const char* title)
{
    fixtures::DiscPlan plan;
    plan.id = id;
    plan.discNumber = number;
    plan.title = title;
    const std::string path = m_dir.file(name);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    fixtures::writeFile(path, fixtures::buildDisc(plan).bytes);
    return path;
}

std::string LauncherFixture::folder(const std::string& name)
{
    std::filesystem::create_directories(m_dir.file(name));
    return m_dir.file(name);
}

void LauncherFixture::liveFrame()
{
    frame([] { drawMenu(settings::get(), 2.0f); });
}

void LauncherFixture::press(ImGuiKey k)
{
    // ImGui needs to see the key released in a frame, or a second press of it would look like one
    // long hold.
    key(k, true);
    liveFrame();
    key(k, false);
    liveFrame();
}

void LauncherFixture::activate(int row)
{
    s_rowSel[s_section] = row;
    press(ImGuiKey_Enter);
}

bool LauncherFixture::launcherStep()
{
    bool start = false;
    frame([&] { start = launcherFrame(); });
    return start;
}

int LauncherFixture::rows() const
{
    return s_rowCount[s_section];
}

}  // namespace rt::gfx::test
