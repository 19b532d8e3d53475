// Controller profiles: finding and creating them for live gamepads, settings
// and overrides, the binding sets built from them, and the change counter.
#include "lumen/pad/profiles.h"

#include <SDL3/SDL_scancode.h>

#include <bit>
#include <cmath>
#include <limits>

#include "lumen/input/binding_state.h"
#include "lumen/pad/controls.h"
#include "lumen/pad/port_assignment.h"
#include "lumen/pad/rebind.h"
#include "tests/lumen/pad/pad_fixture.h"

namespace lumen::pad::test {
namespace {

using Profiles = PadTest;

// Lets the port assignment settle, so that what follows changes only what
// the test does.
void settle()
{
    // Called only for its effect, so the returned sum is dropped. Tests call this before reading
    // generation(), otherwise a pending port change could add to the difference they measure.
    detail::profile_generation();
}

TEST(ProfileSettings, Defaults)
{
    const ProfileSettings settings;
    // Comparing bit patterns pins the exact float, so a default that only rounds to the same
    // decimals fails. The dead zones come to about 0.244 and the trigger thresholds to about
    // 0.951, which the event test further down relies on.
    EXPECT_EQ(std::bit_cast<u32>(settings.leftStickDeadZone), 0x3E7A01F4u);
    EXPECT_EQ(std::bit_cast<u32>(settings.rightStickDeadZone), 0x3E7A01F4u);
    EXPECT_EQ(std::bit_cast<u32>(settings.leftTriggerThreshold), 0x3F735FE7u);
    EXPECT_EQ(std::bit_cast<u32>(settings.rightTriggerThreshold), 0x3F735FE7u);
    EXPECT_TRUE(settings.useDeadzones);
    EXPECT_TRUE(settings.emulateTriggers);
    EXPECT_EQ(settings.rumbleIntensityLow, 0.5f);
    EXPECT_EQ(settings.wpadExtension, 1u);
}

TEST_F(Profiles, LookupCreatesOnceAndMovesTheLastUsedFirst)
{
    // Keyboard profiles are fixed slots 0 to 3 in the store, so index 4 has none and index 3
    // returns the address of the slot itself.
    EXPECT_EQ(profile(keyboard(4)), nullptr);
    EXPECT_EQ(profile(keyboard(3)), &detail::g_store.keyboards[3]);
    // A controller target whose source is not a gamepad yields null. Callers therefore have to
    // check the pointer, even though a live gamepad gets a profile on demand.
    EXPECT_EQ(profile({Kind::Controller, input::keyboard_source().id}), nullptr);

    VirtualPad& first = connect({0x1234, 0x0001});
    VirtualPad& second = connect({0x1234, 0x0002});
    settle();
    const u64 before = generation();
    Profile* one = profile(controller(first));
    ASSERT_NE(one, nullptr);
    // The first lookup creates the profile and counts as one change. The repeat below finds it and
    // counts as none, so a lookup can be made often without invalidating anything built from the
    // profiles.
    EXPECT_EQ(generation(), before + 1);
    EXPECT_EQ(one->identity.guid, controller_identity(first.source())->guid);
    EXPECT_EQ(profile(controller(first)), one);
    EXPECT_EQ(generation(), before + 1);

    Profile* two = profile({Kind(7), second.source()});  // any non-zero kind is a controller
    EXPECT_NE(two, one);
    EXPECT_EQ(&detail::g_store.controllers.front(), two);
    // The pointer taken before the second profile was created still matches, so a profile keeps
    // its address when the list grows or is reordered. Code that holds a Profile pointer across
    // lookups depends on this.
    EXPECT_EQ(profile(controller(first)), one);
    EXPECT_EQ(&detail::g_store.controllers.front(), one);
    EXPECT_EQ(detail::g_store.controllers.size(), 2u);
    // The two raises are the two creations. Moving the first profile back to the front is not
    // counted, because the order alone changes no settings or bindings.
    EXPECT_EQ(generation(), before + 2);
}

TEST_F(Profiles, TheFrontmostOfEqualMatchesWins)
{
    VirtualPad& pad = connect();
    ControllerIdentity identity = *controller_identity(pad.source());
    Profile older{identity, {}, {}};
    older.settings.wpadExtension = 0;
    Profile newer = older;
    newer.settings.wpadExtension = 2;
    // Both profiles carry the identity of the live pad, so only their place in the list can
    // decide. The one added first wins, which means converted profiles are appended behind those
    // already there.
    detail::add_legacy_controller(older);
    detail::add_legacy_controller(newer);
    settle();
    const u64 before = generation();
    ASSERT_NE(profile(controller(pad)), nullptr);
    EXPECT_EQ(profile(controller(pad))->settings.wpadExtension, 0u);
    // Unchanged, because an exact match was found and nothing had to be created. The two additions
    // above were counted before this value was read.
    EXPECT_EQ(generation(), before);
}

TEST_F(Profiles, ASecondControllerOfAKnownModelStartsFromItsProfile)
{
    VirtualPad& pad = connect({0x1234, 0x0042});
    Profile model{*controller_identity(pad.source()), {}, {}};
    // With another GUID the stored profile no longer matches this pad exactly, but the vendor and
    // product copied from the live identity still do. That makes it a template and not the pad's
    // own profile.
    model.identity.guid = "00000000000000000000000000000001";
    model.identity.name = "Old";
    model.settings.leftStickDeadZone = 0.1f;
    model.settings.emulateTriggers = false;
    model.bindings["lumen.pad.a"] = {bind(button(3))};
    detail::add_legacy_controller(model);

    const Profile* created = profile(controller(pad));
    ASSERT_NE(created, nullptr);
    // The template stays in the list next to the copy, so the controller it was made for keeps its
    // own profile. The copy takes the GUID and name of the live pad, and the settings and bindings
    // of the template.
    EXPECT_EQ(detail::g_store.controllers.size(), 2u);
    EXPECT_EQ(&detail::g_store.controllers.front(), created);
    EXPECT_EQ(created->identity.guid, controller_identity(pad.source())->guid);
    EXPECT_EQ(created->identity.name, "Test Pad");
    EXPECT_EQ(created->settings.leftStickDeadZone, 0.1f);
    EXPECT_FALSE(created->settings.emulateTriggers);
    // The question mark is printed for a binding without a control. The list was written straight
    // into the map above with none set, and the copy leaves it that way; the map key is what names
    // the control.
    EXPECT_EQ(describe(created->bindings.at("lumen.pad.a")), std::vector<std::string>{"? b3"});
}

TEST_F(Profiles, TriggerEmulationOfANewProfile)
{
    struct Case {
        const char* name;
        u16 vendor, product;
        bool emulate;
    };
    // The third row pairs the product id of the second with an unrelated vendor and still expects
    // no emulation, so the product id decides by itself. Each row has its own vendor and product
    // pair, so no row can inherit settings from a profile made by an earlier one.
    const Case kCases[] = {
        {"an ordinary controller", 0x1234, 0x5678, true},
        {"the NSO GameCube controller", 0x057E, 0x2073, false},
        {"that product id of any vendor", 0x1234, 0x2073, false},
        {"a GameCube adapter port", kAdapterVendor, kAdapterProduct, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        VirtualPad& pad = connect({c.vendor, c.product});
        ASSERT_NE(profile(controller(pad)), nullptr);
        EXPECT_EQ(profile(controller(pad))->settings.emulateTriggers, c.emulate);
        disconnect(pad);
    }
}

TEST_F(Profiles, AGameCubeAdapterPortIsKnownByItsPort)
{
    VirtualPad& pad = connect({kAdapterVendor, kAdapterProduct, "Adapter"});
    ASSERT_TRUE(set_port_controller(2, pad.source()));
    // Read after the pad has been given port 2, since the identity of an adapter pad includes its
    // port. Read earlier, it would not describe the state in which the lookup below runs.
    ControllerIdentity live = *controller_identity(pad.source());
    Profile portZero{live, {}, {}};
    portZero.identity.port = 0u;
    portZero.settings.wpadExtension = 0;
    // Each stored profile misses in one respect: the first has the live GUID but port 0, the
    // second has port 2 but another GUID. An exact match needs both, so a third profile is
    // created. Its extension shows where it came from: 0 would mean the first, 1 the plain
    // defaults, and 2 the profile of the same port.
    Profile portTwo{live, {}, {}};
    portTwo.identity.guid = "00000000000000000000000000000002";
    portTwo.identity.port = 2u;
    portTwo.settings.wpadExtension = 2;
    detail::add_legacy_controller(portZero);
    detail::add_legacy_controller(portTwo);

    const Profile* found = profile(controller(pad));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(detail::g_store.controllers.size(), 3u);
    EXPECT_EQ(found->identity.port, std::optional<u32>(2));
    EXPECT_EQ(found->identity.guid, live.guid);
    EXPECT_EQ(found->settings.wpadExtension, 2u);  // from the same-port template
}

TEST_F(Profiles, SettingsOutOfRangeAreRefused)
{
    const float kNaN = std::numeric_limits<float>::quiet_NaN();
    const float kInf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        // A plain function pointer accepts only lambdas without captures, so NaN and infinity are
        // handed in as arguments.
        void (*change)(ProfileSettings&, float nan, float inf);
        bool accepted;
    };
    // The upper ends differ: a dead zone has to stay below 1, while a trigger threshold may be
    // exactly 1. Negative zero passes because it compares equal to zero. NaN has rows of its own
    // because every ordered comparison with it is false, so a check that only looks for values
    // below or above the range would let it through.
    const Case kCases[] = {
        {"a dead zone of exactly 1", [](ProfileSettings& s, float, float) { s.leftStickDeadZone = 1.f; }, false},
        {"a dead zone of -0", [](ProfileSettings& s, float, float) { s.rightStickDeadZone = -0.f; }, true},
        {"a negative dead zone", [](ProfileSettings& s, float, float) { s.rightStickDeadZone = -0.01f; }, false},
        {"a NaN dead zone", [](ProfileSettings& s, float nan, float) { s.leftStickDeadZone = nan; }, false},
        {"a trigger threshold of exactly 1", [](ProfileSettings& s, float, float) { s.leftTriggerThreshold = 1.f; },
         true},
        {"an infinite trigger threshold", [](ProfileSettings& s, float, float inf) { s.rightTriggerThreshold = inf; },
         false},
        {"a rumble above 1", [](ProfileSettings& s, float, float) { s.rumbleIntensityHigh = 1.5f; }, false},
        {"a NaN rumble", [](ProfileSettings& s, float nan, float) { s.rumbleIntensityLow = nan; }, false},
        {"the classic extension", [](ProfileSettings& s, float, float) { s.wpadExtension = 2; }, true},
        {"extension 3", [](ProfileSettings& s, float, float) { s.wpadExtension = 3; }, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Clears the flag that an accepted row leaves behind. Without this, a refused row after it
        // would find forceDeviceRumble already true and fail.
        detail::g_store.keyboards[1].settings = {};
        ProfileSettings settings;
        settings.forceDeviceRumble = true;  // shows whether anything was copied
        c.change(settings, kNaN, kInf);
        const u64 before = generation();
        EXPECT_EQ(set_settings(keyboard(1), settings), c.accepted);
        // A refused call must leave both the counter and the stored settings alone, so settings
        // are checked as a whole before any of them is copied.
        EXPECT_EQ(generation(), before + (c.accepted ? 1 : 0));
        EXPECT_EQ(detail::g_store.keyboards[1].settings.forceDeviceRumble, c.accepted);
    }
    EXPECT_FALSE(set_settings(keyboard(4), ProfileSettings{}));
}

TEST_F(Profiles, OverridesReplaceDefaultsControlByControl)
{
    const u64 a = controls()[kA];
    const u64 b = controls()[kB];
    set_default_keyboard_bindings(0, {bind(key(SDL_SCANCODE_X), a), bind(key(SDL_SCANCODE_Z), b)});
    EXPECT_EQ(describe(bindings_for_control(keyboard(0), a)), std::vector<std::string>{"a k27"});

    // An empty override unbinds the control although it has defaults.
    EXPECT_TRUE(set_binding(keyboard(0), a, {}));
    EXPECT_TRUE(bindings_for_control(keyboard(0), a).empty());
    EXPECT_EQ(describe(detail::resolve_port(0)->bindings), std::vector<std::string>{"b k29"});
    // Resetting removes the override entry, and only then do the defaults show through again. An
    // entry with an empty list is a choice to leave the control unbound, which is not the same as
    // having no entry.
    reset_to_defaults(keyboard(0));
    EXPECT_EQ(describe(bindings_for_control(keyboard(0), a)), std::vector<std::string>{"a k27"});

    // Stored without sources; refused whole when one binding does not suit.
    Binding chord = bind(PhysicalInput{77, PhysicalInput::Key{SDL_SCANCODE_C}});
    // The sources 77 and 78 are arbitrary but not zero, so the checks below can tell that they
    // were cleared from the main input and from the held one alike.
    chord.held = {binding::HeldInput{PhysicalInput{78, PhysicalInput::Key{SDL_SCANCODE_LSHIFT}}}};
    EXPECT_TRUE(set_binding(keyboard(0), "lumen.pad.b", {chord}));
    const Binding& stored = detail::g_store.keyboards[0].bindings.at("lumen.pad.b").front();
    EXPECT_EQ(stored.input.source, 0u);
    EXPECT_EQ(stored.held.front().input.source, 0u);
    // The first binding would suit a keyboard, the second would not. The list is refused as a
    // unit, so the control keeps scancode 6 from the chord stored before and does not end up with
    // J alone.
    EXPECT_FALSE(set_binding(keyboard(0), b, {bind(key(SDL_SCANCODE_J)), bind(button(0))}));
    EXPECT_EQ(describe(bindings_for_control(keyboard(0), b)), std::vector<std::string>{"b k6"});
    // An empty list normally means unbind, but an id that belongs to no control is refused even
    // then.
    EXPECT_FALSE(set_binding(keyboard(0), u64(999999), {}));
    EXPECT_TRUE(bindings_for_control(keyboard(0), 999999).empty());

    // Every control the profile knows, overrides included, ends up unbound.
    EXPECT_TRUE(set_binding(keyboard(0), "lumen.unregistered", {bind(key(SDL_SCANCODE_Q))}));
    clear_bindings(keyboard(0));
    const auto& overrides = detail::g_store.keyboards[0].bindings;
    // The three entries are A, known only through its default, B with its override, and the
    // unregistered name. Clearing has to write an empty entry for A as well, or its default would
    // come back.
    EXPECT_EQ(overrides.size(), 3u);
    for (const auto& [name, list] : overrides)
        EXPECT_TRUE(list.empty()) << name;
}

TEST_F(Profiles, ABindingIsCheckedAgainstItsTarget)
{
    VirtualPad& pad = connect();
    // Takes the binding by value and returns the changed copy, so a table row can alter one field
    // without a named variable.
    const auto with = [](Binding b, auto change) {
        change(b);
        return b;
    };
    struct Case {
        const char* name;
        ProfileTarget target;
        Binding binding;
        bool valid;
    };
    const ProfileTarget pc = controller(pad);
    // The rows sit on both sides of each limit: scancodes run from 1 to 511, mouse buttons end at
    // 32 and gamepad buttons at 25. Held inputs follow the same rules as the main one, including
    // the device they must belong to.
    const Case kCases[] = {
        {"a key on a keyboard", keyboard(0), bind(key(511)), true},
        {"a key past the range", keyboard(0), bind(key(512)), false},
        {"scancode 0", keyboard(0), bind(key(0)), false},
        {"mouse button 32", keyboard(0), bind(PhysicalInput{0, PhysicalInput::MouseButton{32}}), true},
        {"mouse button 33", keyboard(0), bind(PhysicalInput{0, PhysicalInput::MouseButton{33}}), false},
        {"a gamepad button on a keyboard", keyboard(0), bind(button(0)), false},
        {"a key on a controller", pc, bind(key(4)), false},
        {"gamepad button 25", pc, bind(button(25)), true},
        {"gamepad button 26", pc, bind(button(26)), false},
        {"axis 6", pc, bind(axis(6, AxisDirection::Full)), false},
        {"an unknown direction", pc, bind(axis(0, AxisDirection(3))), false},
        {"a dead zone of 1", pc, with(bind(button(0)), [](Binding& b) { b.deadZone = 1.f; }), false},
        {"a threshold of 1", pc, with(bind(button(0)), [](Binding& b) { b.threshold = 1.f; }), true},
        {"an infinite scale", pc,
         with(bind(button(0)), [](Binding& b) { b.scale = std::numeric_limits<float>::infinity(); }), false},
        {"a held key on a controller", pc,
         with(bind(button(0)), [](Binding& b) { b.held = {binding::HeldInput{key(4)}}; }), false},
        {"a held button past its threshold range", pc,
         with(bind(button(0)), [](Binding& b) { b.held = {binding::HeldInput{button(1), 1.5f}}; }), false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(detail::valid_binding(c.target, c.binding), c.valid);
        // Run next to valid_binding so that the setter cannot drift away from the check. Both have
        // to give the same answer for a row.
        EXPECT_EQ(set_binding(c.target, "lumen.pad.y", {c.binding}), c.valid);
    }
}

TEST_F(Profiles, BuiltSets)
{
    const u64 a = controls()[kA];
    set_default_keyboard_bindings(0, {bind(key(SDL_SCANCODE_X), a)});
    VirtualPad& pad = connect();  // SDL's standard type
    ASSERT_EQ(port_controller(0), pad.source());
    ProfileSettings zones;
    zones.leftStickDeadZone = 0.2f;
    zones.rightStickDeadZone = 0.3f;
    // The value 0.75 differs from the default of the left trigger and from the 0.5 of a plain
    // binding, so each threshold checked below can have come from one place only.
    zones.rightTriggerThreshold = 0.75f;
    ASSERT_TRUE(set_settings(controller(pad), zones));

    auto set = detail::resolve_port(0);
    ASSERT_FALSE(set->bindings.empty());
    // The keyboard's bindings come first, on the keyboard source.
    EXPECT_EQ(describe(set->bindings.front()), "a k27");
    EXPECT_EQ(set->bindings.front().input.source, input::keyboard_source().id);
    std::map<std::string, const Binding*> byName;
    // Starts at 1 because the keyboard binding is at index 0. The map keeps pointers into this
    // set, so it must not be read once the variable is given another set further down.
    for (size_t i = 1; i < set->bindings.size(); ++i) {
        const Binding& b = set->bindings[i];
        EXPECT_EQ(b.input.source, pad.source()) << describe(b);
        byName[describe(b)] = &b;
    }
    for (const char* name : {"l a4+", "r a5+", "trigger_r a5+", "left_y a1-", "right_x a2+", "trigger_l a4+"})
        ASSERT_TRUE(byName.contains(name)) << name;
    // Digital L and R follow the trigger axes at the trigger thresholds.
    EXPECT_EQ(byName["l a4+"]->threshold, zones.leftTriggerThreshold);
    EXPECT_EQ(byName["r a5+"]->threshold, 0.75f);
    // Only the digital control takes the trigger threshold of the profile. The analog trigger on
    // the same axis keeps the 0.5 of its own binding.
    EXPECT_EQ(byName["trigger_r a5+"]->threshold, 0.5f);
    // Sticks get the profile's dead zones, triggers keep their own.
    EXPECT_EQ(byName["left_y a1-"]->deadZone, 0.2f);
    EXPECT_EQ(byName["right_x a2+"]->deadZone, 0.3f);
    EXPECT_EQ(byName["trigger_l a4+"]->deadZone, 0.f);

    Profile* p = profile(controller(pad));
    ProfileSettings settings = p->settings;
    settings.useDeadzones = false;
    ASSERT_TRUE(set_settings(controller(pad), settings));
    ASSERT_TRUE(set_binding(controller(pad), controls()[kL], {bind(button(9))}));
    Binding zoned = bind(axis(4, AxisDirection::Positive));
    zoned.deadZone = 0.125f;
    ASSERT_TRUE(set_binding(controller(pad), controls()[kTriggerL], {zoned}));
    Binding wide = bind(axis(0, AxisDirection::Positive));
    // With dead zones switched off, the stick binding comes out with 0, neither its own 0.5 nor
    // the 0.2 still stored in the profile. The trigger binding above keeps its 0.125, since the
    // switch reaches sticks only.
    wide.deadZone = 0.5f;
    ASSERT_TRUE(set_binding(controller(pad), controls()[kLeftX], {wide}));
    // Written straight into the map because set_binding refuses a key for a controller. Building
    // the set therefore has to filter the stored bindings itself.
    p->bindings["lumen.pad.z"] = {bind(key(SDL_SCANCODE_Z))};  // as a hand-edited file may have it

    set = detail::resolve_controller(pad.source());
    std::vector<std::string> seen;
    for (const Binding& b : set->bindings) {
        const std::string line = describe(b);
        // The space after each name ends the match there, so the prefix for L does not pick up
        // left_x as well.
        if (line.starts_with("l ") || line.starts_with("left_x ") || line.starts_with("trigger_l ") ||
            line.starts_with("z "))
            seen.push_back(fmt::format("{} dz {:g}", line, b.deadZone));
    }
    // The key in the controller's override replaced Z's defaults, and is itself left out.
    EXPECT_EQ(seen, (std::vector<std::string>{"l b9 dz 0", "left_x a0+ dz 0", "trigger_l a4+ dz 0.125"}));
    // A source that is no gamepad and a port that does not exist give an empty set, not a null
    // pointer, so the result can be used without a check.
    EXPECT_TRUE(detail::resolve_controller(input::keyboard_source().id)->bindings.empty());
    EXPECT_TRUE(detail::resolve_port(4)->bindings.empty());
}

// The whole road: SDL's gamepad events through the router into a binding
// state built from the port's set.
TEST_F(Profiles, APadDrivesThePortControls)
{
    VirtualPad& pad = connect();
    // Built after the pad is connected, because the set names the source of the controller the
    // port has at that moment.
    binding::State state(detail::resolve_port(0));
    input::LayerDescriptor layer;
    layer.name = "test.pad";
    layer.on_event = [](const input::InputEvent& event, void* user) {
        static_cast<binding::State*>(user)->process(event);
        return false;
    };
    layer.user = &state;
    const u64 id = input::register_layer(layer);

    pad.press(SDL_GAMEPAD_BUTTON_SOUTH, true);
    // SDL reports up as negative, and left_y is bound to the negative half of its axis, so a full
    // push up must read as exactly 1.
    pad.move(SDL_GAMEPAD_AXIS_LEFTY, -32768);  // pushed up
    pad.move(SDL_GAMEPAD_AXIS_RIGHTX, 4000);   // inside the dead zone
    // One axis drives two controls: full travel passes the click threshold of L and also gives the
    // analog trigger its full value.
    pad.move(SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 32767);
    pump_events();
    EXPECT_EQ(state.value(controls()[kA]), 1.f);
    EXPECT_EQ(state.value(controls()[kLeftY]), 1.f);
    EXPECT_EQ(state.value(controls()[kRightX]), 0.f);
    EXPECT_EQ(state.value(controls()[kTriggerL]), 1.f);
    EXPECT_EQ(state.value(controls()[kL]), 1.f);

    pad.press(SDL_GAMEPAD_BUTTON_SOUTH, false);
    pad.move(SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 20000);  // short of the click threshold
    pump_events();
    EXPECT_EQ(state.value(controls()[kA]), 0.f);
    EXPECT_EQ(state.value(controls()[kL]), 0.f);
    // Read back from SDL and not worked out from 20000, because the gamepad mapping can rescale a
    // trigger. The two limits below then make sure that the value is short of the click but well
    // away from rest.
    const float travel = SDL_GetGamepadAxis(pad.gamepad(), SDL_GAMEPAD_AXIS_LEFT_TRIGGER) / 32767.f;
    EXPECT_LT(travel, ProfileSettings{}.leftTriggerThreshold);
    EXPECT_GT(travel, 0.5f);
    EXPECT_EQ(state.value(controls()[kTriggerL]), travel);
    // The layer holds a pointer to the local state, so it has to go before the state does. The
    // checks above are EXPECT and not ASSERT, which would return early and skip this line.
    input::unregister_layer(id);
}

TEST_F(Profiles, EveryChangeRaisesTheGeneration)
{
    settle();
    const u64 a = controls()[kA];
    struct Case {
        const char* name;
        std::function<void()> change;
        u64 raise;
    };
    // The rows run in order on the same store. The counter follows accepted calls and not
    // differences: storing default settings over default settings still raises it by 1. Refused
    // calls and missing targets must leave it alone.
    const Case kCases[] = {
        {"a binding", [&] { set_binding(keyboard(0), a, {bind(key(4))}); }, 1},
        {"settings", [] { set_settings(keyboard(0), ProfileSettings{}); }, 1},
        {"a reset", [] { reset_to_defaults(keyboard(0)); }, 1},
        {"clearing", [] { clear_bindings(keyboard(0)); }, 1},
        {"keyboard defaults, even none", [] { set_default_keyboard_bindings(2, {}); }, 1},
        {"controller defaults", [&] { set_default_controller_bindings({bind(button(1), a)}); }, 1},
        {"an automatic port", [] { set_port_auto(1); }, 1},
        {"a cleared port", [] { clear_port(1); }, 1},
        {"a converted controller", [] { detail::add_legacy_controller(Profile{}); }, 1},
        {"a converted port choice", [] { detail::set_legacy_preference(3, PortPreference{}); }, 1},
        {"refused settings", [] { set_settings(keyboard(0), ProfileSettings{.wpadExtension = 9}); }, 0},
        {"a refused binding", [&] { set_binding(keyboard(0), a, {bind(button(0))}); }, 0},
        {"defaults of port 4", [&] { set_default_keyboard_bindings(4, {bind(key(4), a)}); }, 0},
        {"a missing profile", [] { reset_to_defaults(keyboard(7)); }, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const u64 before = generation();
        c.change();
        EXPECT_EQ(generation(), before + c.raise);
        // The sum covers both counters, so comparing one number is enough to notice a change in
        // the profiles or in the registered controls.
        EXPECT_EQ(detail::profile_generation(), generation() + binding::control_generation());
    }
    // A newly registered control moves the sum too.
    const u64 sum = detail::profile_generation();
    binding::register_control({"test.profiles.new", binding::ControlKind::Digital, ""});
    EXPECT_EQ(detail::profile_generation(), sum + 1);
}

}  // namespace
}  // namespace lumen::pad::test
