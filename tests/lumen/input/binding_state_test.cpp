// A binding state driven by scripts of input events and producer calls; each
// step's reported changes (and, for events, the controls bound to the
// event's input) are checked whole, so a change that is missing, doubled or
// has the wrong reason shows.
#include "lumen/input/binding_state.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "lumen/input/controls.h"

namespace lumen::binding {
namespace {

using input::InputEvent;
using input::InputSource;
using Kind = InputSource::Kind;
using Pointer = InputEvent::PointerChanged;

// Runs scripts against a binding state without a router: a table row holds bindings and steps, and
// each step turns what the state reports into lines of text that are compared whole. The helpers
// build bindings, events and steps; a step is only a stored function until the loop runs it on the
// row's own World. Within a script the state carries over from step to step, so their order
// matters. The sources are plain constants, since the state tells them apart by id.
constexpr InputSource kKeyboard{10, Kind::Keyboard};
constexpr InputSource kMouse{11, Kind::Mouse};
constexpr InputSource kPad{12, Kind::Gamepad};
constexpr InputSource kOtherPad{13, Kind::Gamepad};

constexpr s32 kA = 4, kB = 5, kShift = 225;  // SDL scancodes

// Registered on first use and kept for the whole process, so all tests share one id per control.
// The name needs its "test.state." prefix, which control_name cuts off.
u64 digital()
{
    static const u64 id = register_control({"test.state.digital", ControlKind::Digital, ""});
    return id;
}
u64 analog()
{
    static const u64 id = register_control({"test.state.analog", ControlKind::Analog, ""});
    return id;
}
u64 other()
{
    static const u64 id = register_control({"test.state.other", ControlKind::Analog, ""});
    return id;
}

// A control without a descriptor is shown by its number, so an unexpected id still gives a
// readable failure.
std::string control_name(u64 id)
{
    const ControlDescriptor* descriptor = describe_control(id);
    return descriptor ? descriptor->name.substr(std::string("test.state.").size()) : fmt::format("#{}", id);
}

// "digital 0->1 input"
std::vector<std::string> lines(const std::vector<ControlChange>& changes)
{
    std::vector<std::string> out;
    // The g format keeps six significant digits, so float noise in a sum such as 0.8 - 0.5 still
    // prints as 0.3, and 1.0 prints as 1.
    for (const ControlChange& c : changes)
        out.push_back(fmt::format("{} {:g}->{:g} {}", control_name(c.control), c.previous, c.value,
                                  c.reason == ControlChange::Reason::Cancel ? "cancel" : "input"));
    return out;
}

PhysicalInput key_input(s32 scancode, u64 source = kKeyboard.id)
{
    return PhysicalInput{source, PhysicalInput::Key{scancode}};
}
PhysicalInput axis_input(s32 axis, AxisDirection direction, u64 source = kPad.id)
{
    return PhysicalInput{source, PhysicalInput::GamepadAxis{axis, direction}};
}

// Held inputs and the dead zone keep their defaults; a test that needs them sets them on the
// result.
Binding bind(PhysicalInput in, u64 control, float scale = 1.f)
{
    Binding b;
    b.input = in;
    b.control = control;
    b.scale = scale;
    return b;
}

InputEvent key(s32 scancode, bool down, bool repeat = false)
{
    return {kKeyboard, 0, InputEvent::KeyChanged{u32(scancode), 0, 0, down, repeat}};
}
InputEvent axis(u32 which, float value, InputSource source = kPad)
{
    return {source, 0, InputEvent::AxisChanged{which, value}};
}
InputEvent button(u32 which, bool down)
{
    return {kPad, 0, InputEvent::ButtonChanged{which, down}};
}
// The source is a parameter so that a script can send the mouse's id with another kind and check
// that it is ignored.
InputEvent mouse(u8 which, u32 phase, InputSource source = kMouse)
{
    Pointer pointer;
    pointer.phase = phase;
    pointer.button = which;
    return {source, 0, pointer};
}
// What a cancelled or removed source held is reported with the reason "cancel", whereas a release
// is reported as "input".
InputEvent cancelled(InputSource source)
{
    return {source, 0, InputEvent::Cancelled{}};
}
InputEvent removed(InputSource source)
{
    return {source, 0, InputEvent::SourceChanged{InputEvent::SourceChanged::Change::Removed}};
}

// The state under test and the one producer that the produce steps write through.
struct World {
    State state;
    u64 producer = 0;
};

// What a step returns from run is compared with expected in full, including the order of the
// lines.
struct Step {
    std::function<std::vector<std::string>(World&)> run;
    std::vector<std::string> expected;
};

// The controls bound to the event's input as "bound <name>", then its changes.
Step feed(InputEvent event, std::vector<std::string> expected)
{
    // The event is captured by copy, since the step runs long after feed has returned.
    return {[event](World& w) {
                const MappingResult result = w.state.process(event);
                std::vector<std::string> out;
                for (const u64 control : result.controls)
                    out.push_back("bound " + control_name(control));
                for (std::string& line : lines(result.changes))
                    out.push_back(std::move(line));
                return out;
            },
            std::move(expected)};
}

Step produce(u64 control, float value, std::vector<std::string> expected)
{
    // The producer's id is read from the World when the step runs: neither the state nor the
    // producer exists while the table is being built.
    return {[=](World& w) { return lines(w.state.set_value(w.producer, control, value)); }, std::move(expected)};
}

// For the state's other methods that report changes, such as removing or clearing a producer.
Step call(std::function<std::vector<ControlChange>(State&)> action, std::vector<std::string> expected)
{
    return {[action](World& w) { return lines(action(w.state)); }, std::move(expected)};
}

// For the changes of a reset, which come in no fixed order.
Step call_unordered(std::function<std::vector<ControlChange>(State&)> action, std::vector<std::string> expected)
{
    return {[action](World& w) {
                std::vector<std::string> out = lines(action(w.state));
                // The expected lines have to be written in sorted order as well: analog, digital,
                // other.
                std::sort(out.begin(), out.end());
                return out;
            },
            std::move(expected)};
}

// Checks a value directly; the step reports nothing.
Step value_is(u64 control, float value)
{
    return {[=](World& w) {
                // Compares floats exactly, so it suits values that come out without rounding, such
                // as 0, 0.5 and 1.
                EXPECT_EQ(w.state.value(control), value) << control_name(control);
                return std::vector<std::string>{};
            },
            {}};
}

// The bindings are given to a new state for each script, so nothing carries over from one script
// to the next.
struct Script {
    const char* name;
    std::vector<Binding> bindings;
    std::vector<Step> steps;
};

// Producer values add up with each other. In the last script 0.5 and 0.25 give 0.75; clearing the
// first producer leaves 0.25, and its next 0.5 brings the sum back to 0.75. Cancelling all
// producers takes them one at a time, so a single control reports two changes, 0.75 to 0.25 and
// 0.25 to 0. A value for control 0 reports nothing.
TEST(BindingState, Scripts)
{
    // The dead zone is a cut-off and is not subtracted: 0.2 gives nothing, while 0.25 gives 0.25 *
    // 2 = 0.5.
    Binding deadZoned = bind(axis_input(0, AxisDirection::Positive), analog(), 2.f);
    deadZoned.deadZone = 0.2f;
    // A digital control turns on at 0.5 exactly; 0.49 still leaves it off.
    Binding onAxis = bind(axis_input(0, AxisDirection::Positive), digital());
    Binding chord = bind(key_input(kA), digital());
    // The held key counts as an input of the binding, so its events list the control as bound too,
    // and pressing it last turns the control on.
    chord.held = {HeldInput{key_input(kShift)}};

    // An analog control is summed first and clamped last. With both keys down and the producer at
    // -0.5 the sum is 0.8 + 0.8 - 0.5 = 1.1, which still reads 1, so the producer's step reports
    // no change; clamping the keys first would have given 0.5. With one key released, 0.8 - 0.5 =
    // 0.3. For the halves of an axis, -0.7 reads as 0 on the positive half and as 0.7 on the
    // negative one.
    const Script kScripts[] = {
        {"at the dead zone nothing, above it the value times the scale",
         {deadZoned},
         {feed(axis(0, 0.2f), {"bound analog"}), feed(axis(0, 0.25f), {"bound analog", "analog 0->0.5 input"}),
          feed(axis(0, 0.1f), {"bound analog", "analog 0.5->0 input"})}},
        {"a digital control is on from the threshold",
         {onAxis},
         {feed(axis(0, 0.49f), {"bound digital"}), feed(axis(0, 0.5f), {"bound digital", "digital 0->1 input"})}},
        {"a held key gates the binding, and pressing it reports at once",
         {chord},
         {feed(key(kA, true), {"bound digital"}), feed(key(kShift, true), {"bound digital", "digital 0->1 input"}),
          feed(key(kShift, false), {"bound digital", "digital 1->0 input"})}},
        {"two bindings of one analog control clamp at 1, a producer on top too",
         {bind(key_input(kA), analog(), 0.8f), bind(key_input(kB), analog(), 0.8f)},
         {feed(key(kA, true), {"bound analog", "analog 0->0.8 input"}),
          feed(key(kB, true), {"bound analog", "analog 0.8->1 input"}), produce(analog(), -0.5f, {}),
          value_is(analog(), 1.f), feed(key(kB, false), {"bound analog", "analog 1->0.3 input"})}},
        {"new bindings drop every held control",
         {bind(key_input(kA), digital()), bind(key_input(kB), analog(), 0.5f)},
         {feed(key(kA, true), {"bound digital", "digital 0->1 input"}),
          feed(key(kB, true), {"bound analog", "analog 0->0.5 input"}),
          produce(other(), 0.25f, {"other 0->0.25 input"}),
          call_unordered(
              [](State& s) {
                  // The new set binds A to the same control as before, yet that control is dropped
                  // too, and so is the producer's value, which no binding feeds.
                  return s.set_bindings(std::make_shared<BindingSet>(BindingSet{{bind(key_input(kA), digital())}}));
              },
              {"analog 0.5->0 cancel", "digital 1->0 cancel", "other 0.25->0 cancel"}),
          // Still down, but forgotten: only a new press counts.
          feed(key(kA, false), {"bound digital"}), feed(key(kA, true), {"bound digital", "digital 0->1 input"})}},
        {"a repeat changes nothing",
         {bind(key_input(kA), digital())},
         {feed(key(kA, true), {"bound digital", "digital 0->1 input"}), feed(key(kA, true, true), {"bound digital"})}},
        {"both halves of an axis follow it",
         {bind(axis_input(0, AxisDirection::Positive), analog()),
          bind(axis_input(0, AxisDirection::Negative), other())},
         {feed(axis(0, -0.7f), {"bound analog", "bound other", "other 0->0.7 input"}), value_is(analog(), 0.f),
          feed(axis(0, 0.4f), {"bound analog", "bound other", "analog 0->0.4 input", "other 0.7->0 input"})}},
        {"a cancelled source drops what it held, other sources keep theirs",
         {bind(axis_input(1, AxisDirection::Full), analog()),
          bind(axis_input(1, AxisDirection::Full, kOtherPad.id), other())},
         {feed(axis(1, -0.5f), {"bound analog", "analog 0->-0.5 input"}),
          feed(axis(1, 0.5f, kOtherPad), {"bound other", "other 0->0.5 input"}),
          feed(cancelled(kPad), {"analog -0.5->0 cancel"}), value_is(other(), 0.5f)}},
        {"a removed source is forgotten",
         {bind(PhysicalInput{kPad.id, PhysicalInput::GamepadButton{3}}, digital())},
         {feed(button(3, true), {"bound digital", "digital 0->1 input"}), feed(removed(kPad), {"digital 1->0 cancel"}),
          feed(button(3, false), {"bound digital"})}},
        {"mouse buttons only from a mouse, and only presses and releases",
         {bind(PhysicalInput{kMouse.id, PhysicalInput::MouseButton{1}}, digital())},
         {feed(mouse(1, Pointer::Moved), {}), feed(mouse(1, Pointer::Down, InputSource{kMouse.id, Kind::Touch}), {}),
          feed(mouse(1, Pointer::Down), {"bound digital", "digital 0->1 input"}),
          feed(mouse(1, Pointer::Up), {"bound digital", "digital 1->0 input"})}},
        {"events that are not inputs leave the state alone",
         {bind(key_input(kA), digital())},
         {feed({kMouse, 0, InputEvent::Scroll{0, 0, 1, 1, 0}}, {}),
          feed({kKeyboard, 0, InputEvent::TextInput{"a"}}, {}),
          feed({kPad, 0, InputEvent::SensorChanged{}}, {}),
          feed({kPad, 0, InputEvent::SourceChanged{InputEvent::SourceChanged::Change::Added}}, {})}},
        {"a binding to no control is never bound",
         {bind(key_input(kA), 0)},
         {feed(key(kA, true), {})}},
        {"a control reached twice in one event reports once",
         {bind(key_input(kA), analog(), 0.25f), bind(key_input(kA), analog(), 0.25f)},
         {feed(key(kA, true), {"bound analog", "analog 0->0.5 input"})}},
        {"a digital control takes producer values from 0.5",
         {},
         {produce(digital(), 0.4f, {}), produce(digital(), 0.5f, {"digital 0->1 input"}),
          call([](State& s) { return s.remove_producer(1); }, {"digital 1->0 cancel"}), produce(digital(), 1.f, {})}},
        {"producers sum in an analog control; clearing keeps the producer",
         {},
         {produce(analog(), 0.5f, {"analog 0->0.5 input"}),
          call([](State& s) { return s.set_value(s.add_producer(), analog(), 0.25f); }, {"analog 0.5->0.75 input"}),
          call([](State& s) { return s.clear_producer(1); }, {"analog 0.75->0.25 input"}),
          produce(analog(), 0.5f, {"analog 0.25->0.75 input"}), produce(0, 1.f, {}),
          call([](State& s) { return s.cancel_producers(); }, {"analog 0.75->0.25 input", "analog 0.25->0 input"})}},
    };
    for (const Script& script : kScripts) {
        SCOPED_TRACE(script.name);
        World world{State(std::make_shared<BindingSet>(BindingSet{script.bindings}))};
        // The first producer of a new state has id 1, and some scripts name it by that number.
        // Adding another one before it would break them.
        world.producer = world.state.add_producer();
        for (size_t i = 0; i < script.steps.size(); ++i) {
            SCOPED_TRACE(fmt::format("step {}", i));
            // A mismatch does not end the script, and later steps build on the same state, so the
            // first failing step is the one to look at.
            EXPECT_EQ(script.steps[i].run(world), script.steps[i].expected);
        }
    }
}

// Follows two producers through a reset, which clears their values but not their registration, and
// then through a removal, which is final.
TEST(BindingState, ProducersAndReset)
{
    State state(std::make_shared<BindingSet>(BindingSet{{bind(key_input(kA), digital())}}));
    EXPECT_FALSE(state.has_active_producers());
    const u64 first = state.add_producer();
    const u64 second = state.add_producer();
    EXPECT_EQ(second, first + 1);
    // Being registered is not enough: a producer counts as active once it holds a value.
    EXPECT_FALSE(state.has_active_producers());
    state.set_value(second, analog(), 0.5f);
    EXPECT_TRUE(state.has_active_producers());
    state.process(key(kA, true));

    // One change comes from the key's digital control and one from the producer's analog control.
    // Just their number is checked, as a reset reports in no fixed order.
    EXPECT_EQ(lines(state.reset()).size(), 2u);
    EXPECT_EQ(state.value(digital()), 0.f);
    EXPECT_FALSE(state.has_active_producers());
    // The producers stay registered, and ids are not handed out again.
    EXPECT_EQ(lines(state.set_value(second, analog(), 0.5f)), std::vector<std::string>{"analog 0->0.5 input"});
    // The counter survives the reset, so an old id can never come to mean a new producer.
    EXPECT_EQ(state.add_producer(), second + 1);
    EXPECT_EQ(lines(state.remove_producer(second)), std::vector<std::string>{"analog 0.5->0 cancel"});
    // A value from a removed producer is ignored without an error.
    EXPECT_TRUE(lines(state.set_value(second, analog(), 0.5f)).empty());
}

// A state may exist before it has bindings. Events are then accepted and report nothing.
TEST(BindingState, WithoutBindingsTheSourceStateStillFollows)
{
    State state;
    EXPECT_EQ(state.bindings(), nullptr);
    EXPECT_TRUE(state.process(key(kA, true)).changes.empty());
    // The key went down while the state had no bindings; the new set sees it
    // only after a fresh press, since set_bindings forgets the sources.
    auto set = std::make_shared<const BindingSet>(BindingSet{{bind(key_input(kA), digital())}});
    // No control had a value under the empty state, so there is nothing to cancel.
    EXPECT_TRUE(state.set_bindings(set).empty());
    EXPECT_EQ(state.bindings(), set);
    EXPECT_EQ(state.value(digital()), 0.f);

    // A move takes the bindings along. The next press counts although A was never released,
    // because set_bindings had forgotten that it was down.
    State moved = std::move(state);
    moved.process(key(kA, true));
    EXPECT_EQ(moved.value(digital()), 1.f);
}

// A set refers to a source through a binding's own input or through one of its held inputs. The
// other gamepad appears here as a held input alone and must still be found.
TEST(BindingSet, References)
{
    Binding chord = bind(key_input(kA), digital());
    chord.held = {HeldInput{axis_input(4, AxisDirection::Full, kOtherPad.id)}};
    const BindingSet set{{chord}};
    EXPECT_TRUE(set.references(kKeyboard.id));
    EXPECT_TRUE(set.references(kOtherPad.id));
    EXPECT_FALSE(set.references(kPad.id));
}

}  // namespace
}  // namespace lumen::binding
