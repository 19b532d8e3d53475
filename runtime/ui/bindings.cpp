// The controller rows, the hotkey rows and the capture of a new binding.
#include "runtime/ui/bindings.h"

#include <SDL3/SDL_gamepad.h>
#include <imgui.h>

#include "lumen/input/binding_capture.h"
#include "lumen/input/input_label.h"
#include "lumen/input/sources.h"
#include "lumen/pad/controls.h"
#include "lumen/pad/port_assignment.h"
#include "lumen/pad/profiles_file.h"
#include "lumen/pad/rebind.h"
#include "runtime/events.h"
#include "runtime/input/settings.h"
#include "runtime/services/hotkeys.h"
#include "runtime/ui/look.h"
#include "runtime/ui/menu_links.h"
#include "runtime/ui/menu_state.h"
#include "runtime/ui/widgets.h"

namespace rt::gfx {
namespace {

using lumen::binding::AxisDirection;
using lumen::binding::Binding;
using lumen::binding::PhysicalInput;
using lumen::pad::ProfileTarget;

// A quarter second, so that the press that ends a capture does not also act
// on the menu.
constexpr u64 kNavPause = 10125000;
// captureInput compares these key and button numbers with the input it gets; they end a capture
// and so cannot be bound.
constexpr int kEscape = 41;
constexpr int kF1 = 58;
constexpr int kGamepadBack = 4;
constexpr int kLeftTriggerAxis = 4;
constexpr int kRightTriggerAxis = 5;
// Used by commitRow for a trigger when the target has no profile to take the value from.
constexpr float kDefaultTriggerThreshold = 0.950682f;

// The position in this list is the action number passed to the hotkeys functions, so the order
// must match theirs.
constexpr const char* kHotkeyNames[] = {
    "Save state", "Load state", "Next slot", "Previous slot", "Texture packs on / off", "Log marker",
};

struct KeyboardListing {
    const char* label;
    const char* layoutA;
    const char* layoutB;
};
// Fixed text that is not read from the bindings, so a change to a keyboard layout has to be
// repeated here.
constexpr KeyboardListing kKeyboardRows[] = {
    {"Move / walk", "W A S D / LEFT SHIFT + W A S D", "W A S D / LEFT SHIFT + W A S D"},
    {"Crawl (a roll while running)", "SPACE", "SPACE"},
    {"Punch", "H", "F"},
    {"Action", "E", "E"},
    {"Weapon (hold to aim, let go to fire)", "U", "LEFT CLICK"},
    {"First person view (hold)", "F", "WHEEL CLICK / C"},
    {"Look around in first person", "MOUSE", "MOUSE"},
    {"Items: switch / window (hold)", "1 / 9", "Q"},
    {"Weapons: switch / window (hold)", "2 / 0", "R"},
    {"Corner view", "I J K L", "I J K L"},
    {"Pause", "TAB", "2"},
    {"Radio", "ESC", "1 / TAB"},
    {"Menus: confirm / cancel", "H, ENTER / SPACE, BACKSPACE", "H, ENTER / SPACE, BACKSPACE"},
};

// Rows store positions in the control table, while the profile functions want the value found
// there.
u64 control(u32 position)
{
    return lumen::pad::controls()[position];
}

SDL_Gamepad* port1Gamepad()
{
    // Instance 0 means that port 1 has no connected controller; callers then get null.
    const u32 instance = lumen::input::gamepad_for_source(lumen::pad::port_controller(0));
    return instance ? SDL_GetGamepadFromID(instance) : nullptr;
}

// The names of the face buttons in the help texts.
struct FaceNames {
    std::string a, x, rb, back;
};

FaceNames faceNames()
{
    const bool ps = menuLinks().isPlayStation(s_padType);
    // A PlayStation pad starts from Cross, Square and R1, and its type then sets the last name: a
    // PS5 pad shows "Create", a type not listed below keeps "Back".
    FaceNames n{ps ? "Cross" : "A", ps ? "Square" : "X", ps ? "R1" : "RB", "Back"};
    if (s_padType == SDL_GAMEPAD_TYPE_PS5)
        n.back = "Create";
    else if (s_padType == SDL_GAMEPAD_TYPE_PS4)
        n.back = "Share";
    else if (s_padType == SDL_GAMEPAD_TYPE_PS3)
        n.back = "Select";
    return n;
}

// The activating key or button, and Enter, keypad Enter and Space, all up.
bool activateReleased()
{
    // A capture that began with the key still down could take the press that opened it, so
    // captureSteps waits for this.
    return !s_navKey[kNavActivate].held && !ImGui::IsKeyDown(ImGuiKey_Enter) &&
           !ImGui::IsKeyDown(ImGuiKey_KeypadEnter) && !ImGui::IsKeyDown(ImGuiKey_Space);
}

void endCapture()
{
    s_captureRow = -1;
    s_captureCancel = false;
    s_captured = false;
    // Holds back the menu until this tick, whether the capture was stored or cancelled.
    s_navBackTb = tbNow() + kNavPause;
}

bool rightClicked()
{
    // Refers to the last ImGui item drawn, so it must follow its row before anything else is
    // drawn.
    return ImGui::IsItemClicked(ImGuiMouseButton_Right);
}

void hotkeyRows()
{
    const FaceNames n = faceNames();
    const std::string help =
        s_padDevice ? "Press " + n.a + " (or click), then hold the buttons together - " + n.back + " + " + n.rb +
                          " - and let go. " + n.x + " or a right-click clears it."
                    : "Press Enter (or click), then hold the keys together and let go. Delete or a right-click "
                      "clears it. Esc cancels.";
    // Taken once for the whole list: rows are still drawn during a capture or the pause after it,
    // but ignore input. A zero s_navBackTb means no pause was set.
    const bool ready = !captureBusy() && (s_navBackTb == 0 || tbNow() >= s_navBackTb);
    for (int action = 0; action < int(std::size(kHotkeyNames)); ++action) {
        const bool capturing = hotkeys::captureAction() == action;
        // The prompt appears at once, while the row is still pending and its activating key is
        // down; the lit colour waits for the real capture.
        const bool waiting = capturing || s_pendingHotkey == action;
        const std::string text = waiting ? "HOLD, THEN LET GO..." : hotkeys::label(action, s_padDevice);
        // Starting at 100 keeps these IDs apart from the controller rows, which use their index, 0
        // to 19.
        ImGui::PushID(100 + action);
        const int index = s_row;
        const bool activated = buttonRow(kHotkeyNames[action], text.c_str(), help.c_str(), capturing ? kLit : kText);
        const bool cleared = rightClicked() || (s_rowSel[s_section] == index && s_in.clear);
        ImGui::PopID();
        if (!ready)
            continue;
        // Only noted here; captureSteps starts the capture after the key is released.
        if (activated)
            s_pendingHotkey = action;
        else if (cleared)
            hotkeys::clear(action, s_padDevice);
    }
}

void controllerRows()
{
    const FaceNames n = faceNames();
    const std::string help = "Press " + n.a + " / Enter (or click), then the new key or button. " + n.x +
                             " / Delete or a right-click clears it. " + n.back + " / Esc cancels.";
    heading("GAMECUBE CONTROLLER");
    const std::vector<ControlRow>& rows = controlRows();
    for (int i = 0; i < int(rows.size()); ++i) {
        const bool capturing = s_captureRow == i;
        const bool waiting = capturing || s_pendingCapture == i;
        const std::string text = waiting ? "PRESS A KEY OR BUTTON..." : bindingText(rows[i]);
        ImGui::PushID(i);
        const int index = s_row;
        const bool activated = buttonRow(rows[i].label, text.c_str(), help.c_str(), capturing ? kLit : kText);
        const bool cleared = rightClicked() || (s_rowSel[s_section] == index && s_in.clear);
        ImGui::PopID();
        // Asked again for each row, so once one row is activated the rows after it ignore input in
        // the same frame.
        if (captureBusy())
            continue;
        if (activated)
            s_pendingCapture = i;
        else if (cleared)
            clearRow(rows[i]);
    }
}

void keyboardListing(int layout)
{
    heading(layout == 1 ? "KEYBOARD: LAYOUT A" : "KEYBOARD AND MOUSE: LAYOUT B");
    for (const KeyboardListing& row : kKeyboardRows) {
        const bool focused = rowBegin(row.label,
                                      "Vantorr 2's Corvane Collection layout (Keyboard layout above). Choose "
                                      "GameCube keys there to bind keys yourself.");
        ImGui::AlignTextToFramePadding();
        ImGui::PushStyleColor(ImGuiCol_Text, focused ? kLit : kText);
        ImGui::TextUnformatted(layout == 1 ? row.layoutA : row.layoutB);
        ImGui::PopStyleColor();
    }
}

}  // namespace

const std::vector<ControlRow>& controlRows()
{
    using namespace lumen::pad;
    // Each row holds its label, control, analog partner (0 for none) and direction. A stick axis
    // is one control shared by two rows with opposite directions. s_captureRow is an index into
    // this list.
    static const std::vector<ControlRow> s_rows = {
        {"A", kA, 0, 0},
        {"B", kB, 0, 0},
        {"X", kX, 0, 0},
        {"Y", kY, 0, 0},
        {"Z", kZ, 0, 0},
        {"START", kStart, 0, 0},
        {"L TRIGGER", kL, kTriggerL, 0},
        {"R TRIGGER", kR, kTriggerR, 0},
        {"D-PAD UP", kUp, 0, 0},
        {"D-PAD DOWN", kDown, 0, 0},
        {"D-PAD LEFT", kLeft, 0, 0},
        {"D-PAD RIGHT", kRight, 0, 0},
        {"STICK UP", kLeftY, 0, +1},
        {"STICK DOWN", kLeftY, 0, -1},
        {"STICK LEFT", kLeftX, 0, -1},
        {"STICK RIGHT", kLeftX, 0, +1},
        {"C-STICK UP", kRightY, 0, +1},
        {"C-STICK DOWN", kRightY, 0, -1},
        {"C-STICK LEFT", kRightX, 0, -1},
        {"C-STICK RIGHT", kRightX, 0, +1},
    };
    return s_rows;
}

// The device whose bindings are shown, changed and cleared: the controller in port 1 or the
// keyboard, depending on s_padDevice.
ProfileTarget shownTarget()
{
    if (s_padDevice)
        return {ProfileTarget::Kind::Controller, lumen::pad::port_controller(0)};
    return {ProfileTarget::Kind::Keyboard, 0};
}

int bindingDirection(const Binding& binding)
{
    // Returns 0 for a whole axis, which serves both directions; otherwise the sign of the scale
    // says which half of the control the input drives.
    const auto* axis = binding.input.input.get_if<PhysicalInput::GamepadAxis>();
    if (axis && axis->direction == AxisDirection::Full)
        return 0;
    return binding.scale >= 0 ? 1 : -1;
}

std::string bindingText(const ControlRow& row)
{
    SDL_Gamepad* gamepad = s_padDevice ? port1Gamepad() : nullptr;
    std::string text;
    for (const Binding& b : lumen::pad::bindings_for_control(shownTarget(), control(row.control))) {
        const int d = bindingDirection(b);
        // STICK UP has direction +1, so it lists bindings with +1 and whole axes with 0, and skips
        // those with -1. Rows without a direction list everything.
        if (row.dir != 0 && d != 0 && d != row.dir)
            continue;
        if (!text.empty())
            text += " / ";
        text += lumen::binding::input_label(b.input, gamepad);
    }
    return text.empty() ? "-" : text;
}

void captureInput(const PhysicalInput& input)
{
    const auto* key = input.input.get_if<PhysicalInput::Key>();
    const auto* button = input.input.get_if<PhysicalInput::GamepadButton>();
    const bool mouse = input.input.holds<PhysicalInput::MouseButton>();
    // These inputs cancel on either device, so this test comes before the one for the wrong
    // device.
    if ((key && (key->scancode == kEscape || key->scancode == kF1)) || mouse ||
        (button && button->button == kGamepadBack)) {
        s_captureCancel = true;
        return;
    }
    const bool gamepad = button || input.input.holds<PhysicalInput::GamepadAxis>();
    // An input from the device not being edited is ignored. The flag makes captureSteps ask for
    // another input, and the row keeps waiting.
    if ((key && s_padDevice) || (gamepad && !s_padDevice)) {
        s_captureRearm = true;
        return;
    }
    // Only stored here; captureSteps writes it to the profile on its next call.
    s_capturedInput = input;
    s_captured = true;
}

void startCapture(int row)
{
    s_captureRow = row;
    // Old results are cleared before the request, so captureSteps cannot mistake them for the new
    // answer.
    s_captureCancel = false;
    s_captured = false;
    lumen::binding::capture_next(captureInput);
}

bool captureBusy()
{
    // A pending row counts as busy too, so no second capture can be requested while the first
    // waits for the key to be released.
    return s_captureRow >= 0 || s_pendingCapture >= 0 || s_pendingHotkey >= 0 || hotkeys::capturing();
}

void captureSteps()
{
    // A running capture is handled before a pending one is started, so the rows of a finished
    // capture are settled first.
    if (s_captureRow >= 0) {
        const std::vector<ControlRow>& rows = controlRows();
        if (s_captureRearm) {
            s_captureRearm = false;
            s_captureCancel = false;
            s_captured = false;
            lumen::binding::capture_next(captureInput);
        } else if (s_captured) {
            if (s_captureRow < int(rows.size())) {
                commitRow(rows[s_captureRow], s_capturedInput);
                // commitRow does not save by itself, unlike clearRow.
                lumen::pad::save_profiles();
            }
            endCapture();
        } else if (s_captureCancel) {
            endCapture();
        }
    }
    if (s_pendingCapture >= 0 && activateReleased()) {
        const int row = s_pendingCapture;
        s_pendingCapture = -1;
        startCapture(row);
    }
    // The same wait for release as above, but the hotkeys layer runs this capture, since it
    // collects several buttons held together.
    if (s_pendingHotkey >= 0 && activateReleased()) {
        hotkeys::captureStart(s_pendingHotkey, s_padDevice);
        s_pendingHotkey = -1;
    }
    if (hotkeys::capturing() &&
        (ImGui::IsMouseClicked(ImGuiMouseButton_Left) || ImGui::IsMouseClicked(ImGuiMouseButton_Right)))
        hotkeys::captureCancel();
    hotkeys::captureTick();
    // Compares with the previous call to find the moment a hotkey capture ends, by success or
    // cancel, and then starts the same menu pause as endCapture. The flag must therefore be
    // updated last.
    if (s_hotkeyWasCapturing && !hotkeys::capturing())
        s_navBackTb = tbNow() + kNavPause;
    s_hotkeyWasCapturing = hotkeys::capturing();
}

void commitRow(const ControlRow& row, const PhysicalInput& input)
{
    const ProfileTarget target = shownTarget();
    if (row.dir != 0) {
        // set_binding replaces the control's whole list, so the bindings of the opposite direction
        // are collected first and written back with the new one.
        std::vector<Binding> kept;
        for (Binding b : lumen::pad::bindings_for_control(target, control(row.control))) {
            const int d = bindingDirection(b);
            if (d == row.dir)
                continue;
            if (d == 0) {
                // The whole axis keeps serving the other direction only.
                auto* axis = b.input.input.get_if<PhysicalInput::GamepadAxis>();
                // Binding STICK UP (+1) when the whole axis has scale 1 gives 1 x -1 = -1, so the
                // old binding keeps the negative half with scale -1. An inverted axis of scale -1
                // gives +1 and keeps the positive half.
                axis->direction = b.scale * float(-row.dir) > 0 ? AxisDirection::Positive : AxisDirection::Negative;
                b.scale = float(-row.dir);
            }
            kept.push_back(std::move(b));
        }
        Binding added;
        added.input = input;
        added.deadZone = 0;
        added.scale = float(row.dir);
        added.threshold = 0.5f;
        kept.push_back(std::move(added));
        lumen::pad::set_binding(target, control(row.control), std::move(kept));
        return;
    }

    float threshold = 0.5f;
    const auto* axis = input.input.get_if<PhysicalInput::GamepadAxis>();
    // A trigger bound to a row with an analog partner presses the digital control only beyond the
    // profile's threshold; other inputs use 0.5.
    if (axis && row.analog != 0 && (axis->axis == kLeftTriggerAxis || axis->axis == kRightTriggerAxis)) {
        const lumen::pad::Profile* profile = lumen::pad::profile(target);
        threshold = !profile                       ? kDefaultTriggerThreshold
                    : row.control == lumen::pad::kL ? profile->settings.leftTriggerThreshold
                                                    : profile->settings.rightTriggerThreshold;
    }
    Binding binding;
    binding.input = input;
    binding.deadZone = 0;
    binding.scale = 1;
    binding.threshold = threshold;
    // The input is taken away from other controls first, and the analog partner is added after
    // that with KeepOthers. In the reverse order, UnbindOthers would remove the partner's new
    // binding.
    lumen::pad::rebind(target, control(row.control), binding, lumen::pad::ConflictPolicy::UnbindOthers);
    if (row.analog != 0)
        lumen::pad::rebind(target, control(row.analog), input, lumen::pad::ConflictPolicy::KeepOthers);
}

void clearRow(const ControlRow& row)
{
    const ProfileTarget target = shownTarget();
    if (row.dir != 0) {
        // Both stick directions share one control, so the bindings of the opposite direction are
        // written back and not cleared with this row.
        std::vector<Binding> kept;
        for (Binding& b : lumen::pad::bindings_for_control(target, control(row.control)))
            if (bindingDirection(b) == -row.dir)
                kept.push_back(std::move(b));
        lumen::pad::set_binding(target, control(row.control), std::move(kept));
    } else {
        lumen::pad::set_binding(target, control(row.control), {});
    }
    // L and R fill two controls from one row, so clearing the row has to empty the analog one as
    // well.
    if (row.analog != 0)
        lumen::pad::set_binding(target, control(row.analog), {});
    lumen::pad::save_profiles();
}

void bindingRows()
{
    heading("HOTKEYS");
    hotkeyRows();
    const int layout = settings::get().keyboard_layout;
    // Single controls can be rebound for a controller or for keyboard layout 2; the other layouts
    // are fixed and only listed.
    if (s_padDevice || layout == 2)
        controllerRows();
    else
        keyboardListing(layout);
}

}  // namespace rt::gfx
