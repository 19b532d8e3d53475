// input.json: the bytes a save writes, what a load accepts and refuses, and
// that the user's file is never lost: replaced whole or not at all, and kept
// aside when it could not be read.
#include "lumen/pad/profiles_file.h"

#include <SDL3/SDL_scancode.h>
#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include <bit>
#include <csignal>
#include <thread>

#include "lumen/config.h"
#include "lumen/input/gamepad.h"
#include "tests/lumen/pad/pad_fixture.h"

namespace lumen::pad::test {
namespace {

using json = nlohmann::json;
using State = PortPreference::State;

// Fixture with a scratch folder for input.json. The tests write text into it, load it and inspect
// the store, or fill the store, save it and inspect the bytes.
class ProfilesFile : public PadTest {
protected:
    void SetUp() override
    {
        PadTest::SetUp();
        // The device strengths live in the gamepad module and not in the store, so they are set to
        // a known value that default_file() expects.
        gamepad::set_device_rumble_intensity(0x8000, 0x8000);
    }

    // Loads `text` as the folder's input.json.
    bool load(const std::string& text)
    {
        // The loader is given the folder and adds the file name itself.
        folder.put("input.json", text);
        return load_profiles(folder.path());
    }
    // The parser throws on bad JSON, so a save that writes broken text fails the test here.
    json saved() const { return json::parse(folder.get("input.json")); }

    ScratchFolder folder;
};

// The settings of a default keyboard as they stand in the file, members in alphabetical order. The
// long decimals are single precision values widened to double. The text ends in a newline so that
// the closing brace of the keyboard can follow.
constexpr const char* kSettings = R"(      "settings": {
        "emulateTriggers": true,
        "forceDeviceRumble": false,
        "leftStickDeadZone": 0.24414807558059692,
        "leftTriggerThreshold": 0.9506821036338806,
        "rightStickDeadZone": 0.24414807558059692,
        "rightTriggerThreshold": 0.9506821036338806,
        "rumbleIntensityHigh": 0.5,
        "rumbleIntensityLow": 0.5,
        "useDeadzones": true,
        "wpadExtension": "freestyle"
      }
)";

// The default store, with the registry's device strengths of 0x8000.
std::string default_file()
{
    // The four default keyboards are alike, so one block is built and used four times. It has no
    // identity member, because an empty identity is not written.
    std::string keyboard = "    {\n      \"bindings\": {},\n" + std::string(kSettings) + "    }";
    return "{\n"
           "  \"$version\": 1,\n"
           "  \"controllers\": [],\n"
           "  \"device\": {\n"
           "    \"rumbleIntensityHigh\": 0.5000076293945313,\n"
           "    \"rumbleIntensityLow\": 0.5000076293945313\n"
           "  },\n"
           "  \"keyboard\": [\n" +
           keyboard + ",\n" + keyboard + ",\n" + keyboard + ",\n" + keyboard +
           "\n"
           "  ],\n"
           "  \"ports\": [\n"
           "    {\n      \"state\": \"auto\"\n    },\n"
           "    {\n      \"state\": \"none\"\n    },\n"
           "    {\n      \"state\": \"none\"\n    },\n"
           "    {\n      \"state\": \"none\"\n    }\n"
           "  ]\n"
           "}\n";
}

// Ties the decimals in the expected text to the code's defaults. If a default changes, this test
// tells that apart from a change in how numbers are written.
TEST(ProfileFileNumbers, TheGoldenNumbersAreTheDefaultFloats)
{
    EXPECT_EQ(float(std::stod("0.24414807558059692")), ProfileSettings{}.leftStickDeadZone);
    EXPECT_EQ(float(std::stod("0.9506821036338806")), ProfileSettings{}.leftTriggerThreshold);
    // Compared as doubles, since the file holds the widened float: 32768 / 65535 is about
    // 0.5000076.
    EXPECT_EQ(std::stod("0.5000076293945313"), double(float(0x8000) / 65535.f));
}

TEST_F(ProfilesFile, TheDefaultsSaveToFixedBytes)
{
    // No file yet: the load writes one at once.
    ASSERT_TRUE(load_profiles(folder.path()));
    EXPECT_EQ(folder.get("input.json"), default_file());
    // A second save must give the same bytes as the file written by the load.
    ASSERT_TRUE(save_profiles());
    EXPECT_EQ(folder.get("input.json"), default_file());
    // The save may not leave a temporary file or a backup behind.
    EXPECT_EQ(folder.names(), std::vector<std::string>{"input.json"});
    EXPECT_TRUE(load_profiles(folder.path()));
    EXPECT_EQ(logs.lines().size(), 0u);
}

TEST_F(ProfilesFile, NothingIsWrittenWithoutAFolder)
{
    // No load has run, so the store has no directory yet and the save has to fail.
    EXPECT_FALSE(save_profiles());
    EXPECT_TRUE(folder.names().empty());
}

// Every field the file holds, as text.
std::string dump(const Binding& b)
{
    // describe() gives the control and the input; the three numbers are added so that a change in
    // one of them shows.
    std::string text = describe(b) + fmt::format(" dz{} t{} s{}", b.deadZone, b.threshold, b.scale);
    // A held input is wrapped in a Binding so that describe() can print it. The other values are
    // fillers; its real threshold is added after the @.
    for (const binding::HeldInput& held : b.held)
        text += " +" + describe(Binding{held.input, 0, {}, 0.f, 1.f, 0.5f}) + fmt::format("@{}", held.threshold);
    return text;
}

// Prints guid, serial, ids, name and port, with ids as four hex digits. A missing port is "-",
// which keeps it apart from port 0: "g||0001:0002||-".
std::string dump(const ControllerIdentity& id)
{
    return fmt::format("{}|{}|{:04x}:{:04x}|{}|{}", id.guid, id.serial, id.vid, id.pid, id.name,
                       id.port ? std::to_string(*id.port) : "-");
}

// Settings are printed as raw float bits, so that a difference in the last bit after the trip
// through decimal text cannot be rounded away.
std::string dump(const Profile& p)
{
    const ProfileSettings& s = p.settings;
    std::string text = dump(p.identity) +
                       fmt::format(" {:08x} {:08x} {:08x} {:08x} {:08x} {:08x} {}{}{}{} {}\n",
                                   std::bit_cast<u32>(s.leftStickDeadZone), std::bit_cast<u32>(s.rightStickDeadZone),
                                   std::bit_cast<u32>(s.leftTriggerThreshold),
                                   std::bit_cast<u32>(s.rightTriggerThreshold),
                                   std::bit_cast<u32>(s.rumbleIntensityLow), std::bit_cast<u32>(s.rumbleIntensityHigh),
                                   s.useDeadzones, s.emulateTriggers, s.forceDeviceRumble, s.wpadExtension,
                                   p.bindings.size());
    // A control with an empty list still gets a line, so "present but empty" and "absent" give
    // different text.
    for (const auto& [control, list] : p.bindings) {
        text += control + ":";
        for (const Binding& b : list)
            text += " [" + dump(b) + "]";
        text += "\n";
    }
    return text;
}

// The state a file carries, as one text: keyboards, controllers and ports in their order, so that
// swapped entries show as well.
std::string dump_store()
{
    const detail::Store& s = detail::g_store;
    std::string text;
    for (const Profile& p : s.keyboards)
        text += "keyboard " + dump(p);
    for (const Profile& p : s.controllers)
        text += "controller " + dump(p);
    for (const PortPreference& p : s.preferences)
        text += fmt::format("port {} {}\n", u32(p.state), dump(p.identity));
    // The strengths are not part of the store and have to be fetched from the gamepad module.
    u16 low = 0, high = 0;
    gamepad::get_device_rumble_intensity(&low, &high);
    return text + fmt::format("device {} {}\n", low, high);
}

// Sets the fields that bind() leaves at their defaults. The three floats are given as dead zone,
// threshold, scale; a swapped pair would still compile.
Binding with(PhysicalInput input, float deadZone, float threshold, float scale,
             std::vector<binding::HeldInput> held = {})
{
    Binding b = bind(input, 0, scale);
    b.deadZone = deadZone;
    b.threshold = threshold;
    b.held = std::move(held);
    return b;
}

// Fills the store with the forms a file can hold, with many values off their defaults so that a
// lost member shows. It appends controllers, so call it on a default store, and after
// load_profiles(), which replaces the store.
void fill_store()
{
    detail::Store& s = detail::g_store;
    Profile& keys = s.keyboards[0];
    keys.bindings["lumen.pad.a"] = {bind(key(SDL_SCANCODE_A))};
    // Two bindings are saved as an array, a single one as an object. Key 100 has no name in the
    // file and is saved as a number.
    keys.bindings["lumen.pad.b"] = {bind(key(100)), bind(mouse(3))};
    // Mouse button 7 has no token either, unlike button 3, which is "right".
    keys.bindings["lumen.pad.z"] = {bind(mouse(7))};
    // An empty list is a state of its own: the control is present with nothing bound, and is saved
    // as null.
    keys.bindings["lumen.pad.start"] = {};
    // Fractions such as 0.1 and 0.3 have no exact binary form, so they test that the decimals in
    // the file bring back the same float.
    keys.bindings["lumen.pad.left_x"] = {
        with(key(SDL_SCANCODE_LEFT), 0.1f, 0.75f, -1.f, {{key(SDL_SCANCODE_LSHIFT), 0.25f}, {mouse(1), 0.5f}}),
        with(key(SDL_SCANCODE_F12), 0.f, 0.5f, 0.3f)};
    keys.bindings["host.action"] = {bind(key(SDL_SCANCODE_RALT))};  // not a pad control; kept all the same
    // The keyboards get different changes, so that a mix-up of their order is noticed.
    s.keyboards[2].settings.wpadExtension = u32(WpadExtension::Core);
    s.keyboards[3].settings.rumbleIntensityLow = 1.f;

    Profile pad;
    // The name has a letter outside ASCII and quotes, which have to be escaped in JSON. There is
    // no port, so none may appear in the file.
    pad.identity = {"03000000de280000ff11000001000000", "ab12", 0x28DE, 0x11FF, "Pädchen \"Pro\"", std::nullopt};
    ProfileSettings& ps = pad.settings;
    ps.emulateTriggers = false;
    ps.useDeadzones = false;
    ps.leftStickDeadZone = 0.3f;
    // 0 for a dead zone and 1 for a threshold are ends of the accepted ranges, so a load must take
    // them.
    ps.rightStickDeadZone = 0.f;
    ps.leftTriggerThreshold = 1.f;
    ps.rightTriggerThreshold = 0.1f;
    ps.rumbleIntensityLow = 0.25f;
    ps.rumbleIntensityHigh = 0.75f;
    ps.forceDeviceRumble = true;
    ps.wpadExtension = u32(WpadExtension::Classic);
    pad.bindings["lumen.pad.a"] = {bind(button(SDL_GAMEPAD_BUTTON_SOUTH))};
    pad.bindings["lumen.pad.trigger_l"] = {bind(axis(SDL_GAMEPAD_AXIS_LEFT_TRIGGER, AxisDirection::Full))};
    // Both directions of one axis drive the control. The held thresholds 1 and 0 are the ends of
    // their range.
    pad.bindings["lumen.pad.left_y"] = {
        bind(axis(SDL_GAMEPAD_AXIS_LEFTY, AxisDirection::Negative)),
        with(axis(SDL_GAMEPAD_AXIS_LEFTY, AxisDirection::Positive), 0.f, 0.5f, -1.f,
             {{button(SDL_GAMEPAD_BUTTON_MISC6), 1.f},
              {axis(SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, AxisDirection::Positive), 0.f}})};
    s.controllers.push_back(pad);
    Profile adapter;
    adapter.identity = {"030000007e0500003703000000000000", "", 0x057E, 0x0337, "GameCube Adapter", 2u};
    adapter.settings.emulateTriggers = false;
    s.controllers.push_back(adapter);
    Profile nso;
    nso.identity = {"03000000ff0000007320000000000000", "", 0x00FF, 0x2073, "NSO", std::nullopt};
    // This product defaults to no emulation when it is loaded, so true has to come from the file
    // to survive.
    nso.settings.emulateTriggers = true;
    s.controllers.push_back(nso);

    s.preferences[0] = {State::Controller, pad.identity};
    s.preferences[1] = {State::Auto, {}};
    // Port 2 is skipped and keeps its default, so the file also has a port with nothing set.
    s.preferences[3] = {State::Controller, adapter.identity};
    // The smallest strength above zero and the largest one, different for low and high so that a
    // swap shows.
    gamepad::set_device_rumble_intensity(1, 0xFFFF);
}

TEST_F(ProfilesFile, WhatIsSavedLoadsBackTheSame)
{
    // Has to come first: it gives the store the directory that the save needs, and it would
    // overwrite a filled store.
    ASSERT_TRUE(load_profiles(folder.path()));  // the folder, with a file of defaults
    fill_store();
    const std::string before = dump_store();
    ASSERT_TRUE(save_profiles());
    const std::string bytes = folder.get("input.json");

    // Store and strengths are wiped, otherwise a load that did nothing would pass the comparison.
    detail::g_store = detail::Store{};
    gamepad::set_device_rumble_intensity(0, 0);
    ASSERT_TRUE(load_profiles(folder.path()));
    EXPECT_EQ(dump_store(), before);
    ASSERT_TRUE(save_profiles());
    // Saving what was loaded must not change a byte, so numbers do not drift from save to save.
    EXPECT_EQ(folder.get("input.json"), bytes);
    EXPECT_EQ(logs.lines().size(), 0u);
}

TEST_F(ProfilesFile, TheFormsOfBindingsInTheFile)
{
    ASSERT_TRUE(load_profiles(folder.path()));
    fill_store();
    ASSERT_TRUE(save_profiles());
    // The root is const, so [] cannot add a missing member; what is read below has to be in the
    // file.
    const json root = saved();
    const json& keys = root["keyboard"][0]["bindings"];
    // Scale, threshold and dead zone are at their defaults here and are left out of the file.
    EXPECT_EQ(keys["lumen.pad.a"], json::parse(R"({"type": "key", "key": "a"})"));
    EXPECT_EQ(keys["lumen.pad.b"], json::parse(R"([{"type": "key", "key": 100},
                                                  {"type": "mouse_button", "button": "right"}])"));
    EXPECT_EQ(keys["lumen.pad.z"], json::parse(R"({"type": "mouse_button", "button": 7})"));
    EXPECT_TRUE(keys["lumen.pad.start"].is_null());
    // The dead zone is 0.1f widened to double. The held mouse button has the default threshold of
    // 0.5 and shows none, while the 0.25 of the shift key is written.
    EXPECT_EQ(keys["lumen.pad.left_x"][0],
              json::parse(R"({"type": "key", "key": "left", "scale": -1.0, "threshold": 0.75,
                              "deadZone": 0.10000000149011612,
                              "held": [{"type": "key", "key": "lshift", "threshold": 0.25},
                                       {"type": "mouse_button", "button": "left"}]})"));
    EXPECT_EQ(keys["lumen.pad.left_x"][1]["key"], "f12");
    EXPECT_EQ(root["keyboard"][2]["settings"]["wpadExtension"], "core");
    EXPECT_FALSE(root["keyboard"][0].contains("identity"));

    const json& pad = root["controllers"][0];
    // The ids are upper case hex text, and the absent port is left out.
    EXPECT_EQ(pad["identity"], json::parse(R"({"guid": "03000000de280000ff11000001000000", "serial": "ab12",
                                               "vid": "28DE", "pid": "11FF", "name": "Pädchen \"Pro\""})"));
    EXPECT_EQ(pad["bindings"]["lumen.pad.trigger_l"],
              json::parse(R"({"type": "gamepad_axis", "axis": "lefttrigger", "direction": "full"})"));
    // A held threshold of 1 differs from the default 0.5 and is written, even though it is an end
    // of the range.
    EXPECT_EQ(pad["bindings"]["lumen.pad.left_y"][1]["held"][0],
              json::parse(R"({"type": "gamepad_button", "button": "misc6", "threshold": 1.0})"));
    EXPECT_EQ(root["controllers"][1]["identity"]["port"], 2);
    // A port has its identity members beside the state, while a controller has them in an object
    // of their own.
    EXPECT_EQ(root["ports"][0], json::parse(R"({"state": "controller", "guid": "03000000de280000ff11000001000000",
                                                "serial": "ab12", "vid": "28DE", "pid": "11FF",
                                                "name": "Pädchen \"Pro\""})"));
    EXPECT_EQ(root["ports"][1], json::parse(R"({"state": "auto"})"));
    // Text outside ASCII is written as it is.
    EXPECT_NE(folder.get("input.json").find("Pädchen"), std::string::npos);
}

// Wraps members in a file of the right version. Port 0 is "none" where the default is Auto, so a
// test can tell from port 0 whether the file was applied.
std::string file_with(const std::string& members)
{
    return R"({"$version": 1, "ports": [{"state": "none"}], )" + members + "}";
}

// Places one binding on control lumen.pad.a of the first keyboard; the next two helpers do the
// same for a controller's binding and for keyboard settings.
std::string keyboard_binding(const std::string& binding)
{
    return file_with(R"("keyboard": [{"bindings": {"lumen.pad.a": )" + binding + "}}]");
}

std::string controller_binding(const std::string& binding)
{
    return file_with(R"("controllers": [{"bindings": {"lumen.pad.a": )" + binding + "}}]");
}

std::string keyboard_settings(const std::string& settings)
{
    return file_with(R"("keyboard": [{"settings": {)" + settings + "}}]");
}

// The faults sit at different depths, from the syntax to an input held by a held input. Whatever
// the depth, the store must end at its defaults, with nothing from the members read before the
// fault.
TEST_F(ProfilesFile, AFileThatFailsIsNotAppliedAtAll)
{
    struct Case {
        const char* name;
        std::string text;
        const char* message;  // after "Unable to load input.json: "; null: nothing logged
    };
    // Some numbers are the first past a limit: mouse buttons run from 1 to 32, scancodes end at
    // 511, and the vendor id of 17 hex digits is 2 to the 64th. A dead zone must stay below 1,
    // while a threshold may be 1. 1e39 fits a double but becomes infinite as a float. Scancode 4
    // exists, but it has a name and must be written as "a".
    const Case kCases[] = {
        {"a syntax error", "{\"$version\": 1,", "parse_error"},
        {"a comment", "{\"$version\": 1 /* no */}", "parse_error"},
        {"a root that is no object", "[1]", "cannot use at() with array"},
        {"no version", "{}", "key '$version' not found"},
        {"version 2", R"({"$version": 2, "ports": [{"state": "none"}]})", nullptr},
        {"a port state of no kind", R"({"$version": 1, "ports": [{"state": "maybe"}]})", nullptr},
        {"a port without state", R"({"$version": 1, "ports": [{}]})", "key 'state' not found"},
        {"a string for a number", keyboard_settings(R"("leftStickDeadZone": "0.1")"),
         "type must be number, but is string"},
        {"a number for a boolean", keyboard_settings(R"("useDeadzones": 1)"), "type must be boolean, but is number"},
        {"null for a value", keyboard_settings(R"("rumbleIntensityLow": null)"), "type must be number, but is null"},
        {"a vendor id that is not hexadecimal", file_with(R"("controllers": [{"identity": {"vid": "zz"}}])"), "stoul"},
        {"a vendor id past 64 bits", file_with(R"("controllers": [{"identity": {"vid": "10000000000000000"}}])"),
         "stoul"},
        {"a stick dead zone of 1", keyboard_settings(R"("leftStickDeadZone": 1)"), "invalid profile settings"},
        {"a negative trigger threshold", keyboard_settings(R"("rightTriggerThreshold": -0.01)"),
         "invalid profile settings"},
        {"a rumble strength above 1", keyboard_settings(R"("rumbleIntensityHigh": 1.5)"), "invalid profile settings"},
        {"an unknown extension", keyboard_settings(R"("wpadExtension": "nunchuk")"), "invalid extension"},
        {"an unknown input type", keyboard_binding(R"({"type": "joystick"})"), "invalid input type"},
        {"no type", keyboard_binding(R"({"key": "a"})"), "key 'type' not found"},
        {"no key", keyboard_binding(R"({"type": "key"})"), "key 'key' not found"},
        {"a named key as a number", keyboard_binding(R"({"type": "key", "key": 4})"), "invalid scancode"},
        {"a key token in upper case", keyboard_binding(R"({"type": "key", "key": "A"})"), "invalid scancode"},
        {"scancode 512", keyboard_binding(R"({"type": "key", "key": 512})"), "invalid scancode"},
        {"no button", keyboard_binding(R"({"type": "mouse_button"})"), "key 'button' not found"},
        {"no axis", controller_binding(R"({"type": "gamepad_axis"})"), "key 'axis' not found"},
        {"mouse button 0", keyboard_binding(R"({"type": "mouse_button", "button": 0})"), "invalid mouse button"},
        {"mouse button 33", keyboard_binding(R"({"type": "mouse_button", "button": 33})"), "invalid mouse button"},
        {"an unknown mouse token", keyboard_binding(R"({"type": "mouse_button", "button": "x3"})"),
         "invalid mouse button"},
        {"a gamepad button as a number", controller_binding(R"({"type": "gamepad_button", "button": 0})"),
         "invalid gamepad button"},
        {"an unknown axis", controller_binding(R"({"type": "gamepad_axis", "axis": "leftz"})"),
         "invalid gamepad axis"},
        {"an unknown direction", controller_binding(R"({"type": "gamepad_axis", "axis": "leftx", "direction": "up"})"),
         "invalid gamepad axis"},
        {"a scale beyond single precision", keyboard_binding(R"({"type": "key", "key": "a", "scale": 1e39})"),
         "nonfinite binding"},
        {"a binding's dead zone of 1", keyboard_binding(R"({"type": "key", "key": "a", "deadZone": 1})"),
         "input does not belong to profile"},
        {"a threshold above 1", keyboard_binding(R"({"type": "key", "key": "a", "threshold": 1.5})"),
         "input does not belong to profile"},
        {"a gamepad input for the keyboard", keyboard_binding(R"({"type": "gamepad_button", "button": "south"})"),
         "input does not belong to profile"},
        {"a key held with a gamepad button",
         controller_binding(R"({"type": "gamepad_button", "button": "south", "held": [{"type": "key", "key": "a"}]})"),
         "input does not belong to profile"},
        {"a held threshold above 1",
         keyboard_binding(R"({"type": "key", "key": "a", "held": [{"type": "key", "key": "b", "threshold": 2}]})"),
         "input does not belong to profile"},
        {"a bad input held by a held input",
         keyboard_binding(
             R"({"type": "key", "key": "a", "held": [{"type": "key", "key": "b", "held": [{"type": "pedal"}]}]})"),
         "invalid input type"},
        {"a bad element after good ones", file_with(R"("controllers": [{}, {}, {"settings": {"useDeadzones": 0}}])"),
         "type must be boolean, but is number"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        logs.clear();
        // Put in before the load and expected to be gone after it: a failed load leaves the
        // defaults and not the store that was there.
        detail::g_store.keyboards[1].bindings["lumen.pad.b"] = {};
        EXPECT_FALSE(load(c.text));
        const detail::Store& s = detail::g_store;
        EXPECT_TRUE(s.keyboards[0].bindings.empty());
        EXPECT_TRUE(s.keyboards[1].bindings.empty());
        EXPECT_TRUE(s.controllers.empty());
        // The file asks for "none" in the cases that carry a port list, so Auto shows that the
        // list was not applied.
        EXPECT_EQ(s.preferences[0].state, State::Auto);
        // An unsupported version and an unknown port state make the load fail without a log line.
        if (!c.message) {
            EXPECT_EQ(logs.lines().size(), 0u);
            continue;
        }
        // Stops here when the count is wrong, because the checks below read the first line.
        ASSERT_EQ(logs.lines().size(), 1u);
        EXPECT_EQ(logs.lines()[0].module, "lumen::pad");
        EXPECT_EQ(logs.lines()[0].level, LUMEN_LOG_WARNING);
        const std::string& message = logs.lines()[0].message;
        EXPECT_TRUE(message.starts_with("Unable to load input.json: ")) << message;
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
}

// The device member is read after the rest has been applied. A fault in it makes the load return
// false, but ports and profiles from the file stay in effect.
TEST_F(ProfilesFile, ABadDeviceMemberKeepsWhatWasReadBeforeIt)
{
    for (const char* device : {R"("loud")", R"({"rumbleIntensityLow": "loud"})"}) {
        SCOPED_TRACE(device);
        logs.clear();
        // Values that no default gives, so that unchanged strengths can be told from reset ones.
        gamepad::set_device_rumble_intensity(5, 6);
        EXPECT_FALSE(load(file_with(std::string(R"("device": )") + device)));
        // "none" came from the file, so the ports were taken over although the load failed.
        EXPECT_EQ(detail::g_store.preferences[0].state, State::None);
        u16 low = 0, high = 0;
        gamepad::get_device_rumble_intensity(&low, &high);
        EXPECT_EQ(low, 5);
        EXPECT_EQ(high, 6);
        EXPECT_TRUE(logs.contains("Unable to load input.json: "));
    }
}

// A folder where the file should be: nothing is read, and no save may
// replace it.
TEST_F(ProfilesFile, AnInputJsonThatCannotBeRead)
{
    std::filesystem::create_directory(folder / "input.json");
    EXPECT_FALSE(load_profiles(folder.path()));
    // A file that cannot be opened fails without a message, unlike one with bad content.
    EXPECT_TRUE(logs.lines().empty());
    EXPECT_FALSE(save_profiles());
    // The refused save leaves no temporary file and no .bak beside the directory.
    EXPECT_EQ(folder.names(), std::vector<std::string>{"input.json"});
    EXPECT_TRUE(std::filesystem::is_directory(folder / "input.json"));
}

TEST_F(ProfilesFile, DeviceStrengths)
{
    struct Case {
        const char* name;
        const char* device;
        u16 low, high;
    };
    // A missing strength is 0.5, and 0.5 * 65535 = 32767.5 is cut to 32767. Booleans are accepted
    // as 1 and 0 here, while a number in place of a boolean fails the load.
    const Case kCases[] = {
        {"clamped to 1 and 0", R"({"rumbleIntensityLow": 1.5, "rumbleIntensityHigh": -1})", 65535, 0},
        {"absent members are one half", "{}", 32767, 32767},
        {"a boolean is a number", R"({"rumbleIntensityLow": true, "rumbleIntensityHigh": false})", 65535, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(load(file_with(std::string(R"("device": )") + c.device)));
        u16 low = 0, high = 0;
        gamepad::get_device_rumble_intensity(&low, &high);
        EXPECT_EQ(low, c.low);
        EXPECT_EQ(high, c.high);
    }
}

// Each strength is written divided by 65535 and read multiplied by it, both
// in single precision; a double product would give these back one lower.
TEST_F(ProfilesFile, DeviceStrengthsComeBackUnchanged)
{
    // Gives the store its directory; without it the saves below would return false.
    ASSERT_TRUE(load_profiles(folder.path()));
    const u16 kValues[] = {0, 1, 2, 3, 0x7FFF, 0x8000, 32895, 0xFFFE, 0xFFFF};
    for (const u16 value : kValues) {
        SCOPED_TRACE(value);
        // High gets the complement of low, for example 65535 beside 0, so a swap of the two cannot
        // pass.
        gamepad::set_device_rumble_intensity(value, u16(0xFFFF - value));
        ASSERT_TRUE(save_profiles());
        // Overwritten between save and load, so the values checked have to come from the file.
        gamepad::set_device_rumble_intensity(0x1234, 0x1234);
        ASSERT_TRUE(load_profiles(folder.path()));
        u16 low = 0, high = 0;
        gamepad::get_device_rumble_intensity(&low, &high);
        EXPECT_EQ(low, value);
        EXPECT_EQ(high, 0xFFFF - value);
    }
}

TEST_F(ProfilesFile, ListsOfOtherLengthsAndNull)
{
    // Six ports are given for four places. The fifth and sixth are not looked at: "bogus" would
    // fail the load if it stood among the first four. There are two keyboards, so the others keep
    // their defaults, and null counts as an empty list of controllers.
    ASSERT_TRUE(load(R"({"$version": 1,
        "ports": [{"state": "none"}, {"state": "controller", "guid": "g", "vid": "1", "pid": "2"}, {"state": "auto"},
                  {"state": "none"}, {"state": "auto"}, {"state": "bogus"}],
        "keyboard": [{"bindings": {"lumen.pad.a": null, "lumen.pad.b": [{"type": "key", "key": "b"}]}},
                     {"settings": {"useDeadzones": false}}],
        "controllers": null})"));
    // A reference to the global store, so it also shows the result of the second load further
    // down.
    const detail::Store& s = detail::g_store;
    EXPECT_EQ(s.preferences[0].state, State::None);
    EXPECT_EQ(s.preferences[1].state, State::Controller);
    // The ids "1" and "2" are read as hex and printed with four digits.
    EXPECT_EQ(dump(s.preferences[1].identity), "g||0001:0002||-");
    EXPECT_EQ(s.preferences[2].state, State::Auto);
    ASSERT_EQ(s.keyboards[0].bindings.count("lumen.pad.a"), 1u);  // present, but empty
    EXPECT_TRUE(s.keyboards[0].bindings.at("lumen.pad.a").empty());
    // Key "b" is scancode 5. The question mark stands where describe() would name the control.
    EXPECT_EQ(describe(s.keyboards[0].bindings.at("lumen.pad.b")), std::vector<std::string>{"? k5"});
    EXPECT_FALSE(s.keyboards[1].settings.useDeadzones);
    EXPECT_TRUE(s.keyboards[2].settings.useDeadzones);
    EXPECT_TRUE(s.controllers.empty());

    // The values of an object are read in key order.
    ASSERT_TRUE(load(file_with(R"("controllers": {"b": {"identity": {"name": "second"}},
                                                  "a": {"identity": {"name": "first"}}})")));
    ASSERT_EQ(s.controllers.size(), 2u);
    // An object is taken as a list of its values. "a" comes before "b" although the file has them
    // the other way round.
    EXPECT_EQ(s.controllers.front().identity.name, "first");
    EXPECT_TRUE(logs.lines().empty());
}

// Checks how an identity is cleaned up on loading, and that the trigger default follows from the
// final ids unless the file gives emulateTriggers itself.
TEST_F(ProfilesFile, IdentitiesAndTheirTriggerDefault)
{
    struct Case {
        const char* name;
        const char* element;
        const char* identity;
        bool emulate;
    };
    // Text ids are hex, with or without 0x, while a JSON number is taken as it is: 4660 is 0x1234.
    // Serials lose their separators and become lower case. SDL stores the ids in the GUID low byte
    // first, so 7e05 and 3703 give 057e:0337; they are used when the file has an id of 0. An
    // element that is no object gives a default profile and not an error.
    const Case kCases[] = {
        {"hexadecimal text and numbers",
         R"({"identity": {"vid": "0x57e", "pid": 4660, "serial": "AB:cd-1", "port": 3}})",
         "|abcd1|057e:1234||3", true},
        {"a GameCube adapter", R"({"identity": {"vid": "057E", "pid": "0337"}})", "||057e:0337||-", false},
        {"the NSO GameCube product of any vendor", R"({"identity": {"vid": "0001", "pid": "2073"}})",
         "||0001:2073||-", false},
        {"an adapter told to emulate",
         R"({"identity": {"vid": "057E", "pid": "0337"}, "settings": {"emulateTriggers": true}})", "||057e:0337||-",
         true},
        {"ids from the GUID when one is 0",
         R"({"identity": {"guid": "030000007e0500003703000000000000", "vid": "0000"}})",
         "030000007e0500003703000000000000||057e:0337||-", false},
        {"ids given are kept", R"({"identity": {"guid": "030000007e0500003703000000000000", "vid": "1", "pid": "2"}})",
         "030000007e0500003703000000000000||0001:0002||-", true},
        {"no identity", R"({"settings": {}})", "||0000:0000||-", true},
        {"not an object", "7", "||0000:0000||-", true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(load(file_with(std::string(R"("controllers": [)") + c.element + "]")));
        // Checked before front() is used, which needs a controller in the list.
        ASSERT_EQ(detail::g_store.controllers.size(), 1u);
        const Profile& p = detail::g_store.controllers.front();
        EXPECT_EQ(dump(p.identity), c.identity);
        EXPECT_EQ(p.settings.emulateTriggers, c.emulate);
    }
    // A keyboard element with an identity takes it too.
    ASSERT_TRUE(load(file_with(R"("keyboard": [{"identity": {"name": "kb"}}])")));
    EXPECT_EQ(detail::g_store.keyboards[0].identity.name, "kb");
}

// The limit is 0x1000000 bytes, or 16 MiB. The file is padded with spaces, which JSON ignores, so
// the size alone decides: the exact limit loads and one byte more is refused without a message.
TEST_F(ProfilesFile, TheSizeBound)
{
    const std::string head = R"({"$version": 1})";
    std::string text = head + std::string(0x1000000 - head.size(), ' ');
    EXPECT_TRUE(load(text));
    EXPECT_FALSE(load(text + " "));
    EXPECT_TRUE(logs.lines().empty());
}

// A file from a later version must survive the next save. The failed load is remembered, and the
// save copies the file to .bak before it writes.
TEST_F(ProfilesFile, AnUnreadableFileIsKeptBeforeItIsReplaced)
{
    const std::string newer = R"({"$version": 2, "fromTheFuture": true})";
    EXPECT_FALSE(load(newer));
    EXPECT_EQ(folder.get("input.json"), newer);  // a failed load writes nothing
    ASSERT_TRUE(save_profiles());
    EXPECT_EQ(folder.get("input.json.bak"), newer);
    // The failed load left the defaults in the store, so those are what the save writes.
    EXPECT_EQ(folder.get("input.json"), default_file());
    EXPECT_TRUE(logs.contains("Kept the unreadable input.json as "));

    // Only the file that failed is kept: later saves leave the copy alone.
    folder.put("input.json.bak", "mine");
    // The file on disk is now our own, so this save has no reason to touch the backup.
    ASSERT_TRUE(save_profiles());
    EXPECT_EQ(folder.get("input.json.bak"), "mine");
}

TEST_F(ProfilesFile, AFailedWriteLeavesTheFolderAsItWas)
{
    // The directory is set by hand, without a load, so no failed read stands in the way and the
    // save gets as far as writing. It then fails because a directory has the name of the file.
    detail::g_store.directory = folder.path();
    std::filesystem::create_directory(folder / "input.json");
    EXPECT_FALSE(save_profiles());
    // A temporary file left behind by the failed save would show up here.
    EXPECT_EQ(folder.names(), std::vector<std::string>{"input.json"});
    EXPECT_TRUE(std::filesystem::is_directory(folder / "input.json"));
}

TEST_F(ProfilesFile, TheFirstUseOfTheProfilesLoadsTheConfigurationFolder)
{
    // The configuration takes a plain pointer, so the string needs a name; a temporary would be
    // gone before profile() reads the path.
    const std::string path = folder.path().string();
    g_config.config_path = path.c_str();
    folder.put("input.json", file_with(R"("keyboard": [{"settings": {"useDeadzones": false}}])"));
    // Nothing has been loaded explicitly: this first call for a profile has to do it.
    ASSERT_NE(profile(keyboard(0)), nullptr);
    EXPECT_FALSE(profile(keyboard(0))->settings.useDeadzones);
    EXPECT_EQ(detail::g_store.directory, folder.path());
}

// The child saves over and over, flipping between two stores; whenever it
// dies, the file holds one of the two whole.
TEST_F(ProfilesFile, KilledWhileSavingLeavesOneWholeFile)
{
    ASSERT_TRUE(load_profiles(folder.path()));
    fill_store();
    // Two hundred more controllers make the file long, so that a kill has a better chance to land
    // in the middle of a write.
    for (int i = 0; i < 200; ++i) {
        Profile extra;
        extra.identity.name = fmt::format("pad {}", i);
        // The remainder keeps both buttons between 0 and 25; for i = 25 the pair is 25 and 0.
        extra.bindings["lumen.pad.a"] = {bind(button(i % 26)), bind(button((i + 1) % 26))};
        detail::g_store.controllers.push_back(extra);
    }
    ASSERT_TRUE(save_profiles());
    const std::string first = folder.get("input.json");
    // One setting separates the two stores. Both files are taken from real saves, so the child can
    // later be compared with them byte for byte.
    detail::g_store.keyboards[0].settings.useDeadzones = false;
    ASSERT_TRUE(save_profiles());
    const std::string second = folder.get("input.json");
    // If the two were equal, the comparison in the rounds would prove less.
    ASSERT_NE(first, second);

    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        // The child gets its own copy of the store, so its changes do not reach the parent; they
        // share the folder on disk.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The loop has no end, which keeps the child from returning into the test runner. The
            // kill below is what stops it.
            for (bool flip = false;; flip = !flip) {
                detail::g_store.keyboards[0].settings.useDeadzones = flip;
                save_profiles();
            }
        }
        // The delay grows from 2 ms in round 0 to 8.6 ms in round 11, so that the kills fall at
        // different points of a save.
        std::this_thread::sleep_for(std::chrono::microseconds(2000 + 600 * round));
        // SIGKILL cannot be caught, so the child has no chance to finish or clean up a save.
        kill(child, SIGKILL);
        int status = 0;
        // Waits until the child is gone; before that it could still replace the file while it is
        // being read.
        waitpid(child, &status, 0);
        // Fails if the child ended by itself, since the round would then not have tested an
        // interrupted save.
        ASSERT_TRUE(WIFSIGNALED(status));
        const std::string now = folder.get("input.json");
        EXPECT_TRUE(now == first || now == second) << now.size() << " bytes";
    }
}

}  // namespace
}  // namespace lumen::pad::test
