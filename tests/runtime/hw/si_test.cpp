// The serial interface through its registers: the poll, the read-status
// acknowledge, the control and status write rules, single commands and rumble.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/host.h"
#include "runtime/io.h"
#include "runtime/hw/devices.h"
#include "runtime/hw/hw.h"
#include "runtime/hw/si.h"
#include "tests/support/guest_fixture.h"

namespace {

constexpr u32 kSi = 0xCC006400;
constexpr u32 kPoll = kSi + 0x30, kControl = kSi + 0x34, kStatus = kSi + 0x38, kIo = kSi + 0x80;

struct Bus {
    Bus()
    {
        rt::setIoBus(rt::hwRead, rt::hwWrite);
        rt::siResetPorts();
        rt::ioWrite(kPoll, 0, 4);
        rt::ioWrite(kControl, 0x90000000, 4);  // both interrupts acknowledged, masks off
        rt::ioWrite(kStatus, 0xFFFFFFFF, 4);
        for (u32 p = 0; p < 4; ++p)
            rt::ioRead(kSi + 0x04 + 12 * p, 4);  // acknowledges new input
    }
    ~Bus() { rt::setIoBus(nullptr, nullptr); }
};

u32 inHigh(int port) { return kSi + 0x04 + 12 * u32(port); }
u32 inLow(int port) { return kSi + 0x08 + 12 * u32(port); }

void setPad(int port)
{
    rt::PadPort& p = rt::padState(port);
    p = {1, 0x1180, 0x9A, 0x6B, 0x80, 0x81, 0x22, 0xF0};
}

std::vector<u8> ioBytes(u32 n)
{
    std::vector<u8> out;
    for (u32 i = 0; i < n; ++i)
        out.push_back(u8(rt::ioRead(kIo + i, 1)));
    return out;
}

void command(int port, u8 cmd)
{
    rt::ioWrite(kIo, u32(cmd) << 24, 4);
    rt::ioWrite(kControl, 0x00010300 | u32(port) << 1 | 1, 4);  // out 1 byte, in 3, start
}

}  // namespace

TEST(Si, PollFillsTheInputBuffersOfConnectedPorts)
{
    GuestFixture fx;
    Bus bus;
    setPad(0);
    rt::ioWrite(inHigh(2), 0x12345678, 4);
    rt::ioWrite(kControl, 0x08000000, 4);  // read-status interrupt unmasked
    rt::ioWrite(kPoll, 0xA0, 4);          // ports 0 and 2; port 2 has no controller
    rt::siPollAll();

    EXPECT_EQ(rt::ioRead(kStatus, 4), 0x20000800u);  // new input on 0, no response on 2
    EXPECT_EQ(rt::ioRead(kControl, 4) & 0x10000000, 0x10000000u);
    EXPECT_EQ(rt::piCause() & rt::kPiSi, rt::kPiSi);
    EXPECT_EQ(rt::ioRead(inHigh(2), 4), 0x12345678u);  // untouched

    EXPECT_EQ(rt::ioRead(inLow(0), 4), 0x808122F0u);
    EXPECT_EQ(rt::ioRead(kStatus, 4) & 0x20000000, 0x20000000u);  // the low word does not acknowledge
    EXPECT_EQ(rt::ioRead(inHigh(0), 4), 0x11809A6Bu);
    EXPECT_EQ(rt::ioRead(kStatus, 4) & 0x20000000, 0u);

    rt::siPollAll();
    rt::ioWrite(inHigh(0) + 3, 0x55, 1);  // a byte write reads the register first
    EXPECT_EQ(rt::ioRead(kStatus, 4) & 0x20000000, 0u);
    EXPECT_EQ(rt::ioRead(inHigh(0), 4), 0x11809A55u);

    rt::ioWrite(kStatus, 0x0F0F0F0F, 4);  // error bits clear, status bits stay
    EXPECT_EQ(rt::ioRead(kStatus, 4), 0u);
    rt::ioWrite(kControl, 0x10000000, 4);
    EXPECT_EQ(rt::piCause() & rt::kPiSi, 0u);
}

TEST(Si, ControlWritesAcknowledgeAndTakeTheRest)
{
    GuestFixture fx;
    Bus bus;
    setPad(0);
    // Interrupt bits come from the device; every write acknowledges with 1s
    // and takes all other bits (the masks among them) from the value.
    command(0, 0x00);  // a reply: transfer complete
    EXPECT_EQ(rt::ioRead(kControl, 4), 0x80010300u);
    rt::ioWrite(kControl, 0x40000000, 4);
    EXPECT_EQ(rt::ioRead(kControl, 4), 0xC0000000u);
    EXPECT_EQ(rt::piCause() & rt::kPiSi, rt::kPiSi);
    rt::ioWrite(kControl, 0x80000000, 4);  // acknowledged, and both masks gone with it
    EXPECT_EQ(rt::ioRead(kControl, 4), 0x00000000u);
    EXPECT_EQ(rt::piCause() & rt::kPiSi, 0u);

    command(3, 0x00);  // no controller: complete with the error bit
    EXPECT_EQ(rt::ioRead(kControl, 4), 0xA0010306u);
    rt::ioWrite(kControl, 0x08000000, 4);  // neither is acknowledged
    EXPECT_EQ(rt::ioRead(kControl, 4), 0xA8000000u);

    rt::ioWrite(kPoll, 0x80, 4);
    rt::siPollAll();
    EXPECT_EQ(rt::ioRead(kControl, 4), 0xB8000000u);
    EXPECT_EQ(rt::piCause() & rt::kPiSi, rt::kPiSi);
    rt::ioWrite(kControl, 0x90000000, 4);  // both acknowledged; the error bit stays
    EXPECT_EQ(rt::ioRead(kControl, 4), 0x20000000u);
    EXPECT_EQ(rt::piCause() & rt::kPiSi, 0u);
}

TEST(Si, SingleCommandsGetTheControllersReplies)
{
    GuestFixture fx;
    Bus bus;
    setPad(1);
    struct Case {
        u8 command;
        std::vector<u8> reply;
    };
    const Case kCases[] = {
        {0x00, {0x09, 0x00, 0x00}},
        {0xFF, {0x09, 0x00, 0x00}},
        {0x40, {0x11, 0x80, 0x9A, 0x6B, 0x80, 0x81, 0x22, 0xF0}},
        {0x41, {0x00, 0x80, 0x80, 0x80, 0x80, 0x80, 0x22, 0xF0, 0x00, 0x00}},
        {0x42, {0x00, 0x80, 0x80, 0x80, 0x80, 0x80, 0x22, 0xF0, 0x00, 0x00}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(int(c.command));
        for (u32 i = 0; i < 32; ++i)
            rt::ioWrite(kIo + 4 * i, 0xEEEEEEEE, 4);
        rt::ioWrite(kIo, u32(c.command) << 24 | 0x010203, 4);
        rt::ioWrite(kControl, 0x40010303, 4);  // transfer interrupt unmasked, port 1, start
        std::vector<u8> expected = c.reply;
        expected.resize(128, 0);
        EXPECT_EQ(ioBytes(128), expected);
        EXPECT_EQ(rt::ioRead(kControl, 4), 0xC0010302u);  // complete, no error, start bit down
        EXPECT_EQ(rt::ioRead(kStatus, 4), 0u);
        EXPECT_EQ(rt::piCause() & rt::kPiSi, rt::kPiSi);
        rt::ioWrite(kControl, 0x80000000, 4);
    }
}

TEST(Si, CommandsToAnEmptyPortOrUnknownCommandsGetNoReply)
{
    GuestFixture fx;
    Bus bus;
    setPad(2);
    struct Case {
        int port;
        u8 command;
        u32 noResponseBit;
    };
    const Case kCases[] = {{1, 0x00, 1u << 19}, {2, 0x54, 1u << 11}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.port);
        rt::ioWrite(kIo + 4, 0xEEEEEEEE, 4);
        command(c.port, c.command);
        EXPECT_EQ(rt::ioRead(kControl, 4) & 0xA0000001, 0xA0000000u);
        EXPECT_EQ(rt::ioRead(kStatus, 4), c.noResponseBit);
        EXPECT_EQ(ioBytes(8), std::vector<u8>(8, 0));
        rt::ioWrite(kStatus, 0x0F0F0F0F, 4);
        rt::ioWrite(kControl, 0x80000000, 4);
    }
}

TEST(Si, StatusWritesWithBit31SendEveryPortsRumble)
{
    GuestFixture fx;
    Bus bus;
    rt::HostServices saved = rt::host();
    static std::vector<std::pair<int, u32>> s_rumble;
    s_rumble.clear();
    rt::host().inputRumble = [](int port, u32 command) { s_rumble.push_back({port, command}); };
    for (u32 p = 0; p < 4; ++p)
        rt::ioWrite(kSi + 12 * p, 0x00400300 | p, 4);
    rt::ioWrite(kStatus, 0x00000000, 4);
    EXPECT_TRUE(s_rumble.empty());
    rt::ioWrite(kStatus, 0x80000000, 4);
    EXPECT_EQ(s_rumble, (std::vector<std::pair<int, u32>>{{0, 0}, {1, 1}, {2, 2}, {3, 3}}));
    rt::host() = saved;
}
