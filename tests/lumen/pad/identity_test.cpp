// Recognising a controller: serial normalisation, the match score of a
// stored identity against a live one, and the identity SDL gives a gamepad.
#include "lumen/pad/identity.h"

#include "tests/lumen/pad/pad_fixture.h"

namespace lumen::pad::test {
namespace {

// Colons and hyphens are dropped and ASCII capitals lowered, so one serial written in two ways
// compares equal.
TEST(ControllerIdentity, NormalizeSerial)
{
    const std::pair<const char*, const char*> kCases[] = {
        {"AB-CD:12", "abcd12"},
        {"AA:BB-cc", "aabbcc"},
        {" x_Y.Z ", " x_y.z "},   // nothing else removed, nothing trimmed
        {"\xC3\x89t\xC3\xA9", "\xC3\x89t\xC3\xA9"},  // only ASCII letters change case
        {"", ""},
    };
    for (const auto& [serial, normalized] : kCases) {
        SCOPED_TRACE(serial);
        EXPECT_EQ(detail::normalize_serial(serial), normalized);
    }
}

TEST(ControllerIdentity, MatchScore)
{
    // The base identity of the cases. Each case changes only the field it is about, so a wrong
    // score points at that field.
    const ControllerIdentity pad{"030000005e0400008e02000010010000", "AA:BB-cc", 0x045E, 0x028E, "Pad", {}};
    // Takes the identity by value, so the change applies to a copy and the base stays as it is for
    // the next case.
    const auto with = [](ControllerIdentity id, auto change) {
        change(id);
        return id;
    };
    const ControllerIdentity adapter{"03000000790000004318000010010000", "", kAdapterVendor, kAdapterProduct, "GC", 1u};

    // A score of 2 means the same GUID with nothing against it, 1 a changed GUID made up for by
    // equal serial, vendor and product, and 0 no match. An empty stored serial does not contradict
    // a live one, but cannot replace the GUID either.
    struct Case {
        const char* name;
        ControllerIdentity stored, live;
        int score;
    };
    const Case kCases[] = {
        {"one GUID, one serial written apart", pad, with(pad, [](auto& id) { id.serial = "aabbCC"; }), 2},
        {"one GUID, no serial stored", with(pad, [](auto& id) { id.serial = ""; }), pad, 2},
        {"one GUID, another serial", pad, with(pad, [](auto& id) { id.serial = "aabbdd"; }), 0},
        {"a changed GUID, same serial and ids", pad, with(pad, [](auto& id) { id.guid[0] = '5'; }), 1},
        {"a changed GUID, same serial, another product", pad,
         with(pad, [](auto& id) {
             id.guid[0] = '5';
             id.pid = 0x02EA;
         }), 0},
        {"a changed GUID and no serial stored", with(pad, [](auto& id) { id.serial = ""; }),
         with(pad, [](auto& id) {
             id.guid[0] = '5';
             id.serial = "";
         }), 0},
        {"an unset stored identity", ControllerIdentity{}, ControllerIdentity{}, 0},
        {"adapter ports alike", adapter, adapter, 2},
        {"adapter ports apart", adapter, with(adapter, [](auto& id) { id.port = 2u; }), 0},
        {"an adapter port against one without", adapter, with(adapter, [](auto& id) { id.port.reset(); }), 0},
        {"adapter identities without ports", with(adapter, [](auto& id) { id.port.reset(); }),
         with(adapter, [](auto& id) { id.port.reset(); }), 2},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(detail::match(c.stored, c.live), c.score);
    }
}

using LiveIdentity = PadTest;

TEST_F(LiveIdentity, ReadFromSdlOnceAndDroppedWithTheSource)
{
    VirtualPad& pad = connect({0x045E, 0x028E, "Test Pad"});
    // Kept in a variable because the pad is disconnected before the last lookups.
    const u64 source = pad.source();
    const std::optional<ControllerIdentity> identity = controller_identity(source);
    ASSERT_TRUE(identity);
    // 32 hexadecimal digits and the terminating zero.
    char guid[33];
    SDL_GUIDToString(SDL_GetJoystickGUIDForID(pad.id), guid, sizeof guid);
    EXPECT_EQ(identity->guid, guid);
    EXPECT_EQ(identity->guid.size(), 32u);
    EXPECT_EQ(identity->serial, "");  // virtual joysticks have none
    EXPECT_EQ(identity->vid, 0x045E);
    EXPECT_EQ(identity->pid, 0x028E);
    EXPECT_EQ(identity->name, "Test Pad");
    EXPECT_FALSE(identity->port);

    EXPECT_FALSE(controller_identity(input::keyboard_source().id));
    EXPECT_FALSE(controller_identity(0));

    disconnect(pad);
    // Planted after the disconnect, so it can only be the next lookup that removes it: asking for
    // a source that is gone also clears what the store still holds under its id.
    detail::g_store.playerIndices[source] = 0;
    EXPECT_FALSE(controller_identity(source));
    EXPECT_FALSE(detail::g_store.identities.contains(source));
    EXPECT_FALSE(detail::g_store.playerIndices.contains(source));
}

}  // namespace
}  // namespace lumen::pad::test
