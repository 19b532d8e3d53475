// Default lists, conflict groups and rebinding with either policy.
#include "lumen/pad/rebind.h"

#include <SDL3/SDL_scancode.h>

#include "lumen/pad/controls.h"
#include "tests/lumen/pad/pad_fixture.h"

namespace lumen::pad::test {
namespace {

using Rebind = PadTest;

// The expected strings below show scancodes as numbers: A, B and C are 4, 5 and 6, J is 13 and K
// is 14.
constexpr s32 kKeyA = SDL_SCANCODE_A, kKeyB = SDL_SCANCODE_B, kKeyC = SDL_SCANCODE_C;
constexpr s32 kKeyJ = SDL_SCANCODE_J, kKeyK = SDL_SCANCODE_K, kKeyM = SDL_SCANCODE_M;

u64 a()
{
    return controls()[kA];
}
u64 b()
{
    return controls()[kB];
}

TEST_F(Rebind, DefaultsMergeControlByControl)
{
    set_default_keyboard_bindings(0, {bind(key(kKeyB), a()), bind(key(kKeyC), b())});
    // Only A is named here, so B keeps its key. The old entry of A is taken out and the new one
    // added at the end, which is why B now comes first.
    set_default_keyboard_bindings(0, {bind(key(kKeyA), a())});
    EXPECT_EQ(describe(detail::g_store.keyboardDefaults[0]), (std::vector<std::string>{"b k6", "a k4"}));

    // What does not belong on a keyboard is dropped, and removes nothing.
    u64 before = generation();
    // A gamepad button, a scancode past the range and mouse button 0 are all filtered out before
    // the list decides which controls to replace. Otherwise A and B would lose their defaults and
    // get nothing in return.
    set_default_keyboard_bindings(0, {bind(button(0), a()), bind(key(512), b()),
                                      bind(PhysicalInput{0, PhysicalInput::MouseButton{0}}, b())});
    EXPECT_EQ(describe(detail::g_store.keyboardDefaults[0]), (std::vector<std::string>{"b k6", "a k4"}));
    // The call counts as a change even though nothing in its list was usable. Only a port that
    // does not exist, as below, leaves the counter alone.
    EXPECT_EQ(generation(), before + 1);
    before = generation();
    set_default_keyboard_bindings(4, {bind(key(kKeyJ), a())});
    EXPECT_EQ(generation(), before);
    EXPECT_TRUE(detail::g_store.keyboardDefaults[3].empty());

    // Filtering works per binding, not per control: A loses the key but keeps button 1, and B
    // loses axis 6 but keeps axis 5.
    set_default_controller_bindings({bind(key(kKeyA), a()), bind(button(1), a()),
                                     bind(axis(6, AxisDirection::Full), b()),
                                     bind(axis(5, AxisDirection::Negative), b())});
    EXPECT_EQ(describe(detail::g_store.controllerDefaults), (std::vector<std::string>{"a b1", "b a5-"}));
    // They replace the built-in defaults of the controls they name.
    VirtualPad& pad = connect();
    EXPECT_EQ(describe(bindings_for_control(controller(pad), a())), std::vector<std::string>{"a b1"});
    EXPECT_EQ(describe(bindings_for_control(controller(pad), controls()[kX])), std::vector<std::string>{"x b2"});
}

TEST_F(Rebind, UnbindOthersTakesTheInputAway)
{
    set_default_keyboard_bindings(0, {bind(key(kKeyK), b()), bind(key(kKeyJ), b()), bind(key(kKeyC), a())});
    const u64 before = generation();
    EXPECT_TRUE(rebind(keyboard(0), a(), key(kKeyK), ConflictPolicy::UnbindOthers));
    // One raise is for taking K away from B, the other for giving it to A. B had only defaults, so
    // what remains of them, J, is written as an override.
    EXPECT_EQ(generation(), before + 2);

    const auto& overrides = detail::g_store.keyboards[0].bindings;
    EXPECT_EQ(describe(overrides.at("lumen.pad.b")), std::vector<std::string>{"b k13"});
    ASSERT_EQ(overrides.at("lumen.pad.a").size(), 1u);
    const Binding& stored = overrides.at("lumen.pad.a").front();
    EXPECT_EQ(describe(stored), "a k14");
    EXPECT_EQ(stored.deadZone, 0.f);
    EXPECT_EQ(stored.scale, 1.f);
    EXPECT_EQ(stored.threshold, 0.5f);
    EXPECT_TRUE(stored.held.empty());

    // An unknown policy value takes nothing away, so J ends up on both controls. For A itself the
    // new input still replaces K and is not added to it.
    EXPECT_TRUE(rebind(keyboard(0), a(), key(kKeyJ), ConflictPolicy(5)));  // keeps the others
    EXPECT_EQ(describe(bindings_for_control(keyboard(0), b())), std::vector<std::string>{"b k13"});
    EXPECT_EQ(describe(bindings_for_control(keyboard(0), a())), std::vector<std::string>{"a k13"});

    Binding chord = bind(key(kKeyM));
    chord.held = {binding::HeldInput{key(SDL_SCANCODE_LSHIFT)}};
    chord.threshold = 0.75f;
    // Passing a whole binding keeps its threshold and held inputs, while passing a bare input, as
    // above, stores the standard values.
    EXPECT_TRUE(rebind(keyboard(0), a(), chord, ConflictPolicy::UnbindOthers));
    EXPECT_EQ(overrides.at("lumen.pad.a").front().threshold, 0.75f);
    EXPECT_EQ(overrides.at("lumen.pad.a").front().held.size(), 1u);
}

TEST_F(Rebind, OnlyTheSameGroupConflicts)
{
    const u64 action = binding::register_control({"test.rebind.action", binding::ControlKind::Digital, ""});
    // The two names have different prefixes but the same label in the third field, and that puts
    // them in one group. The pad controls and the action above are kept apart without a label.
    const u64 menu = binding::register_control({"menu.open", binding::ControlKind::Digital, "shared"});
    const u64 hotkey = binding::register_control({"hotkey.open", binding::ControlKind::Digital, "shared"});
    set_default_keyboard_bindings(0, {bind(key(kKeyK), action), bind(key(kKeyK), b()), bind(key(kKeyM), menu),
                                      bind(key(kKeyM), a())});

    EXPECT_EQ(find_conflicts(keyboard(0), a(), key(kKeyK)), std::vector<u64>{b()});
    EXPECT_EQ(find_conflicts(keyboard(0), hotkey, key(kKeyM)), std::vector<u64>{menu});
    // A is itself bound to M here and is not reported, so a control never conflicts with itself.
    EXPECT_EQ(find_conflicts(keyboard(0), a(), key(kKeyM)), std::vector<u64>{});  // menu's label is its group
    EXPECT_TRUE(rebind(keyboard(0), a(), key(kKeyK), ConflictPolicy::UnbindOthers));
    EXPECT_EQ(bindings_for_control(keyboard(0), action).size(), 1u);

    // An unknown control or profile gives an empty list, so no conflicts does not mean that a
    // rebind will succeed. Its return value tells.
    EXPECT_TRUE(find_conflicts(keyboard(0), 999999, key(kKeyK)).empty());
    EXPECT_TRUE(find_conflicts(keyboard(4), a(), key(kKeyK)).empty());
    EXPECT_FALSE(rebind(keyboard(0), 999999, key(kKeyK), ConflictPolicy::UnbindOthers));
    EXPECT_FALSE(rebind(keyboard(4), a(), key(kKeyK), ConflictPolicy::UnbindOthers));
}

TEST_F(Rebind, ControllerAxesAndTheTriggerPairs)
{
    VirtualPad& pad = connect();
    const ProfileTarget pc = controller(pad);
    const u64 l = controls()[kL], triggerL = controls()[kTriggerL];
    const PhysicalInput leftTrigger = axis(4, AxisDirection::Positive);

    // The digital button and its analog trigger may share their input.
    ASSERT_TRUE(set_binding(pc, l, {bind(leftTrigger)}));
    EXPECT_TRUE(find_conflicts(pc, triggerL, leftTrigger).empty());
    EXPECT_TRUE(rebind(pc, triggerL, leftTrigger, ConflictPolicy::UnbindOthers));
    // Tried in both directions, since either control of the pair could take the input from the
    // other.
    EXPECT_TRUE(rebind(pc, l, leftTrigger, ConflictPolicy::UnbindOthers));
    EXPECT_EQ(describe(bindings_for_control(pc, l)), std::vector<std::string>{"l a4+"});
    EXPECT_EQ(describe(bindings_for_control(pc, triggerL)), std::vector<std::string>{"trigger_l a4+"});
    // But not with the other side.
    EXPECT_EQ(find_conflicts(pc, controls()[kR], leftTrigger), (std::vector<u64>{l, triggerL}));

    // A whole axis is both of its halves.
    EXPECT_EQ(find_conflicts(pc, a(), axis(0, AxisDirection::Full)), std::vector<u64>{controls()[kLeftX]});
    EXPECT_EQ(find_conflicts(pc, a(), axis(0, AxisDirection::Negative)), std::vector<u64>{controls()[kLeftX]});
    // Claiming the whole axis leaves left_x with no binding at all.
    EXPECT_TRUE(rebind(pc, a(), axis(0, AxisDirection::Full), ConflictPolicy::UnbindOthers));
    EXPECT_TRUE(bindings_for_control(pc, controls()[kLeftX]).empty());

    // A keyboard input does not suit a controller and changes nothing.
    const u64 before = generation();
    // The input is checked before conflicts are removed, so a refused rebind cannot unbind another
    // control on the way.
    EXPECT_FALSE(rebind(pc, b(), key(kKeyK), ConflictPolicy::UnbindOthers));
    EXPECT_EQ(generation(), before);
    EXPECT_EQ(describe(bindings_for_control(pc, b())), std::vector<std::string>{"b b1"});
}

}  // namespace
}  // namespace lumen::pad::test
