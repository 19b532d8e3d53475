// The DISPLAY page: the picture (window, resolution, anti-aliasing,
// filtering, aspect, HUD placement, colour) and performance settings.
#include <imgui.h>

#include <algorithm>

#include "runtime/input/settings.h"
#include "runtime/services/cpu_speed.h"
#include "runtime/ui/look.h"
#include "runtime/ui/menu_state.h"
#include "runtime/ui/page_links.h"
#include "runtime/ui/pages.h"
#include "runtime/ui/stepper.h"
#include "runtime/ui/widgets.h"

namespace rt::gfx {
namespace {

// Draws one menu page row by row and writes what the player picks straight into the Settings
// object it is given. A stepper row turns the stored value into a position, hands it to the widget
// and compares the position that comes back: equal means no change, different is stored and
// reported through changed(). That function raises flags shared with the rest of the menu. Two
// rows, the gamma and the CPU speed, also pass the new value on to a service at once.
constexpr int kLevels[] = {1, 2, 4, 8, 16};
// Pairs with kLevels by index: position 3 is stored as 8 and shown as "8x". The two tables need
// the same length and order, and anisotropyRow passes that length as a plain 5.
constexpr const char* kNames[] = {"OFF", "2x", "4x", "8x", "16x"};
// The order the aspects are offered in: Match window last.
constexpr int kOrder[] = {0, 1, 2, 3, 4, 6, 5};
// aspectRow closes the step to the right at this value, so it has to be the one that ends kOrder.
constexpr int kMatchWindow = int(settings::Aspect::MatchWindow);

// Rounds a stored value up to the next offered level: 3 gives position 2 (4x), 5 gives 3 (8x).
// Anything below 2, negatives included, gives 0 and anything above 8 gives 4, so the result can
// index both tables unchecked.
int anisotropyPosition(int anisotropy)
{
    if (anisotropy < 2)
        return 0;
    if (anisotropy == 2)
        return 1;
    if (anisotropy <= 4)
        return 2;
    return anisotropy <= 8 ? 3 : 4;
}

void changed(bool display)
{
    s_changed = true;
    // Only ever raised here: a later row that reports false must not wipe out the true of an
    // earlier one.
    s_display = s_display || display;
}

void toggleSetting(const char* label, bool& value, const char* help, bool display = false)
{
    if (toggleRow(label, value, help))
        changed(display);
}

void resolutionRow(settings::Settings& settings)
{
    // The clamp gives a stored number outside the range a name and a position: 7 shows as position
    // 4. The setting itself keeps the 7 until the player steps.
    const int p = std::clamp(int(settings.resolution), 0, 4);
    const int q = stepperRow("Internal resolution", "Internal resolution",
                             settings::resolutionName(settings::Resolution(p)), p, 5, p >= 1, p < 4,
                             "What the game renders at. Window size follows the window; 4K renders 2160 lines "
                             "whatever the window size.");
    if (q == p)
        return;
    settings.resolution = settings::Resolution(q);
    changed(true);
}

// Anti-aliasing takes effect at the next start: the row compares with the
// value the renderer started with.
void msaaRow(settings::Settings& settings)
{
    // Initialised once, by the first call, from what the setting holds then; later changes to the
    // setting do not move it.
    static const int s_startMsaa = settings.msaa;
    // Two positions only: anything below 4 samples counts as OFF, so a stored 2 shows as OFF too.
    const int p = settings.msaa >= 4 ? 1 : 0;
    const int start = s_startMsaa >= 4 ? 1 : 0;
    // With a start value of 1, choosing 4x gives p 1 against start 0 and the text "4x MSAA (NEXT
    // START)"; stepping back makes them equal and the text is plain "OFF" again.
    const char* text = p == start ? (p ? "4x MSAA" : "OFF") : (p ? "4x MSAA (NEXT START)" : "OFF (NEXT START)");
    const char* help = settings.msaa == s_startMsaa
                           ? "Smooths the edges of 3D objects (4x MSAA). Takes effect at the next start."
                           : "Smooths the edges of 3D objects (4x MSAA). TAKES EFFECT AT THE NEXT START.";
    const int q = stepperRow("Anti-aliasing", "msaa", text, p, 2, p == 1, p == 0, help);
    if (q == p)
        return;
    settings.msaa = q ? 4 : 1;
    // False, because the choice waits for the next start and leaves the display as it is.
    changed(false);
}

void anisotropyRow(settings::Settings& settings)
{
    const int p = anisotropyPosition(settings.anisotropy);
    const int q = stepperRow("Anisotropic filtering", "aniso", kNames[p], p, 5, p > 0, p < 4,
                             "Keeps textures sharp at steep angles (floors, walls and corridors running away from the "
                             "camera). Off: only where the game asks for it.");
    if (q == p)
        return;
    // Written only after a step, so a stored 3, shown as 4x, stays 3 while the player merely looks
    // at the page.
    settings.anisotropy = kLevels[q];
    changed(true);
}

void aspectRow(settings::Settings& settings)
{
    const int value = int(settings.aspect);
    const int* found = std::find(std::begin(kOrder), std::end(kOrder), value);
    // A value missing from kOrder falls back to position 0, which keeps kOrder[p] within the
    // table. Position and stored number differ at the end: from position 4 a step right reaches
    // position 5, stored as 6, and the next one position 6, stored as 5.
    const int p = found == std::end(kOrder) ? 0 : int(found - std::begin(kOrder));
    const int q = stepperRow("Aspect ratio", "Aspect ratio", settings::aspectName(settings::Aspect(kOrder[p])), p, 7,
                             p > 0, value != kMatchWindow,
                             "Widescreen widens the 3D view and fills the screen in cutscenes. At most 48:9 (three "
                             "screens side by side): a wider window gets bars at the sides.");
    if (q == p)
        return;
    settings.aspect = settings::Aspect(kOrder[q]);
    changed(true);
}

void frameRateRow()
{
    const bool focused = rowBegin("Frame rate", "The game's own 60 for now: above it the game ran too fast. Higher "
                                                "frame rates come with a high frame rate mode for this game.");
    ImGui::AlignTextToFramePadding();
    ImGui::PushStyleColor(ImGuiCol_Text, focused ? kLit : kDim);
    ImGui::TextUnformatted("60 FPS");
    ImGui::PopStyleColor();
}

}  // namespace

void pageDisplay(settings::Settings& settings)
{
    heading("SCREEN");
    toggleSetting("Fullscreen", settings.fullscreen, "Also F11 or Alt+Enter.", true);
    resolutionRow(settings);
    msaaRow(settings);
    anisotropyRow(settings);
    aspectRow(settings);
    toggleSetting("HUD at screen edges", settings.hud_edges,
                  "Widescreen: the radar and other HUD pieces sit at the edges of the screen.");
    toggleSetting("Fill menu backgrounds", settings.tile_menus,
                  "Widescreen: the menus' panel backgrounds repeat into the sides of the screen.");
    // The setting is a whole percentage while the service takes a factor: 100 is passed as 1.0,
    // 150 as 1.5.
    if (percentRow("CRT gamma correction", settings.crt_gamma,
                   "Gamma and colors closer to how the game looked on a CRT TV (component video into a calibrated "
                   "Sony PVM, as VTRHDFix does for the Corvane Collection). 100% is that filter, 0% is off, more is "
                   "stronger.",
                   0, 200, 5)) {
        pageLinks().setColorCorrection(float(settings.crt_gamma) / 100.0f);
        changed(false);
    }
    toggleSetting("Dither pattern", settings.game_dither,
                  "The game blends a dither pattern over the picture, made for the GameCube's 640x480. At higher "
                  "resolutions it shows as a grid over smooth gradients. Off, like Dolphin's \"Disable Dithering\" "
                  "code.");

    heading("PERFORMANCE");
    frameRateRow();
    toggleSetting("Show frame rate", settings.show_fps, "Frames per second in the top-left corner.");
    toggleSetting("Prepare shaders at start", settings.precompile_shaders,
                  s_launcher ? "Before the game starts, compiles every shader it has used on this device (PREPARING "
                               "SHADERS). Off: the game starts at once and objects may pop in while their shaders "
                               "compile."
                             : "Before the game starts, compiles every shader it has used on this device (PREPARING "
                               "SHADERS). Off: the game starts at once and objects may pop in while their shaders "
                               "compile. From the next start.");
    toggleSetting("Ubershaders", settings.ubershaders,
                  "A shader seen for the first time is drawn with a generic one while it compiles: no pop-in, but "
                  "more GPU work.",
                  true);
    // Leaves the page early, so a row added below this line would vanish wherever the CPU speed
    // cannot be set. Rows that do not depend on it belong above.
    if (!cpuspeed::available())
        return;
    // Built anew at each draw to carry the current status, and held in a local so that the pointer
    // from c_str() stays valid during the toggleRow call.
    const std::string help =
        "SteamOS keeps the CPU near its base clock unless a game asks for more; a Steam Deck then runs busy places at "
        "30 fps. On: the CPU at full speed while the game runs, as it was when the game quits. Uses more battery. "
        "Now: " +
        cpuspeed::statusText() + ".";
    if (toggleRow("Full CPU speed", settings.full_cpu_speed, help.c_str())) {
        cpuspeed::apply(settings.full_cpu_speed);
        changed(false);
    }
}

}  // namespace rt::gfx
