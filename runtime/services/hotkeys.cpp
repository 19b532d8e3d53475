// Hotkey detection, modifiers and muting, the actions, binding capture and
// the self-test switches.
#include "runtime/services/hotkeys.h"

#include <SDL3/SDL_error.h>
#include <SDL3/SDL_gamepad.h>
#include <SDL3/SDL_init.h>
#include <SDL3/SDL_joystick.h>
#include <SDL3/SDL_scancode.h>

#include <algorithm>
#include <bitset>
#include <cstdlib>
#include <limits>
#include <map>

#include "lumen/input/router.h"
#include "lumen/input/sources.h"
#include "runtime/events.h"
#include "runtime/host.h"
#include "runtime/hw/si.h"
#include "runtime/input/settings.h"
#include "runtime/log.h"
#include "runtime/services/savestate.h"
#include "runtime/user_dir.h"

namespace rt::hotkeys {
namespace {

constexpr int kActions = settings::kHotkeyCount;
enum Kind : int { kPad = 0, kKeys = 1 };
constexpr const char* kLogNames[kActions] = {"save state", "load state", "slot", "slot", "texture packs", "log marker"};
constexpr double kToastSeconds = 2.5;
// About 0.488, so a trigger counts as held from just under half of its travel.
constexpr float kTriggerDown = 16000.f / 32767.f;  // the router's triggers run 0..1
constexpr int kEscape = SDL_SCANCODE_ESCAPE;
constexpr int kMenuKey = SDL_SCANCODE_F1;
constexpr u64 kCaptureTimeout = 10 * kTicksPerSecond;
constexpr size_t kMaxCaptured = 4;

struct Parsed {
    std::string text;
    std::vector<int> codes;
};

// A capture waits unarmed until the inputs are up, then collects codes while inputs are held, and
// ends at the first release, on a cancel or after the timeout. Assigning a default Capture is the
// way back to idle.
struct Capture {
    bool capturing = false;
    int action = -1;
    bool pad = true;
    bool armed = false;
    std::vector<int> codes;  // in the order first pressed
    std::vector<int> held;   // on the previous step
    u64 start = 0;
};

Parsed s_parsed[kActions][2];
std::vector<int> s_modifiers;
std::string s_modifierKey;
const void* s_bindingsSeen = nullptr;
bool s_modifiersKnown = false;
// Whether the combination was complete on the previous tick, so that holding it fires once.
bool s_was[kActions][2] = {};
std::vector<int> s_mutedUntilUp;
bool s_mute = false;
Capture s_cap;
int s_markers = 0;

const void* noBindings() { return nullptr; }
std::vector<int> noGameInputs() { return {}; }
const void* (*s_bindingsIdentity)() = noBindings;
std::vector<int> (*s_gameInputs)() = noGameInputs;

bool automated()
{
    static const bool s_automated = mods::automatedRun();
    return s_automated;
}

// The action has to be between 0 and kActions - 1; the index is not checked here. The result is
// the settings' own string, so assigning to it changes the binding, which settings::save() then
// has to store.
std::string& bindingText(int action, int kind)
{
    settings::Settings& s = settings::get();
    return kind == kPad ? s.hotkeyPad[action] : s.hotkeyKeys[action];
}

// Codes from 100 up are axes, so 104 becomes axis 4, the left trigger. The names go into the
// settings and are read back by codeOf(), which is why the display labels of s_label are not used
// for bindings.
std::string itemName(int code, bool pad)
{
    const char* name = !pad          ? SDL_GetScancodeName(SDL_Scancode(code))
                       : code < 100 ? SDL_GetGamepadStringForButton(SDL_GamepadButton(code))
                                    : SDL_GetGamepadStringForAxis(SDL_GamepadAxis(code - 100));
    return name ? name : "";
}

std::string (*s_label)(int, bool) = itemName;

// -1 for a name SDL does not know, and for axes other than the triggers.
int codeOf(const std::string& name, bool pad)
{
    if (!pad) {
        const SDL_Scancode key = SDL_GetScancodeFromName(name.c_str());
        return key == SDL_SCANCODE_UNKNOWN ? -1 : int(key);
    }
    // Buttons are tried first and returned as they are; a trigger is moved up by 100 so that axis
    // 4 cannot be taken for button 4.
    const SDL_GamepadButton button = SDL_GetGamepadButtonFromString(name.c_str());
    if (button != SDL_GAMEPAD_BUTTON_INVALID)
        return int(button);
    const SDL_GamepadAxis axis = SDL_GetGamepadAxisFromString(name.c_str());
    if (axis == SDL_GAMEPAD_AXIS_LEFT_TRIGGER || axis == SDL_GAMEPAD_AXIS_RIGHT_TRIGGER)
        return 100 + int(axis);
    return -1;
}

// Names between " + ", spaces around them ignored and empty ones skipped;
// one unknown name empties the whole binding.
std::vector<int> parseBinding(const std::string& text, bool pad)
{
    std::vector<int> codes;
    // For "a + b" the first cut is 1 and from moves to 4, past the separator; the second search
    // finds none, so cut becomes the size 5 and from moves to 8, which ends the loop.
    for (size_t from = 0; from <= text.size();) {
        const size_t cut = std::min(text.find(" + ", from), text.size());
        const size_t first = text.find_first_not_of(' ', from);
        const size_t last = text.find_last_not_of(' ', cut - 1);
        const bool empty = first >= cut || cut == from;
        const std::string name = empty ? std::string() : text.substr(first, last - first + 1);
        from = cut + 3;
        if (empty)
            continue;
        const int code = codeOf(name, pad);
        if (code < 0)
            return {};
        if (std::find(codes.begin(), codes.end(), code) == codes.end())
            codes.push_back(code);
    }
    return codes;
}

// A binding that gave no codes is parsed again every time.
const std::vector<int>& combo(int action, int kind)
{
    // Comparing the text here means that whoever edits the settings has no cache to reset. The
    // reference points into s_parsed, and a later call for the same binding may replace its
    // contents.
    Parsed& parsed = s_parsed[action][kind];
    const std::string& text = bindingText(action, kind);
    if (text != parsed.text || (!parsed.text.empty() && parsed.codes.empty())) {
        parsed.text = text;
        parsed.codes = parseBinding(text, kind == kPad);
    }
    return parsed.codes;
}

bool contains(const std::vector<int>& list, int code) { return std::find(list.begin(), list.end(), code) != list.end(); }

// True for empty codes, so tick() checks that a binding has codes before it asks.
bool containsAll(const std::vector<int>& list, const std::vector<int>& codes)
{
    return std::all_of(codes.begin(), codes.end(), [&](int c) { return contains(list, c); });
}

// Keys held, per keyboard source, as the router's key events tell them; the
// layer is there from the first retrace on.
std::map<u64, std::bitset<512>> s_keys;
u64 s_layer = 0;

// Returning false passes the event on to the layers below. Held keys are kept apart by source so
// that a cancelled or changed keyboard drops its own keys and leaves those of another one;
// otherwise a key whose release does not arrive would stay held.
bool watchKeys(const lumen::input::InputEvent& event, void*)
{
    using lumen::input::InputEvent;
    if (event.source.kind != lumen::input::InputSource::Kind::Keyboard)
        return false;
    if (const auto* key = event.data.get_if<InputEvent::KeyChanged>()) {
        if (key->scancode < 512)
            s_keys[event.source.id][key->scancode] = key->down;
    } else if (event.data.holds<InputEvent::Cancelled>() || event.data.holds<InputEvent::SourceChanged>()) {
        s_keys.erase(event.source.id);
    }
    return false;
}

void watchInput()
{
    if (s_layer)
        return;
    lumen::input::LayerDescriptor layer;
    layer.name = "hotkeys";
    layer.priority = std::numeric_limits<s32>::max();
    layer.on_event = watchKeys;
    s_layer = lumen::input::register_layer(layer);
}

// Joins the inputs of the connected gamepads, so a combination may be spread over two of them. A
// button held on both is listed twice until the sort and unique; the ascending order also decides
// the order in which inputs pressed in one step are captured.
std::vector<int> heldPad()
{
    using lumen::input::InputSource;
    std::vector<int> held;
    for (const InputSource& source : lumen::input::sources()) {
        if (source.kind != InputSource::Kind::Gamepad)
            continue;
        for (int b = 0; b < SDL_GAMEPAD_BUTTON_COUNT; ++b)
            if (lumen::input::raw_button_pressed(source.id, SDL_GamepadButton(b)))
                held.push_back(b);
        if (lumen::input::raw_axis(source.id, SDL_GAMEPAD_AXIS_LEFT_TRIGGER) > kTriggerDown)
            held.push_back(kLeftTrigger);
        if (lumen::input::raw_axis(source.id, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER) > kTriggerDown)
            held.push_back(kRightTrigger);
    }
    std::sort(held.begin(), held.end());
    held.erase(std::unique(held.begin(), held.end()), held.end());
    return held;
}

std::vector<int> heldKeys()
{
    std::bitset<512> down;
    for (const auto& [source, keys] : s_keys)
        down |= keys;
    std::vector<int> held;
    for (int code = 1; code < 512; ++code)
        if (down[size_t(code)])
            held.push_back(code);
    return held;
}

// Rebuilds the modifiers when the multi-input controller bindings or the port's bindings changed.
// With save state on "back + rightshoulder" and the other actions on single inputs, the key is
// that text and six semicolons; the semicolons keep a binding that moves to another action from
// giving the same key.
void updateModifiers()
{
    std::string key;
    for (int a = 0; a < kActions; ++a) {
        if (combo(a, kPad).size() >= 2)
            key += bindingText(a, kPad);
        key += ";";
    }
    const void* bindings = s_bindingsIdentity();
    if (s_modifiersKnown && key == s_modifierKey && bindings == s_bindingsSeen)
        return;
    s_modifiersKnown = true;
    s_modifierKey = key;
    s_bindingsSeen = bindings;
    const std::vector<int> gameInputs = s_gameInputs();
    s_modifiers.clear();
    for (int a = 0; a < kActions; ++a) {
        const std::vector<int>& codes = combo(a, kPad);
        if (codes.size() < 2)
            continue;
        // Inputs that drive a game control are left out, since holding them would otherwise mute
        // the game in normal play. For back + rightshoulder (4 and 10), with 10 driving a control
        // and 4 not, the modifier is 4.
        for (int code : codes)
            if (!contains(gameInputs, code) && !contains(s_modifiers, code))
                s_modifiers.push_back(code);
    }
    std::string names;
    for (int code : s_modifiers)
        names += " " + itemName(code, true);
    logf("hotkey", "modifiers (the game's buttons are muted while held):%s", names.empty() ? " none" : names.c_str());
}

void toast(const char* format, int number, const std::string& text = {})
{
    char line[96];
    std::snprintf(line, sizeof line, format, number, text.c_str());
    host().toast(line, kToastSeconds);
}

void changeSlot(int slot)
{
    settings::get().state_slot = slot;
    settings::save();
    const std::string info = state::slotInfo(slot);
    toast("SLOT %d  %s", slot, info.empty() ? "(EMPTY)" : info);
}

// A longer complete combination of the same kind that holds every code of
// this one fires instead of it.
bool outdone(int action, int kind, const bool (&complete)[kActions][2])
{
    // Equal sizes do not outdo each other, so two actions with the same binding both fire. With
    // back on one action and back + rightshoulder on another, the short one gives way when both
    // become complete in the same tick; back pressed earlier on its own has already fired.
    const std::vector<int>& mine = combo(action, kind);
    for (int other = 0; other < kActions; ++other) {
        const std::vector<int>& theirs = combo(other, kind);
        if (other != action && complete[other][kind] && theirs.size() > mine.size() && containsAll(theirs, mine))
            return true;
    }
    return false;
}

// The self-test switches of automated runs.
struct PadStep {
    double at;
    int button;
    bool down;
    const char* name;
};
// The times are seconds after padAt and have to ascend, because the loop in selfTests() stops at
// the first step not yet due. The buttons are SDL gamepad codes.
constexpr PadStep kPadSteps[] = {
    {2.0, 4, true, "back down"},        {2.3, 10, true, "rb down"},        {2.6, 10, false, "rb up"},
    {2.8, 4, false, "back up"},         {7.0, 4, true, "back down"},       {7.3, 9, true, "lb down"},
    {7.6, 9, false, "lb up"},           {7.8, 4, false, "back up"},        {10.0, 4, true, "back down"},
    {10.3, 14, true, "right down"},     {10.6, 14, false, "right up"},     {10.8, 4, false, "back up"},
    {13.0, 4, true, "back alone down"}, {13.2, 4, false, "back alone up"}, {16.0, 4, true, "back alone down"},
    {16.2, 4, false, "back alone up"},
};

struct SelfTest {
    bool started = false;
    u64 firstTick = 0;
    double textureAt = -1;
    double padAt = -1;
    bool bind = false;
    SDL_Gamepad* pad = nullptr;
    size_t step = 0;
};
SelfTest s_test;

double secondsSince(u64 tick) { return double(tbNow() - tick) / double(kTicksPerSecond); }

double secondsSetting(const char* name)
{
    const char* text = std::getenv(name);
    // Unset or empty gives -1, which is off; text that is no number gives 0 and so starts the test
    // at once.
    return text && *text ? std::strtod(text, nullptr) : -1;
}

bool attachTestPad()
{
    if (s_test.pad)
        return true;
    if (!SDL_WasInit(SDL_INIT_GAMEPAD))
        SDL_InitSubSystem(SDL_INIT_GAMEPAD);
    SDL_VirtualJoystickDesc desc;
    SDL_INIT_INTERFACE(&desc);
    desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
    desc.naxes = 6;
    desc.nbuttons = 26;
    desc.name = "Quellbrook Recomp hotkey test pad";
    const SDL_JoystickID id = SDL_AttachVirtualJoystick(&desc);
    s_test.pad = id ? SDL_OpenGamepad(id) : nullptr;
    logf("hotkey", "test: virtual gamepad %s", s_test.pad ? "attached" : SDL_GetError());
    return s_test.pad != nullptr;
}

void setTestButton(int button, bool down)
{
    SDL_SetJoystickVirtualButton(SDL_GetGamepadJoystick(s_test.pad), button, down);
}

void bindTestStep(double t)
{
    SDL_Joystick* joystick = SDL_GetGamepadJoystick(s_test.pad);
    constexpr double kStages[] = {1.0, 1.2, 2.5, 2.8, 3.2, 3.4, 4.0};
    if (s_test.step >= std::size(kStages) || t < kStages[s_test.step])
        return;
    // One stage is run per call, so after a delay the stages follow tick by tick in order; a press
    // and its release then still fall into separate ticks.
    switch (s_test.step++) {
    case 0: setTestButton(0, true); break;
    case 1: setTestButton(0, false); break;
    case 2:
        logf("hotkey", "test: capturing %d (action %d)", int(s_cap.capturing), s_cap.action);
        setTestButton(4, true);
        break;
    case 3: SDL_SetJoystickVirtualAxis(joystick, 4, 32767); break;
    case 4: SDL_SetJoystickVirtualAxis(joystick, 4, 0); break;
    case 5: setTestButton(4, false); break;
    case 6:
        logf("hotkey", "test: capturing %d, save state is now '%s' (%s), menu open %d", int(s_cap.capturing),
             bindingText(SaveState, kPad).c_str(), label(SaveState, true).c_str(), int(host().menuOpen()));
        break;
    }
}

void selfTests()
{
    if (!s_test.started) {
        s_test.started = true;
        s_test.firstTick = tbNow();
        s_test.textureAt = secondsSetting("QX_TEXTURE_TOGGLE_TEST");
        s_test.padAt = secondsSetting("QX_HOTKEY_TEST");
        s_test.bind = envFlag("QX_HOTKEY_TEST_BIND");
    }
    const double t = secondsSince(s_test.firstTick);
    if (s_test.textureAt >= 0 && t >= s_test.textureAt) {
        s_test.textureAt = -1;
        logf("hotkey", "texture toggle test");
        host().toast(host().toggleTexturesShown(), kToastSeconds);
    }
    if (s_test.padAt < 0 || t < s_test.padAt || !attachTestPad())
        return;
    const double since = t - s_test.padAt;
    if (s_test.bind) {
        bindTestStep(since);
        return;
    }
    for (; s_test.step < std::size(kPadSteps) && kPadSteps[s_test.step].at <= since; ++s_test.step) {
        const PadStep& step = kPadSteps[s_test.step];
        setTestButton(step.button, step.down);
        logf("hotkey", "test: %s (menu %d, game muted %d, port 1 buttons %04X)", step.name, int(host().menuOpen()),
             int(s_mute), padState(0).buttons);
    }
}

}  // namespace

// A null function restores its default. The modifiers follow at the next tick() if the new
// identity differs from the one seen last or a multi-input binding changed.
void setPortBindings(const void* (*identity)(), std::vector<int> (*gameInputs)())
{
    s_bindingsIdentity = identity ? identity : noBindings;
    s_gameInputs = gameInputs ? gameInputs : noGameInputs;
}

void setInputLabel(std::string (*labelFn)(int code, bool pad)) { s_label = labelFn ? labelFn : itemName; }

void tick()
{
    watchInput();
    selfTests();
    updateModifiers();
    std::vector<int> held[2];
    // While quiet the held lists stay empty: no combination is complete, s_was is cleared and
    // muting ends, so presses meant for the menu or a capture fire no action.
    const bool quiet = host().menuOpen() || s_cap.capturing || (automated() && !envFlag("QX_HOTKEY_TEST"));
    if (!quiet) {
        held[kPad] = heldPad();
        held[kKeys] = heldKeys();
    }
    // The whole table is filled before anything fires, because outdone() looks at the other
    // actions.
    bool complete[kActions][2];
    for (int a = 0; a < kActions; ++a)
        for (int k : {kPad, kKeys})
            complete[a][k] = !combo(a, k).empty() && containsAll(held[k], combo(a, k));
    for (int k : {kPad, kKeys}) {
        for (int a = 0; a < kActions; ++a) {
            if (!complete[a][k] || s_was[a][k] || outdone(a, k, complete))
                continue;
            logf("hotkey", "%s: %s", label(a, k == kPad).c_str(), kLogNames[a]);
            if (k == kPad)
                s_mutedUntilUp = combo(a, k);
            run(a);
        }
    }
    // Outdone combinations are stored as complete too; releasing the extra input of a longer one
    // therefore does not fire the shorter one that is still held.
    std::copy(&complete[0][0], &complete[0][0] + kActions * 2, &s_was[0][0]);
    const auto held1 = [&](int code) { return contains(held[kPad], code); };
    // If rightshoulder drives a game control and back does not, letting go of back first ends the
    // modifier's mute, but the game stays muted until rightshoulder is up too.
    if (!s_mutedUntilUp.empty() && std::none_of(s_mutedUntilUp.begin(), s_mutedUntilUp.end(), held1))
        s_mutedUntilUp.clear();
    s_mute = !s_mutedUntilUp.empty() || std::any_of(s_modifiers.begin(), s_modifiers.end(), held1);
}

bool muteGame() { return s_mute; }

void run(int action)
{
    const int slot = settings::get().state_slot;
    switch (action) {
    case SaveState: state::request(state::Op::Save, slot); break;
    case LoadState: state::request(state::Op::Load, slot); break;
    // Slots run from 1 to 8 and wrap: next turns 8 into 8 % 8 + 1 = 1, previous turns 1 into 7 % 8
    // + 1 = 8 and 5 into 11 % 8 + 1 = 4.
    case NextSlot: changeSlot(slot % 8 + 1); break;
    case PreviousSlot: changeSlot((slot + 6) % 8 + 1); break;
    case ToggleTextures: host().toast(host().toggleTexturesShown(), kToastSeconds); break;
    case LogMarker: {
        const std::string game = host().gameStateText();
        // The counter goes up in this call, so the toast after it shows the number that was
        // logged.
        logf("marker", "marker %d (the player pressed the marker hotkey)%s%s", ++s_markers, game.empty() ? "" : "; ",
             game.c_str());
        toast("MARKER %d IN THE LOG", s_markers);
        break;
    }
    default: break;
    }
}

std::string label(int action, bool pad)
{
    if (action < 0 || action >= kActions)
        return "-";
    const std::vector<int>& codes = combo(action, pad ? kPad : kKeys);
    if (codes.empty())
        return "-";
    std::string text;
    for (int code : codes)
        text += (text.empty() ? "" : " + ") + s_label(code, pad);
    return text;
}

// The action has to be a valid one, since captureTick() uses it as an index without a check.
// Starting again during a capture drops what was collected.
void captureStart(int action, bool pad)
{
    s_cap = {};
    s_cap.capturing = true;
    s_cap.action = action;
    s_cap.pad = pad;
    s_cap.start = tbNow();
}

bool capturing() { return s_cap.capturing; }

int captureAction() { return s_cap.action; }

void captureCancel() { s_cap = {}; }

void captureTick()
{
    if (!s_cap.capturing)
        return;
    watchInput();
    std::vector<int> held = s_cap.pad ? heldPad() : heldKeys();
    if (!s_cap.pad) {
        // Escape cancels and F1 is taken out, so neither can be bound by a keyboard capture. A
        // controller capture does not look at the keyboard.
        if (contains(held, kEscape)) {
            captureCancel();
            return;
        }
        std::erase(held, kMenuKey);
    }
    if (tbNow() - s_cap.start > kCaptureTimeout) {
        captureCancel();
        return;
    }
    if (!s_cap.armed) {
        s_cap.armed = held.empty();  // the press that started the capture is not taken
        return;
    }
    // With {4} held, then {4, 10}, then {4}, code 10 is missing on the third step and the binding
    // becomes "back + rightshoulder". A fifth input is not taken, yet its release ends the capture
    // too.
    const bool released = std::any_of(s_cap.held.begin(), s_cap.held.end(), [&](int c) { return !contains(held, c); });
    if (released && !s_cap.codes.empty()) {
        std::string text;
        for (int code : s_cap.codes)
            text += (text.empty() ? "" : " + ") + itemName(code, s_cap.pad);
        bindingText(s_cap.action, s_cap.pad ? kPad : kKeys) = text;
        settings::save();
        logf("hotkey", "%s bound to %s", s_cap.pad ? "controller" : "keyboard", text.c_str());
        captureCancel();
        return;
    }
    for (int code : held)
        if (!contains(s_cap.codes, code) && s_cap.codes.size() < kMaxCaptured)
            s_cap.codes.push_back(code);
    s_cap.held = held;
}

// Empty text gives no codes, and tick() does not count a binding without codes as complete, so the
// action stops firing for this kind of input.
void clear(int action, bool pad)
{
    if (action < 0 || action >= kActions)
        return;
    bindingText(action, pad ? kPad : kKeys).clear();
    settings::save();
}

void resetDefaults(bool pad)
{
    for (int a = 0; a < kActions; ++a)
        bindingText(a, pad ? kPad : kKeys) = settings::hotkeyDefault(a, pad);
    settings::save();
}

}  // namespace rt::hotkeys
