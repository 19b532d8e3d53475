// Which gamepad drives which pad port, on SDL virtual gamepads: automatic
// and pinned ports, hot-plugging, and SDL's player index kept equal to the
// port.
#include "lumen/pad/port_assignment.h"

#include "tests/lumen/pad/pad_fixture.h"

namespace lumen::pad::test {
namespace {

using State = PortPreference::State;

// Fixture that asks for the four ports in one go, so that each check sees the empty ports as well
// as the filled ones.
class PortAssignment : public PadTest {
protected:
    static std::array<u64, 4> ports()
    {
        return {port_controller(0), port_controller(1), port_controller(2), port_controller(3)};
    }
    // SDL answers -1 for a gamepad without a player index, which is what a gamepad on no port must
    // show.
    static int player(const VirtualPad& pad) { return SDL_GetGamepadPlayerIndex(pad.gamepad()); }
    // The result is dereferenced unchecked, so the pad has to be one that controller_identity()
    // knows.
    static ControllerIdentity identity(const VirtualPad& pad) { return *controller_identity(pad.source()); }
};

TEST_F(PortAssignment, NoGamepads)
{
    // Asked once before the generation is sampled, so that the comparison below covers the later
    // queries and not the first assignment.
    port_controller(0);
    const u64 before = generation();
    EXPECT_EQ(ports(), (std::array<u64, 4>{}));
    // Port 4 is one past the last; it reads 0, just like an empty port.
    EXPECT_EQ(port_controller(4), 0u);
    EXPECT_EQ(generation(), before);
    EXPECT_EQ(port_preference(0).state, State::Auto);
    EXPECT_EQ(port_preference(1).state, State::None);
    EXPECT_EQ(port_preference(4).state, State::None);
}

TEST_F(PortAssignment, AnAutomaticPortKeepsItsGamepad)
{
    VirtualPad& first = connect({0x1234, 0x0001});
    VirtualPad& second = connect({0x1234, 0x0002});
    // The next check expects the lower id on port 0, so the order of the ids must hold first.
    ASSERT_LT(first.source(), second.source());
    EXPECT_EQ(ports(), (std::array<u64, 4>{first.source(), 0, 0, 0}));
    EXPECT_EQ(player(first), 0);
    // Port 0 alone is Auto by default, so the second gamepad is connected but has no port.
    EXPECT_EQ(player(second), -1);

    const u64 before = generation();
    disconnect(first);
    EXPECT_EQ(ports(), (std::array<u64, 4>{second.source(), 0, 0, 0}));
    EXPECT_GT(generation(), before);
    EXPECT_EQ(player(second), 0);

    // Back with a new, higher id: the port stays with the one it has.
    VirtualPad& again = connect({0x1234, 0x0001});
    EXPECT_EQ(ports(), (std::array<u64, 4>{second.source(), 0, 0, 0}));
    EXPECT_EQ(player(again), -1);
}

TEST_F(PortAssignment, PinnedPortsAreServedFirst)
{
    VirtualPad& first = connect({0x1234, 0x0001});
    VirtualPad& second = connect({0x1234, 0x0002});
    // Port 0 holds the first gamepad before the pin exists, so the pin has to take it away.
    EXPECT_EQ(port_controller(0), first.source());
    detail::set_legacy_preference(1, PortPreference{State::Controller, identity(first)});
    // If ports were served by number, port 0 would keep the first gamepad and the pin on port 1
    // would find nothing.
    EXPECT_EQ(ports(), (std::array<u64, 4>{second.source(), first.source(), 0, 0}));
    EXPECT_EQ(player(first), 1);
    EXPECT_EQ(player(second), 0);
}

TEST_F(PortAssignment, APinnedPortWaitsForItsController)
{
    VirtualPad& pinned = connect({0x1234, 0x0001});
    ASSERT_TRUE(set_port_controller(1, pinned.source()));
    // Pinning a controller that port 0 held leaves port 0 at None, so Auto has to be set again
    // afterwards.
    set_port_auto(0);
    EXPECT_EQ(ports(), (std::array<u64, 4>{0, pinned.source(), 0, 0}));

    disconnect(pinned);
    EXPECT_EQ(ports(), (std::array<u64, 4>{}));
    VirtualPad& other = connect({0x1234, 0x0002});
    // The other product does not match the pin, so it goes to the automatic port and port 1 stays
    // empty.
    EXPECT_EQ(ports(), (std::array<u64, 4>{other.source(), 0, 0, 0}));
    VirtualPad& back = connect({0x1234, 0x0001});
    // The pin matches by identity: the controller that returns takes port 1 back.
    EXPECT_EQ(ports(), (std::array<u64, 4>{other.source(), back.source(), 0, 0}));
}

TEST_F(PortAssignment, PinningTakesTheControllerFromItsPort)
{
    VirtualPad& pad = connect();
    EXPECT_EQ(port_controller(0), pad.source());
    const u64 before = generation();
    ASSERT_TRUE(set_port_controller(2, pad.source()));
    EXPECT_GT(generation(), before);
    // Port 0 goes from Auto to None, so it does not pick up another gamepad in place of the one it
    // lost.
    EXPECT_EQ(port_preference(0).state, State::None);
    EXPECT_TRUE(port_preference(0).identity.guid.empty());
    EXPECT_EQ(port_preference(2).state, State::Controller);
    EXPECT_EQ(port_preference(2).identity.guid, identity(pad).guid);
    EXPECT_FALSE(port_preference(2).identity.port);
    EXPECT_EQ(ports(), (std::array<u64, 4>{0, 0, pad.source(), 0}));
    EXPECT_EQ(player(pad), 2);

    // Refused calls must leave the generation as it is: port 4 is out of range and the keyboard is
    // no controller.
    const u64 settled = generation();
    EXPECT_FALSE(set_port_controller(4, pad.source()));
    EXPECT_FALSE(set_port_controller(0, input::keyboard_source().id));
    EXPECT_EQ(generation(), settled);
    set_port_auto(4);
    clear_port(4);
    EXPECT_EQ(generation(), settled);
    clear_port(2);
    EXPECT_EQ(ports(), (std::array<u64, 4>{}));
    // Port 0 is still None, so the cleared gamepad has nowhere to go and loses its index.
    EXPECT_EQ(player(pad), -1);
}

TEST_F(PortAssignment, TwinsKeepTheirPortsElseTheLowerIdWins)
{
    VirtualPad& first = connect();
    VirtualPad& second = connect();
    ASSERT_EQ(identity(first).guid, identity(second).guid);
    // The pin fits both twins equally; the second stays on port 1 because it is already there.
    ASSERT_TRUE(set_port_controller(1, second.source()));
    EXPECT_EQ(ports(), (std::array<u64, 4>{first.source(), second.source(), 0, 0}));

    const ControllerIdentity twin = identity(first);
    // A fresh store drops the pin on port 1, which leaves port 0 as the one port asking for a
    // gamepad.
    detail::g_store = detail::Store{};
    detail::set_legacy_preference(0, PortPreference{State::Controller, twin});
    EXPECT_EQ(ports(), (std::array<u64, 4>{first.source(), 0, 0, 0}));
}

TEST_F(PortAssignment, PlayerIndicesAreSetOnlyWhenTheyMove)
{
    VirtualPad& first = connect();
    VirtualPad& second = connect();
    port_controller(0);
    const int firstCalls = first.player_index_calls;
    const int secondCalls = second.player_index_calls;
    port_controller(0);
    port_controller(1);
    EXPECT_EQ(first.player_index_calls, firstCalls);
    EXPECT_EQ(second.player_index_calls, secondCalls);

    // No port is asked between this call and the checks, so clear_port() itself has to reset the
    // index.
    clear_port(0);
    EXPECT_EQ(first.player_index_calls, firstCalls + 1);
    EXPECT_EQ(first.last_player_index, -1);
    // The second gamepad had no port before and gets none now, so SDL must not be called for it.
    EXPECT_EQ(second.player_index_calls, secondCalls);
}

TEST_F(PortAssignment, GameCubeAdapterPortsGoByTheirPort)
{
    VirtualPad& p = connect({kAdapterVendor, kAdapterProduct, "Adapter"});
    VirtualPad& q = connect({kAdapterVendor, kAdapterProduct, "Adapter"});
    ASSERT_TRUE(set_port_controller(3, q.source()));
    // The pin carries the number of the port it was made for, unlike the pin of an ordinary
    // gamepad.
    EXPECT_EQ(port_preference(3).identity.port, std::optional<u32>(3));
    EXPECT_EQ(ports(), (std::array<u64, 4>{p.source(), 0, 0, q.source()}));

    // Every adapter port scores alike for a pin: the one already there
    // keeps it, else the lowest free id.
    ControllerIdentity wanted = identity(p);
    wanted.port = 1u;
    detail::set_legacy_preference(1, PortPreference{State::Controller, wanted});
    // The pin on port 3 holds q, so port 1 takes p from the automatic port 0, which is left empty.
    EXPECT_EQ(ports(), (std::array<u64, 4>{0, p.source(), 0, q.source()}));
}

}  // namespace
}  // namespace lumen::pad::test
