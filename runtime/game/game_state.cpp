// Game-state queries over the game's data words, and the game-state tick.
#include "runtime/game/game_state.h"

#include <cstdio>

#include "runtime/host.h"
#include "runtime/log.h"
#include "runtime/mem.h"
#include "runtime/symbols.h"
#include "runtime/game/intro_skip.h"
#include "runtime/game/main_memory.h"
#include "runtime/game/menu_cheats.h"
#include "runtime/hw/vi.h"
#include "runtime/input/settings.h"

namespace rt {

bool s_inPlay = false;
bool s_inScene = false;
bool s_inTitle = false;
bool s_radio = false;
u32 s_radioAt = 0;

namespace {

constexpr u32 kStageNameAt = 0x30;
constexpr u32 kStageNameMax = 24;
// Distance from the start of the status record to the place the WeaponAmmoPtr word points at;
// statusRecord steps back by it.
constexpr u32 kStatusToAmmo = 0x2D4;
constexpr u32 kRadioHoldRetraces = 31;
constexpr u32 kShadeRingRetraces = 10;
constexpr u32 kFirstPersonLines = 60;
constexpr u32 kTickEvery = 15;

constexpr u32 kPauseScreen = 0x40000;
constexpr u32 kNoPanel = 0x800;
constexpr u32 kPanelOneSide = 0x200;
constexpr u32 kPanelOtherSide = 0x100;
constexpr u32 kPanelOpening = 0x1000;

enum Phase { kOther = 0, kTitle = 1, kPlaying = 2, kCutscene = 3 };

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The close test of the radio screen: it stays open in play until more than
// 30 retraces have passed since the copy and a frame drew the 3D world again.
bool radioStillOpen()
{
    if (!s_radio)
        return false;
    // With the copy seen at retrace 1000, the screen counts as open up to 1030 whatever is drawn.
    // From 1031 on, the first test that finds a frame with the 3D world closes it. Out of play the
    // next test closes it without any wait.
    if (s_inPlay && (viRetraceCount() - s_radioAt < kRadioHoldRetraces || !host().gfxFrameHadWorld()))
        return true;
    s_radio = false;
    logf("state", "radio closed");
    return false;
}

// Slot a is the current stage whenever it holds a name; b stands in only while a is empty.
struct Slots {
    std::string a, b;
    const std::string& current() const { return a.empty() ? b : a; }
};

Slots readSlots() { return {stageName("StageSlotA"), stageName("StageSlotB")}; }

// Compares the exact texts stageKind returns, so a wording changed there must change here too.
// "booting" and the empty text become kOther.
int phaseOf(const char* kind)
{
    const std::string k = kind;
    if (k == "in play")
        return kPlaying;
    if (k == "cutscene")
        return kCutscene;
    if (k == "title and menus")
        return kTitle;
    return kOther;
}

}  // namespace

std::string stageName(const char* symbol)
{
    const u32 slot = gameSym(symbol);
    if (!slot)
        return {};
    // The mask turns the guest address into a physical offset, for example 0x80400030 into
    // 0x400030.
    const u8* p = physPtr((slot + kStageNameAt) & 0x1FFFFFF, kStageNameMax);
    if (!p)
        return {};
    std::string name;
    // The name ends at the first zero byte or after 24 bytes, so a full field needs no terminator.
    // One byte outside printable ASCII discards the whole name, and callers then see an empty
    // slot.
    for (u32 i = 0; i < kStageNameMax && p[i]; ++i) {
        if (p[i] < 0x20 || p[i] >= 0x7F)
            return {};
        name += char(p[i]);
    }
    return name;
}

const char* stageKind(const std::string& s)
{
    if (s == "init")
        return "booting";
    if (s.size() < 2)
        return "";
    if (startsWith(s, "n_"))
        return "title and menus";
    if (s.size() < 4)
        return "";
    if (startsWith(s, "demo"))
        return "cutscene";
    if (startsWith(s, "area"))
        return "in play";
    return "";
}

std::string areaText()
{
    const Slots slots = readSlots();
    if (slots.a.empty() && slots.b.empty())
        return "no stage loaded";
    // Two different names mean a change of stage, a being the new one: "area02" and "area01" give
    // "loading stage area02 (in play) from area01".
    const bool loading = !slots.a.empty() && !slots.b.empty() && slots.a != slots.b;
    const std::string& stage = slots.current();
    std::string text = (loading ? "loading stage " : "stage ") + stage;
    const std::string kind = stageKind(stage);
    if (!kind.empty())
        text += " (" + kind + ")";
    if (loading)
        text += " from " + slots.b;
    return text;
}

std::string gameStateText()
{
    char retrace[32];
    std::snprintf(retrace, sizeof retrace, "; retrace %u", viRetraceCount());
    return areaText() + retrace;
}

bool gameInPlay() { return s_inPlay; }
bool gameInTitle() { return s_inTitle; }
bool radioOpen() { return radioStillOpen(); }

u32 statusRecord()
{
    // Looked up on the first call and kept, so a result of 0 stays 0 for the whole run.
    static const u32 s_ammoPtr = gameSym("WeaponAmmoPtr");
    if (!s_ammoPtr)
        return 0;
    // The record must lie in main memory too, also through the uncached view.
    const u32 ammo = rd32(s_ammoPtr);
    if (!inMainMemory(ammo - kStatusToAmmo, kStatusToAmmo + 1))
        return 0;
    return ammo - kStatusToAmmo;
}

bool firstPersonAim()
{
    static const u32 s_flag = gameSym("FirstPersonFlag");
    if (!s_inPlay || !s_flag)
        return false;
    if (radioStillOpen())
        return false;
    // The game's flag alone does not decide: a shade ring seen fewer than 10 retraces ago means
    // the crawl view, which is not aiming. A count of 0 stands for no ring seen.
    const u32 seen = host().gfxShadeRingSeenAt();
    if (seen && viRetraceCount() - seen < kShadeRingRetraces)
        return false;
    return rd32(s_flag) == 1;
}

bool gamePaused()
{
    static const u32 s_flags = gameSym("HudWindowFlags");
    return s_inPlay && s_flags && (rd32(s_flags) & kPauseScreen);
}

int hudWindowSide(bool* opening)
{
    static const u32 s_flags = gameSym("HudWindowFlags");
    // Out of play, or without the symbol, the flags read as "no panel". That bit also beats the
    // side bits: 0x0900 gives 0, while 0x1200 gives -1 and still opening.
    const u32 flags = s_inPlay && s_flags ? rd32(s_flags) & 0xFF00 : kNoPanel;
    int side = 0;
    if (flags & kNoPanel)
        side = 0;
    else if (flags & kPanelOneSide)
        side = -1;
    else if (flags & kPanelOtherSide)
        side = 1;
    if (opening)
        *opening = side != 0 && (flags & kPanelOpening);
    return side;
}

void gameStateTick()
{
    static u32 s_ticks = 0;
    static bool s_wasAiming = false;
    static u32 s_aimLines = 0;
    static std::string s_lastText;

    bootSkipTick();
    cheatsTick();

    // Tested on every retrace, so the gyro follows at once, although s_inPlay itself may be up to
    // 15 retraces old.
    const bool aiming = firstPersonAim();
    host().gyroSetFlight(aiming);
    if (aiming != s_wasAiming && s_aimLines < kFirstPersonLines) {
        ++s_aimLines;
        logf("state", "first-person view %s%s", aiming ? "on" : "off",
             s_aimLines == kFirstPersonLines ? " (no more of these lines)" : "");
    }
    s_wasAiming = aiming;

    if (++s_ticks % kTickEvery != 0)
        return;
    // Called for its effect of closing the radio. The later test is skipped out of play, so
    // without this call a radio left open when play ended could stay set.
    radioStillOpen();
    const Slots slots = readSlots();
    const std::string& stage = slots.current();
    const int phase = phaseOf(stageKind(stage));
    s_inPlay = phase == kPlaying;
    s_inScene = phase == kCutscene;
    s_inTitle = phase == kTitle;
    host().gfxSetHudAnchoring(settings::get().hud_edges && (s_inPlay || s_inScene));

    const std::string area = host().discordAreaName(stage);
    const bool radio = s_inPlay && radioStillOpen();
    // The second source is asked only in play and only when the stage has no area name of its own.
    const std::string detail = s_inPlay && area.empty() ? host().raRichPresenceArea() : std::string();
    host().discordGameUpdate(phase, stage, radio, detail);

    const std::string text = areaText();
    if (text != s_lastText) {
        s_lastText = text;
        logf("state", "%s", text.c_str());
    }
}

}  // namespace rt
