// The binding files of earlier versions, written here byte by byte as those
// versions laid them out, converted into port choices, keyboard overrides
// and controller profiles; files that fail a check are left where they are.
#include "lumen/pad/legacy_migration.h"

#include <bit>

#include "lumen/input/gamepad.h"
#include "lumen/pad/profiles_file.h"
#include "tests/lumen/pad/pad_fixture.h"

namespace lumen::pad::test {
namespace {

using State = PortPreference::State;

// Little-endian fields.
struct Bytes {
    std::string data;

    // Returns the object itself, as the other writers do, so a record can be written as one chain
    // in the order of its fields.
    Bytes& u8(unsigned v)
    {
        data += char(v);
        return *this;
    }
    // Low byte first: 0x1234 is written as 34 12. The 32-bit writer builds on this one and so
    // keeps the same order.
    Bytes& u16(unsigned v) { return u8(v & 0xFF).u8(v >> 8 & 0xFF); }
    Bytes& u32(u64 v) { return u16(v & 0xFFFF).u16(v >> 16 & 0xFFFF); }
    // The length comes first as 32 bits, then the bytes without a terminator. An empty string is
    // four zero bytes.
    Bytes& str(const std::string& s)
    {
        u32(s.size());
        data += s;
        return *this;
    }
    Bytes& zeros(size_t n)
    {
        data.append(n, '\0');
        return *this;
    }
};

constexpr u32 kPortsMagic = 0x54525043, kKeyboardMagic = 0x444E424B, kControllerMagic = 0x4C525443;
// SDL's text form of a USB GUID: bus 3, vendor 057E, product 0337.
constexpr const char* kAdapterGuid = "030000007e0500003703000000000000";

// Kind 0 stands for automatic, 1 for no controller and 2 for a chosen one; 3 is used below as an
// invalid value. The two strings are written for each kind, even when empty.
struct PortRecord {
    unsigned kind = 0;
    std::string guid, serial;
};

// Version 2 ends after the records, while version 3 adds two 16-bit rumble strengths. The helper
// checks nothing, which is how the failing files below are made.
std::string ports_file(u32 version, const std::vector<PortRecord>& records, std::vector<unsigned> strengths = {})
{
    Bytes b;
    b.u32(kPortsMagic).u32(version);
    for (const PortRecord& r : records)
        b.u8(r.kind).str(r.guid).str(r.serial);
    for (const unsigned s : strengths)
        b.u16(s);
    return b.data;
}

// The pad bit of each button, in the order in which a keyboard record stores them.
constexpr u16 kPadButtons[12] = {0x0100, 0x0200, 0x0400, 0x0800, 0x1000, 0x0010,
                                 0x0040, 0x0020, 0x0008, 0x0004, 0x0001, 0x0002};

// Key codes for the 12 buttons (A, B, X, Y, Start, Z, L, R, Up, Down, Left,
// Right) and the 10 pad axes.
struct KeyboardRecord {
    unsigned enabled = 1;
    // Round brackets on purpose: they give twelve zeros, where braces would give a list of the two
    // numbers 12 and 0.
    std::vector<s32> buttons = std::vector<s32>(12, 0);
    std::vector<s32> axes = std::vector<s32>(10, 0);
    bool scrambled = false;  // the pad fields out of their fixed order
};

Bytes& put(Bytes& b, const KeyboardRecord& r)
{
    b.u8(r.enabled);
    // Each row takes 8 bytes: key code, pad bit and two bytes of padding. The scrambled form
    // writes the bits in reverse, so row 0 carries the bit of row 11 while the key codes stay in
    // place.
    for (size_t i = 0; i < 12; ++i)
        b.u32(u32(r.buttons[i])).u16(kPadButtons[r.scrambled ? 11 - i : i]).zeros(2);
    for (size_t i = 0; i < 10; ++i)
        b.u32(u32(r.axes[i])).u16(u32(i)).zeros(2);
    return b;
}

std::string keyboard_file(const std::vector<KeyboardRecord>& records)
{
    Bytes b;
    // The header is 32 bytes: magic, version and 24 zeros. The version therefore starts at offset
    // 4, which a test below overwrites.
    b.u32(kKeyboardMagic).u32(3).zeros(24);
    for (const KeyboardRecord& r : records)
        put(b, r);
    return b.data;
}

// A native button of -1 means unmapped. A pad value of 0 means the row was never filled in.
struct ButtonRow {
    s32 native;
    unsigned pad;
};
// Either the axis with its sign or the button supplies the input, and -1 marks the one not used.
// The pad value is the row's own index in an undamaged file.
struct AxisRow {
    s32 axis, sign, button;
    unsigned pad;
};

struct ControllerRecord {
    unsigned emulate = 1, deadzones = 1;
    unsigned leftDeadZone = 8000, rightDeadZone = 8000, leftThreshold = 31150, rightThreshold = 31150;
    std::vector<ButtonRow> buttons{{0, 0x0100}, {1, 0x0200}, {2, 0x0400}, {3, 0x0800}, {6, 0x1000}, {10, 0x0010},
                                   {-1, 0x0040}, {-1, 0x0020}, {11, 0x0008}, {12, 0x0004}, {13, 0x0001}, {14, 0x0002}};
    std::vector<AxisRow> axes{{0, 1, -1, 0},  {0, -1, -1, 1}, {1, -1, -1, 2}, {1, 1, -1, 3}, {2, 1, -1, 4},
                              {2, -1, -1, 5}, {3, -1, -1, 6}, {3, 1, -1, 7},  {4, 1, -1, 8}, {5, 1, -1, 9}};
};

// A record is 266 bytes long: 10 of flags and limits, 12 button rows of 8 and 10 axis rows of 16.
Bytes& put(Bytes& b, const ControllerRecord& r)
{
    b.u8(r.emulate).u8(r.deadzones).u16(r.leftDeadZone).u16(r.rightDeadZone).u16(r.leftThreshold).u16(r.rightThreshold);
    for (const ButtonRow& row : r.buttons)
        b.u32(u32(row.native)).u16(row.pad).zeros(2);
    for (const AxisRow& row : r.axes)
        b.u32(u32(row.axis)).u32(u32(row.sign)).u32(u32(row.button)).u16(row.pad).zeros(2);
    return b;
}

// A port counts as empty when its button rows carry no pad bit. The other fields keep their usual
// values, so it is these zeros that are recognised.
ControllerRecord empty_port()
{
    ControllerRecord r;
    for (ButtonRow& row : r.buttons)
        row.pad = 0;
    return r;
}

// One controller with its strengths (and in version 4 the force byte), or
// with the adapter flag four records.
std::string controller_file(u32 version, const std::vector<ControllerRecord>& records, bool adapter,
                            std::vector<unsigned> tail = {})
{
    Bytes b;
    // Again a 32-byte header, here with the adapter flag after the version. The first record, and
    // with it the emulate byte, starts at offset 32.
    b.u32(kControllerMagic).u32(version).u8(adapter).zeros(23);
    for (const ControllerRecord& r : records)
        put(b, r);
    // The first two tail values are 16-bit strengths and a third is the single force byte. A
    // shorter tail yields a truncated file.
    for (size_t i = 0; i < tail.size(); ++i)
        i < 2 ? b.u16(tail[i]) : b.u8(tail[i]);
    return b.data;
}

class Migration : public PadTest {
protected:
    void SetUp() override
    {
        PadTest::SetUp();
        // A known starting value that no test file contains, so a migration that leaves the device
        // strengths alone can be told from one that sets them.
        gamepad::set_device_rumble_intensity(1, 1);
    }

    // Returns the names of the files that were converted, which is how a test sees that a file was
    // rejected. What was found besides the bindings goes into the member found.
    std::vector<std::string> migrate()
    {
        std::vector<std::filesystem::path> paths;
        detail::migrate_legacy(folder.path(), paths, found);
        std::vector<std::string> names;
        for (const std::filesystem::path& p : paths)
            names.push_back(p.filename().string());
        return names;
    }
    static std::vector<unsigned> device()
    {
        u16 low = 0, high = 0;
        gamepad::get_device_rumble_intensity(&low, &high);
        return {low, high};
    }
    // The keyboard profile of the port as "a k4", "start -" for an empty entry.
    static std::vector<std::string> keyboard_lines(u32 port)
    {
        std::vector<std::string> lines;
        for (const auto& [name, list] : detail::g_store.keyboards[port].bindings) {
            const std::string control = name.substr(std::string("lumen.pad.").size());
            if (list.empty())
                lines.push_back(control + " -");
            for (const Binding& b : list) {
                // The store keeps bindings under the control's name. The copy gets the control
                // looked up from that name, so that describe() can print it.
                Binding named = b;
                named.control = binding::find_control(name);
                lines.push_back(describe(named));
            }
        }
        return lines;
    }

    ScratchFolder folder;
    LegacyMigration found;
};

TEST_F(Migration, PortChoices)
{
    folder.put("controller_ports.dat",
               ports_file(2, {{0, "", ""}, {2, kAdapterGuid, "SN-1"}, {1, "", ""}, {2, "0300000034120000", ""}}));
    EXPECT_EQ(migrate(), std::vector<std::string>{"controller_ports.dat"});
    const detail::Store& s = detail::g_store;
    EXPECT_EQ(s.preferences[0].state, State::Auto);
    EXPECT_EQ(s.preferences[1].state, State::Controller);
    EXPECT_EQ(s.preferences[1].identity.guid, kAdapterGuid);
    EXPECT_EQ(s.preferences[1].identity.serial, "sn1");  // as every identity holds it
    EXPECT_EQ(s.preferences[1].identity.vid, 0x057E);
    EXPECT_EQ(s.preferences[1].identity.pid, 0x0337);
    // The number comes from the position of the record: the adapter's entry is the second, so it
    // is port 1. The fourth record names another device and gets no port.
    EXPECT_EQ(s.preferences[1].identity.port, 1u);  // an adapter port keeps its number
    EXPECT_EQ(s.preferences[2].state, State::None);
    EXPECT_EQ(s.preferences[3].state, State::Controller);
    EXPECT_FALSE(s.preferences[3].identity.port.has_value());
    // Version 2 has no strengths, so both take the default of 0x8000 in place of the 1 set up by
    // the fixture.
    EXPECT_EQ(device(), (std::vector<unsigned>{0x8000, 0x8000}));
    EXPECT_FALSE(found.port_controllers[0].has_value());
    ASSERT_TRUE(found.port_controllers[1].has_value());
    EXPECT_EQ(found.port_controllers[1]->guid, kAdapterGuid);
    EXPECT_TRUE(found.port_controllers[3].has_value());

    folder.put("controller_ports.dat", ports_file(3, std::vector<PortRecord>(4), {0x1234, 0xFEDC}));
    EXPECT_EQ(migrate().size(), 1u);
    EXPECT_EQ(device(), (std::vector<unsigned>{0x1234, 0xFEDC}));
}

TEST_F(Migration, PortChoicesThatFailTheirChecks)
{
    const std::vector<PortRecord> four(4);
    std::string wrongMagic = ports_file(2, four);
    wrongMagic[0] = 'X';
    // Each file breaks one rule and must be refused as a whole. The file with three records begins
    // with a valid choice, yet port 0 stays automatic, so nothing is applied before the complete
    // file has passed.
    const std::pair<const char*, std::string> kCases[] = {
        {"a wrong magic", wrongMagic},
        {"version 4", ports_file(4, four)},
        {"a kind above 2", ports_file(2, {{0, "", ""}, {3, "", ""}, {0, "", ""}, {0, "", ""}})},
        {"a string of 257 bytes",
         ports_file(2, {{0, "", ""}, {2, std::string(257, 'a'), ""}, {0, "", ""}, {0, "", ""}})},
        {"three records", ports_file(2, {{2, kAdapterGuid, ""}, {0, "", ""}, {0, "", ""}})},
        {"version 3 without strengths", ports_file(3, four)},
    };
    for (const auto& [name, bytes] : kCases) {
        SCOPED_TRACE(name);
        folder.put("controller_ports.dat", bytes);
        EXPECT_TRUE(migrate().empty());
        // Port 0 on automatic and port 1 on none are the values of an untouched store, and
        // strengths of 1 are the fixture's own.
        EXPECT_EQ(detail::g_store.preferences[0].state, State::Auto);
        EXPECT_EQ(detail::g_store.preferences[1].state, State::None);
        EXPECT_EQ(device(), (std::vector<unsigned>{1, 1}));
        EXPECT_TRUE(folder.has("controller_ports.dat"));
    }
}

TEST_F(Migration, KeyboardBindings)
{
    KeyboardRecord port0;  // its flag is clear, yet port 0 always took the keyboard
    port0.enabled = 0;
    // Negative codes are mouse buttons, numbered -code - 1: -2 gives m1 and -6 gives m5. Both 0
    // and -1 mean no key and leave an explicit empty entry.
    port0.buttons = {4, -2, 0, -1, 40, 29, 0, 0, 82, 81, 80, 79};
    // The first two entries are the halves of left_x, so key 4 for the second comes out scaled by
    // -1. The 225 in the ninth place is trigger L.
    port0.axes = {7, 4, 0, 0, 0, 0, 0, 0, 225, 0};
    KeyboardRecord port1;
    port1.buttons[0] = -6;
    KeyboardRecord port2 = port0;  // flag clear: not converted
    KeyboardRecord port3 = port1;  // out of order: not converted
    port3.scrambled = true;
    folder.put("keyboard_bindings.dat", keyboard_file({port0, port1, port2, port3}));

    EXPECT_EQ(migrate(), std::vector<std::string>{"keyboard_bindings.dat"});
    EXPECT_EQ(keyboard_lines(0), (std::vector<std::string>{
                                     "a k4", "b m1", "down k81", "l -", "left k80", "left_x k7", "left_x k4 x-1",
                                     "left_y -", "r -", "right k79", "right_x -", "right_y -", "start k40",
                                     "trigger_l k225", "trigger_r -", "up k82", "x -", "y -", "z k29"}));
    EXPECT_EQ(keyboard_lines(1).front(), "a m5");
    EXPECT_TRUE(keyboard_lines(2).empty());
    EXPECT_TRUE(keyboard_lines(3).empty());
    // The flags are reported as the file has them, apart from whether bindings were converted:
    // port 0 is false though its keys were taken, and port 3 true though its record was skipped.
    EXPECT_EQ(found.keyboard_enabled, (std::array<bool, 4>{false, true, false, true}));
}

TEST_F(Migration, AShortKeyboardFileIsNotApplied)
{
    KeyboardRecord record;
    record.buttons[0] = 4;
    record.enabled = 0;
    // Three records where four are needed. Port 0 takes its keys whatever its flag says, so its
    // empty list shows that the file as a whole was refused.
    folder.put("keyboard_bindings.dat", keyboard_file({record, record, record}));
    EXPECT_TRUE(migrate().empty());
    EXPECT_TRUE(keyboard_lines(0).empty());
    EXPECT_TRUE(folder.has("keyboard_bindings.dat"));

    std::string version2 = keyboard_file({record, record, record, record});
    // The low byte of the version, turning 3 into 2.
    version2[4] = 2;
    folder.put("keyboard_bindings.dat", version2);
    EXPECT_TRUE(migrate().empty());
}

TEST_F(Migration, AControllerFile)
{
    ControllerRecord r;
    // The largest dead zone is held at 0.99, while the same number as a trigger threshold gives
    // (32767 + 1) / 32767 and is held at 1.
    r.leftDeadZone = 32767;
    r.rightThreshold = 32767;
    r.axes[8] = {-1, 1, 9, 8};  // trigger L from the left shoulder button
    r.axes[9] = {9, 1, -1, 9};  // no such axis, no button: an empty entry
    // The file name supplies name, vendor and product, with hexadecimal digits in either case. The
    // tail holds both strengths and the force byte of version 4.
    folder.put("My Pad_28de_11FF.controller", controller_file(4, {r}, false, {0x4000, 0xC000, 1}));
    EXPECT_EQ(migrate(), std::vector<std::string>{"My Pad_28de_11FF.controller"});

    ASSERT_EQ(detail::g_store.controllers.size(), 1u);
    const Profile& p = detail::g_store.controllers.front();
    EXPECT_EQ(p.identity.name, "My Pad");
    EXPECT_EQ(p.identity.vid, 0x28DE);
    EXPECT_EQ(p.identity.pid, 0x11FF);
    EXPECT_TRUE(p.identity.guid.empty());
    EXPECT_FALSE(p.identity.port.has_value());
    const ProfileSettings& s = p.settings;
    EXPECT_EQ(s.leftStickDeadZone, 0.99f);
    // Comparing the bits asks for exactly this float, about 0.244, so a different rounding or
    // divisor would be noticed.
    EXPECT_EQ(std::bit_cast<u32>(s.rightStickDeadZone), 0x3E7A01F4u);   // 8000 / 32767
    EXPECT_EQ(std::bit_cast<u32>(s.leftTriggerThreshold), 0x3F735FE7u);  // (31150 + 1) / 32767
    EXPECT_EQ(s.rightTriggerThreshold, 1.f);
    EXPECT_EQ(s.rumbleIntensityLow, float(0x4000) / 65535.f);
    EXPECT_EQ(s.rumbleIntensityHigh, float(0xC000) / 65535.f);
    EXPECT_TRUE(s.forceDeviceRumble);
    EXPECT_TRUE(s.emulateTriggers);
    EXPECT_TRUE(s.useDeadzones);
    // Trigger emulation on: L and R without a button get no entry at all.
    EXPECT_EQ(p.bindings.count("lumen.pad.l"), 0u);
    EXPECT_EQ(describe(p.bindings.at("lumen.pad.trigger_l")), std::vector<std::string>{"trigger_l b9"});
    EXPECT_TRUE(p.bindings.at("lumen.pad.trigger_r").empty());
    EXPECT_EQ(describe(p.bindings.at("lumen.pad.left_y")), (std::vector<std::string>{"left_y a1-", "left_y a1+ x-1"}));
}

TEST_F(Migration, AnAdapterFileAddsOneProfilePerFilledPort)
{
    ControllerRecord filled;
    filled.emulate = 0;
    // A profile that is already stored. The loop below starts one behind it and so also checks
    // that migrated profiles are appended.
    detail::add_legacy_controller(Profile{});  // migrated profiles go behind the stored ones
    folder.put("pad_057E_0337.controller",
               controller_file(3, {empty_port(), filled, empty_port(), filled}, true));
    EXPECT_EQ(migrate(), std::vector<std::string>{"pad_057E_0337.controller"});
    const auto& list = detail::g_store.controllers;
    ASSERT_EQ(list.size(), 3u);
    std::vector<u32> ports;
    for (auto it = std::next(list.begin()); it != list.end(); ++it) {
        EXPECT_EQ(it->identity.name, "pad");
        // An adapter file has no strengths of its own, and its profiles take 0x7FFF, not the
        // 0x8000 used for the device.
        EXPECT_EQ(it->settings.rumbleIntensityLow, float(0x7FFF) / 65535.f);
        EXPECT_FALSE(it->settings.emulateTriggers);
        // Without emulation an unmapped L is explicitly unbound.
        EXPECT_TRUE(it->bindings.at("lumen.pad.l").empty());
        // 99 is no adapter port, so a profile without a port number would fail the comparison
        // below.
        ports.push_back(it->identity.port.value_or(99));
    }
    EXPECT_EQ(ports, (std::vector<u32>{1, 3}));
}

TEST_F(Migration, DamagedRowsFallBackToTheStandardTables)
{
    ControllerRecord r;
    r.emulate = 0;
    // This row is valid and alone would give "a b5". The missing pad bit in the fourth row
    // discards the whole button table, so A is back at b0; in the same way the swapped axes
    // discard the change to axis 4.
    r.buttons[0].native = 5;
    r.buttons[3].pad = 0;       // a button row without its pad bit
    std::swap(r.axes[0], r.axes[1]);  // the axes out of order
    r.axes[2].axis = 4;
    folder.put("Odd_0001_0002.controller", controller_file(3, {r}, false, {0, 0}));
    EXPECT_EQ(migrate().size(), 1u);
    const Profile& p = detail::g_store.controllers.front();
    EXPECT_EQ(describe(p.bindings.at("lumen.pad.a")), std::vector<std::string>{"a b0"});
    EXPECT_EQ(describe(p.bindings.at("lumen.pad.y")), std::vector<std::string>{"y b3"});
    EXPECT_EQ(describe(p.bindings.at("lumen.pad.left_y")), (std::vector<std::string>{"left_y a1-", "left_y a1+ x-1"}));
    EXPECT_EQ(describe(p.bindings.at("lumen.pad.left_x")), (std::vector<std::string>{"left_x a0+", "left_x a0- x-1"}));
}

TEST_F(Migration, ControllerFilesThatAreLeftAlone)
{
    const ControllerRecord r;
    const std::string good = controller_file(3, {r}, false, {0, 0});
    std::string badMagic = good;
    badMagic[3] = 'X';
    std::string badFlag = good;
    // Only 0 and 1 are valid here, so 2 marks the record as damaged.
    badFlag[32] = 2;  // the emulate-triggers byte
    // The contents are good in the first three files and only the names fail: no ids, ids that are
    // not hexadecimal, and an empty product.
    folder.put("pad.controller", good);
    folder.put("pad_zz_01.controller", good);
    folder.put("pad_0001_.controller", good);
    folder.put("magic_0001_0001.controller", badMagic);
    folder.put("flag_0001_0001.controller", badFlag);
    folder.put("version_0001_0001.controller", controller_file(5, {r}, false, {0, 0}));
    folder.put("short_0001_0001.controller", controller_file(3, {r}, false, {0}));
    // The adapter flag calls for four records and only two follow.
    folder.put("empty_057E_0337.controller", controller_file(3, {empty_port(), empty_port()}, true));
    folder.put("other_0001_0001.ctrl", good);
    // A folder whose name would fit must be passed over too.
    std::filesystem::create_directory(folder / "folder_0001_0001.controller");
    const std::vector<std::string> before = folder.names();
    EXPECT_TRUE(migrate().empty());
    EXPECT_TRUE(detail::g_store.controllers.empty());
    EXPECT_EQ(folder.names(), before);
}

// With no input.json the first load converts whatever it finds, writes the
// new file and only then removes the files it used.
TEST_F(Migration, TheFirstLoadConvertsAndRemovesTheOldFiles)
{
    folder.put("controller_ports.dat", ports_file(3, std::vector<PortRecord>(4), {0x1111, 0x2222}));
    KeyboardRecord keys;
    keys.buttons[4] = 40;
    folder.put("keyboard_bindings.dat", keyboard_file({keys, keys, keys, keys}));
    folder.put("b_0001_0002.controller", controller_file(3, {ControllerRecord{}}, false, {0, 0}));
    // Created after the "b" file, so finding "a" in front later shows that the order comes from
    // the names and not from creation.
    folder.put("a_0001_0003.controller", controller_file(3, {ControllerRecord{}}, false, {0, 0}));
    folder.put("pad.controller", "not one of them");

    ASSERT_TRUE(load_profiles(folder.path()));
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"input.json", "pad.controller"}));
    ASSERT_TRUE(legacy_migration().has_value());
    EXPECT_EQ(legacy_migration()->keyboard_enabled, (std::array<bool, 4>{true, true, true, true}));
    const std::string text = folder.get("input.json");
    // Key code 40 was stored for Start. The new file holds the key by name, and 40 is SDL's
    // scancode for Return.
    EXPECT_NE(text.find("\"key\": \"return\""), std::string::npos);

    // The controllers come in file-name order; a later load reads them back.
    ASSERT_TRUE(load_profiles(folder.path()));
    // The second load finds input.json and converts nothing, so the record of the first migration
    // is gone.
    EXPECT_FALSE(legacy_migration().has_value());
    ASSERT_EQ(detail::g_store.controllers.size(), 2u);
    EXPECT_EQ(detail::g_store.controllers.front().identity.name, "a");
    EXPECT_EQ(device(), (std::vector<unsigned>{0x1111, 0x2222}));
}

// A file that cannot be converted does not count as a find: the load succeeds, no migration is
// recorded and the file stays.
TEST_F(Migration, NothingFoundLeavesNoRecord)
{
    folder.put("pad.controller", "not one of them");
    ASSERT_TRUE(load_profiles(folder.path()));
    EXPECT_FALSE(legacy_migration().has_value());
    EXPECT_TRUE(folder.has("pad.controller"));
}

}  // namespace
}  // namespace lumen::pad::test
