// The register decoder, width rules, the processor interface's interrupt
// line and the access log, through rt::ioRead/ioWrite as the guest sees them.
#include <gtest/gtest.h>

#include "runtime/events.h"
#include "runtime/io.h"
#include "runtime/threads.h"
#include "runtime/hw/devices.h"
#include "runtime/hw/hw.h"
#include "tests/support/guest_fixture.h"

namespace {

struct Bus {
    Bus() { rt::setIoBus(rt::hwRead, rt::hwWrite); }
    ~Bus() { rt::setIoBus(nullptr, nullptr); }
};

// Counts the places where the text occurs, so a test can tell a message logged once from one
// logged twice.
size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

}  // namespace

TEST(Hw, ProcessorInterfaceRegisters)
{
    GuestFixture fx;
    Bus bus;
    EXPECT_EQ(rt::ioRead(0xCC003000, 4), 0x00010000u);  // the reset switch bit always reads 1
    EXPECT_EQ(rt::ioRead(0xCC00302C, 4), 0x246500B1u);
    EXPECT_EQ(rt::ioRead(0xCC003030, 4), 0u);
    EXPECT_EQ(rt::ioRead(0xCC00302E, 2), 0x00B1u);  // 32-bit device: A & 2 selects the lower half
    EXPECT_EQ(rt::ioRead(0xCC00302D, 1), 0x65u);

    rt::piSetIrq(rt::kPiVi | rt::kPiDvd, true);
    // The two raised causes, 0x100 and 0x4, survive a write of all ones, and with the fixed
    // 0x10000 they read as 0x00010104. Devices drop their causes through piSetIrq instead.
    rt::ioWrite(0xCC003000, 0xFFFFFFFF, 4);  // only bits 0-1 clear from the guest
    EXPECT_EQ(rt::ioRead(0xCC003000, 4), 0x00010104u);
    rt::piSetIrq(rt::kPiVi | rt::kPiDvd, false);
}

TEST(Hw, MaskWritesRaiseAndDropTheLine)
{
    GuestFixture fx;
    Bus bus;
    // The line and the pending flag are globals that outlive a test, so they start from a known
    // state.
    rt::g_irqLine = 0;
    rt::g_irqPending = 0;
    rt::piSetIrq(rt::kPiSi, true);
    EXPECT_EQ(rt::g_irqLine & 1, 0u);  // masked
    // Unmasking a cause that is already up must raise the line by itself, with no new interrupt
    // from the device.
    rt::ioWrite(0xCC003004, rt::kPiSi, 4);
    EXPECT_EQ(rt::g_irqLine & 1, 1u);
    EXPECT_EQ(rt::g_irqPending, 1u);
    EXPECT_TRUE(rt::piPending());
    // Cleared by hand, so the check after the mask write shows that dropping the line does not set
    // the flag again.
    rt::g_irqPending = 0;
    rt::ioWrite(0xCC003004, 0, 4);
    EXPECT_EQ(rt::g_irqLine & 1, 0u);
    EXPECT_EQ(rt::g_irqPending, 0u);
    EXPECT_EQ(rt::piCause() & rt::kPiSi, rt::kPiSi);  // the cause stays
    rt::piSetIrq(rt::kPiSi, false);
}

TEST(Hw, SixteenBitWidthRules)
{
    GuestFixture fx;
    Bus bus;
    // A 32-bit store is split into two registers, with the upper half at the lower address.
    rt::ioWrite(0xCC004010, 0x11223344, 4);  // memory interface: plain storage
    EXPECT_EQ(rt::ioRead(0xCC004010, 2), 0x1122u);
    EXPECT_EQ(rt::ioRead(0xCC004012, 2), 0x3344u);
    EXPECT_EQ(rt::ioRead(0xCC004011, 1), 0x22u);
    EXPECT_EQ(rt::ioRead(0xCC004010, 1), 0x11u);
    // A byte store changes only its own half of the register: the odd address replaces the low
    // byte, 3344 to 33AB, and the even one below the high byte, giving CDAB.
    rt::ioWrite(0xCC004013, 0xAB, 1);
    EXPECT_EQ(rt::ioRead(0xCC004010, 4), 0x112233ABu);
    rt::ioWrite(0xCC004012, 0xCD, 1);
    EXPECT_EQ(rt::ioRead(0xCC004010, 4), 0x1122CDABu);
    EXPECT_EQ(rt::ioRead(0xCC004110, 4), 0x1122CDABu);  // offsets repeat past the last register
}

TEST(Hw, UnmappedAndEfbAccessesReadZeroAndAreLoggedOnce)
{
    GuestFixture fx;
    Bus bus;
    testing::internal::CaptureStderr();
    EXPECT_EQ(rt::ioRead(0xCC007000, 4), 0u);
    // The repeated read adds no second message. The write that follows is logged all the same,
    // because reads and writes of one address are tracked apart.
    EXPECT_EQ(rt::ioRead(0xCC007000, 4), 0u);
    rt::ioWrite(0xCC007000, 5, 4);
    EXPECT_EQ(rt::ioRead(0xC8001000, 4), 0u);
    EXPECT_EQ(rt::ioRead(0xCC0A7000, 2), 0u);  // above 0xCC010000: the set, not the bitmap
    EXPECT_EQ(rt::ioRead(0xCC0A7000, 2), 0u);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count(log, "first read of unmapped reg CC007000 (00000000)"), 1u) << log;
    EXPECT_EQ(count(log, "first write of unmapped reg CC007000 (00000005)"), 1u);
    EXPECT_EQ(count(log, "first read of EFB reg C8001000 (00000000)"), 1u);
    EXPECT_EQ(count(log, "first read of unmapped reg CC0A7000"), 1u);
}

TEST(Hw, ResetCodeWritesAreOnlyLogged)
{
    GuestFixture fx;
    Bus bus;
    testing::internal::CaptureStderr();
    // The test goes on after this store, so the request neither ends the process nor leaves the
    // call; the log message is its visible result.
    rt::ioWrite(0xCC003024, 0x3, 4);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("reset code write 00000003 (the game asked for a reset)"), std::string::npos) << log;
}
