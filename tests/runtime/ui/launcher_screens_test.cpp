// Screenshots of the launcher in a real window: the renderer on the CPU
// Vulkan adapter under the test's own X server draws the launcher frames,
// and the window's picture is read back from the server and kept as a PNG
// beside the test. Each picture is checked where it shows the disc state:
// the disc bodies of the two cards (lit when the disc is ready) and the
// path line of the disc-1 card.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "lumen/gpu/render_worker.h"
#include "lumen/lumen.h"
#include "runtime/hw/disc_search.h"
#include "runtime/input/settings.h"
#include "runtime/ui/disc_choice.h"
#include "runtime/ui/launcher.h"
#include "runtime/ui/menu.h"
#include "runtime/ui/menu_core.h"
#include "runtime/ui/menu_state.h"
#include "runtime/ui/pages.h"
#include "tests/disc/fixtures/disc_builder.h"
#include "tests/runtime/ui/screenshot.h"
#include "tests/support/display.h"
#include "tests/support/gpu.h"

namespace rt::gfx {
namespace {

constexpr u32 kReadyBody = 0x122E1E;    // (18, 46, 30)
constexpr u32 kMissingBody = 0x101A14;  // (16, 26, 20)
constexpr u32 kHole = 0x040C08;         // (4, 12, 8)

bool near(u32 a, u32 b, int tolerance = 2)
{
    for (int shift = 0; shift < 24; shift += 8)
        if (std::abs(int(a >> shift & 0xFF) - int(b >> shift & 0xFF)) > tolerance)
            return false;
    return true;
}

// The pixels of one patch of a colour: its box.
struct Patch {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1, count = 0;
    float radius() const { return (x1 - x0 + 1) / 2.0f; }
    float cx() const { return (x0 + x1) / 2.0f; }
    float cy() const { return (y0 + y1) / 2.0f; }
};

// The patches of that colour from the top in the columns [0, right), split
// where a row has none.
std::vector<Patch> patches(const test::Image& image, u32 colour, int tolerance, int minimum, int right)
{
    std::vector<Patch> found;
    bool inBody = false;
    for (int y = 0; y < image.height; ++y) {
        bool any = false;
        for (int x = 0; x < right; ++x) {
            if (!near(image.pixel(x, y), colour, tolerance))
                continue;
            if (!inBody) {
                found.emplace_back();
                inBody = true;
            }
            Patch& b = found.back();
            b.x0 = std::min(b.x0, x);
            b.x1 = std::max(b.x1, x);
            b.y0 = std::min(b.y0, y);
            b.y1 = std::max(b.y1, y);
            ++b.count;
            any = true;
        }
        inBody = inBody && any;
    }
    std::erase_if(found, [minimum](const Patch& b) { return b.count < minimum; });
    return found;
}

// A drawn disc: found by its centre hole, its state by the body around it.
struct Body {
    float cx, cy, r;
    bool ready;
};

std::vector<Body> discs(const test::Image& image)
{
    std::vector<Body> found;
    // The cards' discs sit in the left quarter of the window.
    for (const Patch& hole : patches(image, kHole, 0, 20, image.width / 4)) {
        const int w = hole.x1 - hole.x0 + 1;
        const int h = hole.y1 - hole.y0 + 1;
        if (std::abs(w - h) > 2 || hole.count < w * h / 2)
            continue;  // not round
        const float r = hole.radius() / 0.18f;
        const u32 body = image.pixel(int(hole.cx() + 0.45f * r), int(hole.cy()));
        if (near(body, kReadyBody, 3) || near(body, kMissingBody, 3))
            found.push_back({hole.cx(), hole.cy(), r, near(body, kReadyBody, 3)});
    }
    return found;
}

// Bright pixels on the card's third line (the image's path), right of the
// disc body.
int pathLinePixels(const test::Image& image, const Body& body)
{
    const float ui = body.r / 34;
    const float top = body.cy - 48 * ui;
    const int x0 = int(body.cx + body.r + 20 * ui);
    int bright = 0;
    for (int y = int(top + 70 * ui); y < int(top + 88 * ui) && y < image.height; ++y)
        for (int x = x0; x < std::min(image.width, int(x0 + 400 * ui)); ++x) {
            const u32 p = image.pixel(x, y);
            if ((p >> 16 & 0xFF) > 90 || (p >> 8 & 0xFF) > 90)
                ++bright;
        }
    return bright;
}

class LauncherScreens : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(VirtualDisplay::get().ok()) << VirtualDisplay::get().error();
        makeTestInstance();  // shows the Vulkan loader only the CPU driver
        s_dir = new fixtures::TempDir;
        setenv("HOME", s_dir->path().c_str(), 1);
        setenv("XDG_DATA_HOME", s_dir->file("data").c_str(), 1);
        LumenStartupConfig config{};
        config.app_name = "Quellbrook";
        config.config_path = s_dir->path().c_str();
        config.cache_path = s_dir->path().c_str();
        config.allow_cpu_adapter = true;
        config.log_level = LUMEN_LOG_WARNING;
        config.fifo_mode = 1;
        config.surface.type = LUMEN_SURFACE_SDL_WINDOW;
        config.window_width = 1280;
        config.window_height = 720;
        config.imgui_init_callback = [](const LumenWindowSize*) { menuImGuiInit(nullptr); };
        const LumenStartupResult result = lumen_initialize(0, nullptr, &config);
        s_window = static_cast<unsigned long>(SDL_GetNumberProperty(SDL_GetWindowProperties(result.window),
                                                                    SDL_PROP_WINDOW_X11_WINDOW_NUMBER, 0));
        setSavedSecondDisc([] { return settings::get().disc2_path; });
    }
    static void TearDownTestSuite()
    {
        lumen_shutdown();
        delete s_dir;
        s_dir = nullptr;
    }

    static std::string disc(const std::string& name, const char* id, u8 number, const char* title)
    {
        fixtures::DiscPlan plan;
        plan.id = id;
        plan.discNumber = number;
        plan.title = title;
        const std::string path = s_dir->file(name);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        fixtures::writeFile(path, fixtures::buildDisc(plan).bytes);
        return path;
    }

    // The launcher opened with disc1Path, drawn until its picture shows
    // two discs, then kept as name.png.
    static test::Image shoot(const std::string& disc1Path, const char* name)
    {
        if (s_discPage)
            closeDiscPage();
        launcherSetDisc(disc1Path, "");
        launcherOpen();
        test::Image image;
        for (int i = 0; i < 40; ++i) {
            lumen_update();
            if (!lumen_begin_frame())
                continue;
            EXPECT_FALSE(launcherFrame());
            lumen_end_frame();
            lumen::gfx::render_worker::synchronize();
            image = test::XReader().capture(s_window);
            if (i >= 3 && discs(image).size() == 2)
                break;
        }
        const std::string folder = QX_SCREENSHOT_DIR;
        std::filesystem::create_directories(folder);
        EXPECT_TRUE(test::writePng(folder + "/" + name + ".png", image));
        return image;
    }

    static fixtures::TempDir* s_dir;
    static unsigned long s_window;
};

fixtures::TempDir* LauncherScreens::s_dir = nullptr;
unsigned long LauncherScreens::s_window = 0;

TEST_F(LauncherScreens, NoDiscYet)
{
    const test::Image image = shoot("", "launcher_no_disc");
    ASSERT_GT(image.width, 0);
    EXPECT_TRUE(s_discPage);
    const std::vector<Body> cards = discs(image);
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_FALSE(cards[0].ready);
    EXPECT_FALSE(cards[1].ready);
    EXPECT_LT(pathLinePixels(image, cards[0]), 20) << "no path under disc 1";
}

TEST_F(LauncherScreens, AGoodDisc1)
{
    const std::string first = disc("good/Quellbrook.iso", "GKVEQ9", 0, "Vantorr: The Quellbrook");
    const test::Image image = shoot(first, "launcher_good_disc");
    ASSERT_GT(image.width, 0);
    const std::vector<Body> cards = discs(image);
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_TRUE(cards[0].ready);
    EXPECT_FALSE(cards[1].ready) << "disc 2 is not there yet";
    EXPECT_GT(pathLinePixels(image, cards[0]), 20) << "the path under disc 1";
}

TEST_F(LauncherScreens, ADiscOfAnotherGame)
{
    const std::string other = disc("wrong/other.iso", "GALE01", 0, "Some Other Game");
    const test::Image image = shoot(other, "launcher_wrong_disc");
    ASSERT_GT(image.width, 0);
    const std::vector<Body> cards = discs(image);
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_FALSE(cards[0].ready);
    EXPECT_FALSE(cards[1].ready);
    EXPECT_GT(pathLinePixels(image, cards[0]), 20) << "the refused image's path under disc 1";
}

// Where the desktop has no file dialog (as under the test's X server) the
// page says so and points to the in-menu browser. The portal is the only
// dialog allowed here and the session bus is out of reach, so no dialog of
// the user's desktop can open.
TEST_F(LauncherScreens, WithoutASystemDialogThePageOffersTheBrowser)
{
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    SDL_SetHint(SDL_HINT_FILE_DIALOG_DRIVER, "portal");
    launcherSetDisc("", "");
    launcherOpen();
    discDialogOpen(0);
    for (int i = 0; i < 200 && s_discError.empty(); ++i) {
        lumen_update();
        if (!lumen_begin_frame())
            continue;
        launcherFrame();
        lumen_end_frame();
        lumen::gfx::render_worker::synchronize();
        SDL_Delay(10);
    }
    EXPECT_EQ(s_discError.rfind("No file dialog here (", 0), 0u) << s_discError;
    EXPECT_NE(s_discError.find("): use Find it below."), std::string::npos) << s_discError;
    EXPECT_FALSE(discDialogShowing());
}

}  // namespace
}  // namespace rt::gfx
