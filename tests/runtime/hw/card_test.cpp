// The EXI bus and the memory card through the guest's registers: card sizes,
// the flash protocol, erase and write-back, the clock and SRAM, the ways out
// of the program that must write pending saves, and a program killed in the
// middle of writing them.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/io.h"
#include "runtime/log.h"
#include "runtime/hw/card.h"
#include "runtime/hw/devices.h"
#include "runtime/hw/hw.h"
#include "tests/disc/fixtures/disc_builder.h"
#include "tests/support/guest_fixture.h"

namespace {

// Base of the EXI registers in the guest's address space. The helpers below drive them with 4-byte
// accesses through the I/O bus, as a game would, so the tests exercise the register decoding as
// well as the card.
constexpr u32 kExi = 0xCC006800;
constexpr u32 kBuffer = 0x80200000;  // DMA source and destination
constexpr u32 k4Mbit = 512 * 1024;

// Each channel's registers take 0x14 bytes: channel 1's status register is at 0xCC006814 and its
// data register at 0xCC006824.
u32 csr(int ch) { return kExi + 0x14 * u32(ch); }
u32 dataReg(int ch) { return csr(ch) + 0x10; }

// The register helpers work only while a Bus is alive. Its destructor clears the global handlers,
// so a test does not leave them to the next one.
struct Bus {
    Bus() { rt::setIoBus(rt::hwRead, rt::hwWrite); }
    ~Bus() { rt::setIoBus(nullptr, nullptr); }
};

// Transfer directions as the control register encodes them in the bits from bit 2 up.
enum Dir : u32 { kRead = 0, kWrite = 1, kReadWrite = 2 };

// Selects by one bit per device: device 0 gives 0x80, device 1 gives 0x100, device 2 gives 0x200.
// The write replaces the whole register, so a caller that wants the interrupt mask (bit 0) to stay
// set must pass it in more each time.
void select(int ch, int device, u32 more = 0) { rt::ioWrite(csr(ch), (0x80u << device) | more, 4); }
// Clears the select bits, which ends the command. Bits in more are written at the same time: 1
// keeps the interrupt mask, 8 acknowledges a finished transfer.
void deselect(int ch, u32 more = 0) { rt::ioWrite(csr(ch), more, 4); }

// Moves n bytes, 1 to 4, through the data register, first byte in the top bits. The data must be
// in place before the control write, whose bit 0 starts the transfer: a 4-byte write has control
// value 3 << 4 | 1 << 2 | 1 = 0x35. The result is read back without polling, so the helper relies
// on the transfer being complete when the control write returns.
u32 immediate(int ch, Dir dir, u32 n, u32 data = 0)
{
    rt::ioWrite(dataReg(ch), data, 4);
    rt::ioWrite(csr(ch) + 0x0C, (n - 1) << 4 | u32(dir) << 2 | 1, 4);
    return rt::ioRead(dataReg(ch), 4);
}

// Moves length bytes between the device and kBuffer. The address register takes a physical
// address, so the mask turns 0x80200000 into 0x00200000. Control bit 1 asks for DMA and bit 0
// starts it, so address and length must be written first.
void dma(int ch, Dir dir, u32 length)
{
    rt::ioWrite(csr(ch) + 0x04, kBuffer & 0x01FFFFFF, 4);
    rt::ioWrite(csr(ch) + 0x08, length, 4);
    rt::ioWrite(csr(ch) + 0x0C, u32(dir) << 2 | 2 | 1, 4);
}

// The five bytes of a card command: the command and its address bytes.
void sendCommand(u8 command, u32 b1, u32 b2, u32 b3, u32 b4)
{
    immediate(0, kWrite, 4, u32(command) << 24 | b1 << 16 | b2 << 8 | b3);
    // A fifth byte does not fit in the data register, so it goes in a transfer of its own, again
    // in the top bits. The device stays selected between the two, or the command would be cut in
    // half.
    immediate(0, kWrite, 1, b4 << 24);
}

// Sends one page program command and its data. The data is not split at page borders, so a long or
// unaligned run wraps inside the page, and a caller with two pages to write must call twice.
void pageProgram(u32 address, const std::vector<u8>& bytes, GuestFixture& fx)
{
    select(0, 0);
    // Splits the address as the card wants it: bits 17 and up, bits 9 to 16, the page within the
    // sector part (bits 7 and 8), and the byte within the page. 0x1007E becomes 0, 0x80, 0, 0x7E.
    sendCommand(0xF2, (address >> 17) & 0x7F, (address >> 9) & 0xFF, (address >> 7) & 3, address & 0x7F);
    size_t at = 0;
    while (bytes.size() - at >= 32) {  // DMA moves whole 32-byte lines
        const u32 n = bytes.size() - at >= 128 ? 128 : 32;
        fx.write(kBuffer, bytes.data() + at, n);
        dma(0, kWrite, n);
        at += n;
    }
    // The remainder, under 32 bytes, goes byte by byte. 130 bytes make one DMA of 128 and two of
    // these, so both transfer kinds feed the same command.
    for (; at < bytes.size(); ++at)
        immediate(0, kWrite, 1, u32(bytes[at]) << 24);
    deselect(0);
}

// Returns an empty vector when the file cannot be opened, so a missing file shows up as a failed
// comparison.
std::vector<u8> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<u8>(std::istreambuf_iterator<char>(in), {});
}

// The contents of slot A as the emulated card holds them, to compare with the file on disk, which
// may lag behind until a write-back.
std::vector<u8> cardImage()
{
    std::vector<u8> out;
    EXPECT_TRUE(rt::cardCurrentImage(0, out));
    return out;
}

// A card image file in a folder of its own, attached as slot A.
struct Card {
    // Must stay above path, whose initializer uses it. It also outlives the destructor's body, so
    // the card is detached while its folder still exists.
    fixtures::TempDir dir;
    std::string path = dir.file("card.raw");

    // Only prepares the file and the setting; the card is not in the slot until attach(). With
    // write false no file is made, for tests that supply their own or want none.
    explicit Card(size_t length = k4Mbit, bool write = true)
    {
        if (write)
            fixtures::writeFile(path, fixtures::pattern(length, 7));
        setenv("QX_CARD_A", path.c_str(), 1);
    }
    ~Card()
    {
        rt::cardDetach(0);
        unsetenv("QX_CARD_A");
    }
    // Returns what attaching logged. GoogleTest allows one stderr capture at a time, so this must
    // not be called inside another.
    std::string attach()
    {
        testing::internal::CaptureStderr();
        rt::cardAttachSlotA();
        return testing::internal::GetCapturedStderr();
    }
};

}  // namespace

TEST(Card, ImageLengthGivesTheSize)
{
    GuestFixture fx;
    Bus bus;
    struct Case {
        size_t length;
        u32 mbit;
        const char* line;
    };
    // The block counts are the card's 8 KiB blocks less the five that the card's file system keeps
    // for itself: 512 KiB is 64 blocks, so 59. The last two lengths fit no card and fall back to 4
    // Mbit, one from above and one from below.
    const Case kCases[] = {
        {512 * 1024, 4, "(4 Mbit, 59 blocks)"},
        {1 << 20, 8, "(8 Mbit, 123 blocks)"},
        {2 << 20, 16, "(16 Mbit, 251 blocks)"},
        {16 << 20, 128, "(128 Mbit, 2043 blocks)"},
        {3 << 20, 4, "has 3145728 bytes, no memory card size: read as a 4 Mbit (59-block) card"},
        {1000, 4, "has 1000 bytes, no memory card size"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.length);
        Card card(c.length);
        const std::vector<u8> file = readFile(card.path);
        const std::string log = card.attach();
        EXPECT_NE(log.find(c.line), std::string::npos) << log;

        // The two bytes clocked in during the id command are 0xFF and 0; the four after them give
        // the size in Mbit.
        select(0, 0);
        EXPECT_EQ(immediate(0, kReadWrite, 2, 0), 0xFF000000u);  // card id
        EXPECT_EQ(immediate(0, kRead, 4), c.mbit);
        deselect(0);

        std::vector<u8> expected(size_t(c.mbit) * 128 * 1024, 0xFF);
        // Copies the shorter of file and card. The 1000-byte file leaves the rest of the card at
        // 0xFF, and the 3 MiB file shows only its first 512 KiB.
        std::copy_n(file.begin(), std::min(file.size(), expected.size()), expected.begin());
        EXPECT_EQ(cardImage(), expected);
        EXPECT_EQ(readFile(card.path), file);  // attaching writes nothing

        // A write-back keeps every byte of the file beyond the card.
        pageProgram(0x100, {0xAB, 0xCD}, fx);
        rt::cardFlush();
        std::vector<u8> after = file;
        // The larger length wins: the 1000-byte file grows to 524288 bytes, padded with 0xFF,
        // while the 3 MiB file keeps its length and its tail.
        after.resize(std::max(file.size(), expected.size()), 0xFF);
        after[0x100] = 0xAB;
        after[0x101] = 0xCD;
        EXPECT_EQ(readFile(card.path), after);
    }
}

TEST(Card, AMissingImageBecomesANewUnformattedCard)
{
    GuestFixture fx;
    Bus bus;
    Card card(0, false);
    // Points the setting at a subfolder this test does not create, so attaching has to make the
    // folder as well as the image. The constructor has already set the old path, hence the second
    // setenv.
    card.path = card.dir.file("saves/GKVEQ9_A.raw");
    setenv("QX_CARD_A", card.path.c_str(), 1);
    const std::string log = card.attach();
    EXPECT_NE(log.find("slot A: new card " + card.path + " (unformatted)"), std::string::npos) << log;
    EXPECT_EQ(readFile(card.path), std::vector<u8>(k4Mbit, 0xFF));
    EXPECT_EQ(rt::ioRead(csr(0), 4) & 0x1000, 0x1000u);  // present
    EXPECT_EQ(rt::ioRead(csr(1), 4) & 0x1000, 0u);       // slot B stays empty
}

TEST(Card, AnImageThatCannotBeReadIsNeverReplaced)
{
    GuestFixture fx;
    Bus bus;
    Card card(0, false);
    // A folder at the path exists but cannot be read as an image. That must count as an error and
    // not as a missing file, or a new blank card would take its place.
    std::filesystem::create_directory(card.path);  // something that is not a card file
    const std::string log = card.attach();
    EXPECT_NE(log.find("slot A: cannot read " + card.path + "; no card"), std::string::npos) << log;
    EXPECT_EQ(rt::ioRead(csr(0), 4) & 0x1000, 0u);
    EXPECT_TRUE(std::filesystem::is_directory(card.path));
    // A temporary file here would mean that a replacement had been started.
    EXPECT_FALSE(std::filesystem::exists(card.path + ".tmp"));
}

TEST(Card, ReadsComeFromTheCommandsAddress)
{
    GuestFixture fx;
    Bus bus;
    Card card;
    card.attach();
    const std::vector<u8> file = readFile(card.path);
    struct Case {
        u32 b1, b2, b3, b4;
        u32 offset;
    };
    // Each case puts the weight on another address byte: 1 << 9 is 0x200, 1 << 7 plus 5 is 0x85,
    // and 2 << 17 is 0x40000. The read from 0x7FFF runs on into the next sector, so reads, unlike
    // page programs, are not confined to a page.
    const Case kCases[] = {{0, 1, 0, 0, 0x200}, {0, 0, 1, 5, 0x85}, {0, 0x3F, 3, 0x7F, 0x7FFF}, {2, 0, 0, 0, 0x40000}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.offset);
        select(0, 0);
        sendCommand(0x52, c.b1, c.b2, c.b3, c.b4);
        // These must be taken before the DMA, or the 64 data bytes would arrive shifted by four.
        EXPECT_EQ(immediate(0, kRead, 4), 0u);  // the four dummy bytes
        dma(0, kRead, 64);
        deselect(0);
        std::vector<u8> expected(64);
        for (u32 i = 0; i < 64; ++i)
            expected[i] = file[(c.offset + i) % k4Mbit];  // reads wrap at the card's end
        EXPECT_EQ(fx.read(kBuffer, 64), expected);
    }
}

TEST(Card, PageProgramsWrapInsideTheirPage)
{
    GuestFixture fx;
    Bus bus;
    Card card;
    card.attach();
    std::vector<u8> expected = readFile(card.path);
    std::vector<u8> data(130);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = u8(0x40 + i);
    const u32 page = 0x10000;
    pageProgram(page + 0x7E, data, fx);
    // Starting at 0x7E, bytes 0 and 1 fill the page's end and byte 2 lands on its start. Bytes 128
    // and 129 come round to 0x7E and 0x7F again, so the loop must run in order for the later
    // values, 0xC0 and 0xC1, to win.
    for (size_t i = 0; i < data.size(); ++i)
        expected[page + ((0x7E + i) & 0x7F)] = data[i];
    EXPECT_EQ(cardImage(), expected);
    EXPECT_EQ(readFile(card.path), expected);
}

TEST(Card, SectorEraseWritesBackExactlyItsRange)
{
    GuestFixture fx;
    Bus bus;
    Card card;
    card.attach();
    std::vector<u8> expected = readFile(card.path);
    const u32 before = rt::cardCommandCount();
    // The channel's interrupt mask is on here, but the card's own interrupt enable is not, so the
    // erase must finish silently. The second erase below differs only in having sent the enable
    // command first.
    select(0, 0, 1);
    sendCommand(0xF1, 0x00, 0x30, 0x00, 0x00);  // sector 3
    deselect(0, 1);
    EXPECT_EQ(rt::cardCommandCount(), before + 1);
    EXPECT_EQ(rt::ioRead(csr(0), 4) & 0x2, 0u);  // interrupts not enabled: none raised
    EXPECT_EQ(readFile(card.path), expected);    // nothing written before the retrace

    rt::cardFlush();
    // Address byte 0x30 stands for 0x30 << 9 = 0x6000, and a sector is 0x2000 bytes. Bytes on
    // either side must keep their old values.
    std::fill(expected.begin() + 0x6000, expected.begin() + 0x8000, 0xFF);
    EXPECT_EQ(readFile(card.path), expected);

    select(0, 0, 1);
    immediate(0, kWrite, 2, 0x81010000);  // interrupt enable
    deselect(0, 1);
    select(0, 0, 1);
    sendCommand(0xF1, 0x00, 0x50, 0x00, 0x00);
    deselect(0, 1);
    EXPECT_EQ(rt::ioRead(csr(0), 4) & 0x2, 0x2u);
    EXPECT_EQ(rt::piCause() & rt::kPiExi, rt::kPiExi);
    // Writing 1 to the status bit clears it. The same write leaves the mask bit at 0, so the
    // following erase does not reach the processor interface either.
    rt::ioWrite(csr(0), 0x2, 4);  // acknowledged
    EXPECT_EQ(rt::piCause() & rt::kPiExi, 0u);

    select(0, 0);
    immediate(0, kWrite, 1, 0xF4000000);  // the whole card
    deselect(0);
    // The erase of the sector at 0xA000 is still unwritten too; one flush carries both, and the
    // full erase covers it.
    rt::cardFlush();
    EXPECT_EQ(readFile(card.path), std::vector<u8>(k4Mbit, 0xFF));
}

TEST(Card, StatusAndUnknownCommands)
{
    GuestFixture fx;
    Bus bus;
    Card card;
    card.attach();
    select(0, 0);
    // Three bytes are returned left-aligned in the four-byte register, so FF 00 41 reads as
    // 0xFF004100.
    EXPECT_EQ(immediate(0, kReadWrite, 3, 0x83000000), 0xFF0041u << 8);
    deselect(0);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 2; ++i) {
        select(0, 0);
        immediate(0, kReadWrite, 2, 0x77000000);
        deselect(0);
    }
    const std::string log = testing::internal::GetCapturedStderr();
    // First and last occurrence coincide, so two identical commands log one line. This also holds
    // when the text is absent, which the next check rules out.
    EXPECT_EQ(log.find("unhandled command 77"), log.rfind("unhandled command 77")) << log;
    EXPECT_NE(log.find("unhandled command 77"), std::string::npos) << log;
}

TEST(Exi, ImmediateReadsOfNothing)
{
    GuestFixture fx;
    Bus bus;
    Card card;
    card.attach();
    struct Case {
        const char* name;
        int channel, device;
        u32 value;
    };
    // An unselected bus reads as 0 and a selected but absent device as all ones. A device of -1
    // means select nothing.
    const Case kCases[] = {
        {"no device selected", 0, -1, 0},
        {"channel 2", 2, 0, 0xFFFFFFFF},
        {"empty slot B", 1, 0, 0xFFFFFFFF},
        {"device 2", 0, 2, 0xFFFFFFFF},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        if (c.device >= 0)
            select(c.channel, c.device);
        // The data register is loaded with a marker first, so a transfer that left it alone would
        // be noticed.
        EXPECT_EQ(immediate(c.channel, kRead, 4, 0x12345678), c.value);
        EXPECT_EQ(rt::ioRead(csr(c.channel), 4) & 0x8, 0x8u);  // transfer complete
        // Acknowledges the completion bit, so the next case on the same channel cannot pass on a
        // leftover one.
        deselect(c.channel, 0x8);
    }
}

TEST(Exi, ClockAndSram)
{
    GuestFixture fx;
    Bus bus;
    rt::sramInit();
    select(0, 1);
    immediate(0, kWrite, 4, 0x20000000);
    const u32 seconds = immediate(0, kRead, 4);
    // The clock counts from 2000, and 946684800 is the number of seconds from 1970 to then. It was
    // read before the host's time, so it may not be ahead; two seconds of lag are tolerated.
    const u32 now = u32(std::time(nullptr) - 946684800);
    EXPECT_LE(seconds, now);
    EXPECT_GE(seconds + 2, now);
    deselect(0);

    select(0, 1);
    immediate(0, kWrite, 4, 0xA0000100);  // bit 31 (the write flag) and the low byte do not matter
    immediate(0, kWrite, 2, 0x12340000);
    deselect(0);
    select(0, 1);
    immediate(0, kWrite, 4, 0x20000100);
    // The first two bytes are the ones just written; FF D0 is what sramInit put after them, so a
    // two-byte write must not touch its neighbours. The device was reselected in between to start
    // a new command.
    EXPECT_EQ(immediate(0, kRead, 4), 0x1234FFD0u);
    deselect(0);
}

TEST(Exi, FormattedCardsGiveTheSramTheirFlashId)
{
    GuestFixture fx;
    Bus bus;
    rt::sramInit();
    std::vector<u8> image(k4Mbit, 0xFF);
    const u8 header[20] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19,
                           0x1A, 0x1B, 0x00, 0x00, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB};
    std::copy(std::begin(header), std::end(header), image.begin());
    image[0x20] = image[0x21] = 0;
    Card card(0, false);
    fixtures::writeFile(card.path, image);
    // Comes after sramInit, as attaching is what puts the card's id into the SRAM.
    card.attach();

    select(0, 1);
    immediate(0, kWrite, 4, 0x20000100);
    dma(0, kRead, 64);
    deselect(0);
    const std::vector<u8> sram = fx.read(kBuffer, 64);
    // Not the header's first twelve bytes (0x10 to 0x1B) themselves, so a plain copy of them would
    // fail.
    const std::vector<u8> id = {0xC7, 0x1C, 0x12, 0xBD, 0x47, 0x00, 0x29, 0x9A, 0xBF, 0xEA, 0xE4, 0x93};
    EXPECT_EQ(std::vector<u8>(sram.begin() + 0x14, sram.begin() + 0x20), id);
    // The check byte for slot A's id is the complement of the sum of its twelve bytes: they add up
    // to 1500, or 0x5DC, and ~0xDC is 0x23. Slot B's byte at 0x3B has no card to follow.
    EXPECT_EQ(sram[0x3A], 0x23);
    EXPECT_EQ(sram[0x3B], 0xFF);
}

TEST(Card, AnAutomatedRunKeepsAwayFromTheUserFolder)
{
    GuestFixture fx;
    Bus bus;
    fixtures::TempDir home;
    const std::string cwd = std::filesystem::current_path();
    // The working folder, HOME and XDG_DATA_HOME all point into one empty folder, so a file
    // written relative to any of them breaks the emptiness check at the end.
    std::filesystem::current_path(home.path());
    const char* oldHome = std::getenv("HOME");
    const std::string savedHome = oldHome ? oldHome : "";
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_DATA_HOME", home.file("data").c_str(), 1);
    setenv("QX_HEADLESS", "1", 1);
    unsetenv("QX_CARD_A");

    testing::internal::CaptureStderr();
    rt::cardAttachSlotA();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(rt::ioRead(csr(0), 4) & 0x1000, 0x1000u);  // the game still has a card
    pageProgram(0, {1, 2, 3}, fx);
    // Both ways of writing back are tried with a change pending, as either could create a file.
    rt::cardFlush();
    rt::cardFlushNow();
    EXPECT_TRUE(std::filesystem::is_empty(home.path()));

    unsetenv("QX_HEADLESS");
    unsetenv("XDG_DATA_HOME");
    setenv("HOME", savedHome.c_str(), 1);
    // The working folder must be left before home is destroyed at the end of the test.
    std::filesystem::current_path(cwd);
}

TEST(Card, EveryWayOutWritesPendingSaves)
{
    GuestFixture fx;
    Bus bus;
    struct Case {
        const char* name;
        void (*leave)();
        int code;
    };
    const Case kCases[] = {
        {"quit", [] { rt::quit(0); }, 0},
        {"fatal error", [] { rt::fatal("test"); }, 1},
        {"SIGTERM", [] {
             // The handler has to end the process with code 0. The loop only keeps the child
             // waiting for the signal, and a death by the raw signal would fail the exit code
             // check.
             rt::installCrashHandlers();
             kill(getpid(), SIGTERM);
             for (;;)
                 pause();
         }, 0},
        {"SIGINT", [] {
             rt::installCrashHandlers();
             kill(getpid(), SIGINT);
             for (;;)
                 pause();
         }, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Card card;
        card.attach();
        std::vector<u8> expected = readFile(card.path);
        // The statement runs in a child process, so the parent's card never sees the change and
        // the file is the only evidence. Nothing is flushed before leaving: the write is still
        // pending when the exit path starts.
        EXPECT_EXIT(
            {
                pageProgram(0x2000, {0x5A, 0xA5}, fx);
                c.leave();
            },
            testing::ExitedWithCode(c.code), "");
        expected[0x2000] = 0x5A;
        expected[0x2001] = 0xA5;
        EXPECT_EQ(readFile(card.path), expected);
    }
}

// The image on disk is the player's saves: a program killed at any moment,
// most often inside a write-back here, leaves one whole card, either the one
// before or the one after the write-back in progress.
TEST(Card, AKilledProgramLeavesTheOldOrTheNewImageWhole)
{
    GuestFixture fx;
    Bus bus;
    constexpr u32 kSize = 2 << 20;  // 16 Mbit: a write-back takes a while
    for (int trial = 0; trial < 8; ++trial) {
        SCOPED_TRACE(trial);
        Card card(kSize);
        card.attach();
        // The child reports each generation here after its flush has returned, so the parent knows
        // which image must be on disk at least.
        int progress[2];
        ASSERT_EQ(pipe(progress), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Each generation changes the first and the last page of the card.
            close(progress[0]);
            for (u32 generation = 1;; ++generation) {
                // The full erase resets everything between the two pages to 0xFF, so a whole image
                // is determined by its generation byte alone.
                select(0, 0);
                sendCommand(0xF4, 0, 0, 0, 0);
                deselect(0);
                const std::vector<u8> page(128, u8(generation));
                pageProgram(0, page, fx);
                pageProgram(kSize - 128, page, fx);
                rt::cardFlush();
                if (write(progress[1], &generation, sizeof generation) != sizeof generation)
                    _exit(2);
            }
        }
        // With the parent's copy of the write end closed, the child's death ends the stream. Left
        // open, the draining loop below would block for good.
        close(progress[1]);
        u32 done = 0;
        // Waits for two finished write-backs, so the kill comes when there is an older generation
        // to fall back on.
        while (done < 2)
            ASSERT_EQ(read(progress[0], &done, sizeof done), ssize_t(sizeof done));
        // Shifts the kill by 170 microseconds per trial, from 0 to 1190, to hit different points
        // of the write-back.
        usleep(useconds_t(170 * trial));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        // Collects reports sent between the last read and the kill. Without them done could be too
        // low and a good image would be rejected.
        for (u32 more; read(progress[0], &more, sizeof more) == ssize_t(sizeof more);)
            done = more;
        close(progress[0]);
        // Proves that the kill ended the child, and not its own _exit(2) after a failed report.
        ASSERT_TRUE(WIFSIGNALED(status));

        const std::vector<u8> file = readFile(card.path);
        ASSERT_EQ(file.size(), kSize);
        const u8 generation = file[0];
        // done + 1 is right when the kill fell after the image was replaced but before the report.
        // Both sides are cut to a byte, as the child's page contents are, so generation 256
        // compares as 0.
        EXPECT_TRUE(generation == u8(done) || generation == u8(done + 1)) << int(generation) << " after " << done;
        // Rebuilds the full image from the first byte. A mix of two generations, or a
        // half-finished erase, differs somewhere.
        std::vector<u8> whole(kSize, 0xFF);
        std::fill_n(whole.begin(), 128, generation);
        std::fill_n(whole.end() - 128, 128, generation);
        EXPECT_TRUE(file == whole) << "a torn image";
    }
}
