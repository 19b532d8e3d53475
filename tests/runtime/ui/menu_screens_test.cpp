// The menu as a user sees it: the launcher's rows, typing and the arrow
// keys, the menu during play, the overlays and the shader screen, each
// screenshot compared with its reference in screens/.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <png.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "lumen/imgui/imgui.h"
#include "lumen/lumen.h"
#include "runtime/events.h"
#include "runtime/host.h"
#include "runtime/services/achievements.h"
#include "runtime/ui/look.h"
#include "runtime/ui/menu.h"
#include "runtime/ui/menu_core.h"
#include "runtime/ui/menu_links.h"
#include "runtime/ui/overlays.h"
#include "runtime/ui/widgets.h"
#include "tests/runtime/services/loopback.h"
#include "tests/runtime/ui/menu_fixture.h"
#include "tests/runtime/ui/screen_fixture.h"

namespace rt::gfx {
namespace {

using test::Image;

// A small RGBA badge: four coloured quarters.
std::string badgePng()
{
    constexpr int kSide = 16;
    std::vector<u8> pixels(kSide * kSide * 4);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            // Four bytes a pixel, row after row: x = 8, y = 0 is pixel 8 and starts at byte 32.
            u8* p = &pixels[size_t(y * kSide + x) * 4];
            const bool right = x >= kSide / 2, low = y >= kSide / 2;
            p[0] = right ? 230 : 40;
            p[1] = low ? 200 : 60;
            // With the two lines above, this gives each quarter its own colour: (40, 60, 30) top
            // left, (230, 60, 220) top right, (40, 200, 220) bottom left and (230, 200, 30) bottom
            // right. A flipped or mirrored badge would therefore show in the screenshot.
            p[2] = right != low ? 220 : 30;
            p[3] = 255;
        }
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = kSide;
    png.height = kSide;
    png.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // With no buffer, libpng only works out the encoded size; the second call then writes into a
    // string of that size. The row stride of 0 means tightly packed rows.
    png_image_write_to_memory(&png, nullptr, &size, 0, pixels.data(), 0, nullptr);
    std::string out(size, '\0');
    png_image_write_to_memory(&png, out.data(), &size, 0, pixels.data(), 0, nullptr);
    return out;
}

// The values the launcher's rows show, as each test starts.
struct LauncherValues {
    std::string disc = "/home/player/games/Quellbrook (USA) (Disc 1).rvz";
    std::string password = "correct horse battery";
    std::string user;
    // An index into launcherPage's kAspects, so 1 shows 16:9.
    int aspect = 1;
    bool fps = true;
    int volume = 70;
};
// The rows edit these values in place and the tests read them back. It is a global because a page
// function receives nothing but the settings.
LauncherValues s_values;

// One window serves the whole suite, while the popups and the row values are put back for each
// test, so no test sees what another typed or queued.
class MenuScreens : public test::ScreenFixture {
protected:
    static void SetUpTestSuite()
    {
        openWindow("menu-screens");
        // Pictures handed to the host become renderer textures, and the renderer's id comes back
        // widened to 64 bits.
        host().imguiAddTexture = [](int w, int h, const u8* pixels) {
            return u64(lumen_imgui_add_texture(u32(w), u32(h), pixels));
        };
    }
    static void TearDownTestSuite() { closeWindow(); }

    void SetUp() override
    {
        ScreenFixture::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be asked
        // for here before going on.
        if (HasFatalFailure())
            return;
        // A fixed version keeps any version text the menu draws the same in each screenshot.
        menuLinks().version = [] { return std::string("1.0.1"); };
        ra::popups().clear();
        s_values = LauncherValues();
    }
    void TearDown() override
    {
        ra::popups().clear();
        ScreenFixture::TearDown();
    }

    static void frames(int count, const std::function<void()>& draw)
    {
        for (int i = 0; i < count; ++i)
            present(draw);
    }
    // A frame with the key down, then one with it up.
    static void tap(ImGuiKey key, const std::function<void()>& draw)
    {
        // ImGui queues the event and the next frame takes it. The frame with the key up matters as
        // much: without it a second tap of the same key would look like one long hold.
        ImGui::GetIO().AddKeyEvent(key, true);
        present(draw);
        ImGui::GetIO().AddKeyEvent(key, false);
        present(draw);
    }

    settings::Settings m_settings;
};

// Every kind of row on the launcher's first page, keyboard hints.
void launcherPage(settings::Settings&)
{
    // Headings take no row number, so the rows run from Start game at 0 to Password at 7. The
    // tests below count key presses by this order; a row added or moved here changes their
    // numbers.
    static const char* const kAspects[] = {"4:3", "16:9", "16:10"};
    heading("DISCS");
    buttonRow("Start game", "START", "Starts the game from the disc 1 image chosen below.", kText);
    textRow("Disc 1", s_values.disc, false, "The image of disc 1.");
    folderRow("Texture packs folder", "3 PACKS", "The folder the texture packs are read from.", kDim);
    heading("PICTURE");
    choiceRow("Aspect", kAspects, 3, s_values.aspect, "The shape of the picture.");
    toggleRow("Show frame rate", s_values.fps, "Shows the frames drawn each second.");
    percentRow("Volume", s_values.volume, "How loud the game plays.", 0, 100, 5);
    textRow("User", s_values.user, false, "Your RetroAchievements user name.");
    textRow("Password", s_values.password, true, "Your RetroAchievements password; it is not kept.");
}

TEST_F(MenuScreens, TheLauncherWithEveryKindOfRow)
{
    menuLinks().pages[kGame] = launcherPage;
    s_launcher = true;
    setOpen(true);
    const Image image = shoot([&] { drawMenu(m_settings, 2.0f); });
    expectLooksLike(image, "launcher");
    EXPECT_EQ(image.pixel(3, 100), 0x000603u) << "the launcher's backdrop is opaque";
}

// Up on the first row wraps to the last, Enter opens its field with the old
// value selected, the typed letters replace it masked, Enter keeps them.
TEST_F(MenuScreens, APasswordTypedWithTheKeyboardIsMasked)
{
    menuLinks().pages[kGame] = launcherPage;
    // A blinking cursor would be in some screenshots and not in others.
    ImGui::GetIO().ConfigInputTextCursorBlink = false;
    s_launcher = true;
    setOpen(true);
    const auto draw = [&] { drawMenu(m_settings, 2.0f); };
    // The page reports its row count while it is drawn, so Up can only wrap to the last row after
    // a frame has passed.
    frames(2, draw);
    tap(ImGuiKey_UpArrow, draw);
    EXPECT_EQ(s_rowSel[kGame], 7);
    tap(ImGuiKey_Enter, draw);
    ASSERT_TRUE(s_textEditing);
    // Lets the field take the keyboard and select its old text before any letters arrive.
    frames(2, draw);
    ImGui::GetIO().AddInputCharactersUTF8("hunter2");
    const Image image = shoot(draw);
    EXPECT_TRUE(s_textEditing);
    // Only the drawing is masked; the edit buffer holds the plain text.
    EXPECT_STREQ(s_textBuf, "hunter2");
    expectLooksLike(image, "password_field");

    tap(ImGuiKey_Enter, draw);
    EXPECT_FALSE(s_textEditing);
    EXPECT_EQ(s_values.password, "hunter2");
    EXPECT_EQ(s_textBuf[0], 0) << "the buffer is cleared when the field closes";
    ImGui::GetIO().ConfigInputTextCursorBlink = true;
}

// During play, keyboard hints: Down five times reaches the volume, Right
// twice steps it to the next multiples of 5, Left on the toggle above flips
// it once.
TEST_F(MenuScreens, ArrowKeysMoveTheFocusAndChangeValuesDuringPlay)
{
    menuLinks().pages[kGame] = launcherPage;
    // Not a multiple of 5, so the first Right has to go to 75, not 77, and the second to 80.
    s_values.volume = 72;
    setOpen(true);
    const auto draw = [&] { drawMenu(m_settings, 4.0f); };
    frames(2, draw);
    for (int i = 0; i < 5; ++i)
        tap(ImGuiKey_DownArrow, draw);
    tap(ImGuiKey_RightArrow, draw);
    tap(ImGuiKey_RightArrow, draw);
    tap(ImGuiKey_UpArrow, draw);
    tap(ImGuiKey_LeftArrow, draw);
    // Back to the volume, so that the screenshot shows the focus there and not on the toggle.
    tap(ImGuiKey_DownArrow, draw);
    EXPECT_EQ(s_values.volume, 80);
    EXPECT_FALSE(s_values.fps);
    const Image image = shoot(draw);
    expectLooksLike(image, "play_keys");
}

void controlsPage(settings::Settings&)
{
    // The page function runs anew each frame, so the values its rows edit are static to last
    // between frames.
    static const char* const kCurves[] = {"SMOOTH", "LINEAR", "GAMECUBE"};
    static int s_deadZone = 15;
    static bool s_invert = false;
    static int s_curve = 2;
    heading("STICKS");
    percentRow("Dead zone", s_deadZone, "Stick travel ignored around the centre.", 0, 50, 1);
    toggleRow("Invert Y", s_invert,
              "Pushing the stick up looks down, as in a flight game: press CROSS to switch it, or hold left or right "
              "for a moment to see it change once and only once.");
    // The last two rows have no help text, and the one below also has a label far longer than its
    // value.
    choiceRow("Stick response", kCurves, 3, s_curve, nullptr);
    buttonRow("Controller used on port 1 when several controllers are connected", "AUTO", nullptr, kAccent);
}

TEST_F(MenuScreens, TheMenuDuringPlayWithAPlayStationController)
{
    menuLinks().pages[kControls] = controlsPage;
    menuLinks().updateState = [] { return 3; };
    menuLinks().updateNewVersion = [] { return std::string("1.1.0"); };
    setOpen(true);
    s_section = kControls;
    // Row 1 is Invert Y, whose help is the longest on the page.
    s_rowSel[kControls] = 1;
    // No controller is attached here: the test sets by hand what navigation would set on a press
    // from a PS4 controller.
    s_usingPad = true;
    s_padType = SDL_GAMEPAD_TYPE_PS4;
    s_padPsPressed = true;
    const Image image = shoot([&] { drawMenu(m_settings, 7.5f); });
    expectLooksLike(image, "play_ps4");
    // The launcher's opaque 0x000603 scaled by 205/255: green 6 becomes 4.8, drawn as 5, and blue
    // 3 becomes 2.4, drawn as 2.
    EXPECT_EQ(image.pixel(3, 100), 0x000502u) << "the game shows through the backdrop (alpha 205 over black)";
}

TEST_F(MenuScreens, TheOverlaysOverThePicture)
{
    // Declared before the server, whose handler refers to it, so that it is destroyed after it.
    const std::string badge = badgePng();
    loopback::Server server([&](const loopback::Request&) { return loopback::reply(200, badge); });
    const std::string url = server.url("/Badge/1.png");
    // The picture arrives in the background and image() gives 0 until then. The loop waits at most
    // 500 times 5 ms, about 2.5 seconds.
    for (int i = 0; i < 500 && ra::image(url) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_NE(ra::image(url), 0u) << "the badge did not load";

    // A made-up time of 100 seconds, so the overlays' ages do not depend on the clock.
    const u64 now = 100 * kTicksPerSecond;
    ra::popups().push_back({"Achievement unlocked", "Silent Entry\nReach the dock unseen. 10 points", url, -1});
    ra::popups().push_back({"Signed in", "Welcome back, player\nHardcore off", "", -1});
    // The frame rate badge is drawn without a settings argument, so the switch is set in the
    // shared settings and not in m_settings.
    settings::get().show_fps = true;
    const Image image = shoot([&] {
        ImDrawList* fg = ImGui::GetForegroundDrawList();
        const ImVec2 display = ImGui::GetIO().DisplaySize;
        // Set again in each frame drawn, so the ages are the same whichever frame is captured: the
        // toast is half a second old, and the popups, shown at second 99, are one second old.
        toastAt("STATE 1 SAVED", 2, now);
        ra::popups()[0].shownAt = ra::popups()[1].shownAt = double(now) / kTicksPerSecond - 1;
        drawFpsBadge(fg, display);
        drawToast(fg, display, now + kTicksPerSecond / 2);
        drawPopups(fg, display, now);
    });
    expectLooksLike(image, "overlays");
}

TEST_F(MenuScreens, TheShaderPreparationScreen)
{
    // The cast comes before the shift because 5 << 29 is 2,684,354,560, more than a 32-bit int
    // holds.
    const Image image = shoot([] { drawShaderProgress(120, 480, 3000, 12000, u64(5) << 29); });
    expectLooksLike(image, "shaders");
    EXPECT_EQ(image.pixel(3, 3), 0x000000u);
}

}  // namespace
}  // namespace rt::gfx
