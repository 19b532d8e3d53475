// The DVD interface through its registers: read timing and completion, the
// disc-ID read, the status and cover write rules, other commands, and the
// disc change with its cover interrupts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/events.h"
#include "runtime/host.h"
#include "runtime/io.h"
#include "runtime/state.h"
#include "runtime/hw/devices.h"
#include "runtime/hw/disc_drive.h"
#include "runtime/hw/dvd.h"
#include "runtime/hw/hw.h"
#include "runtime/hw/vi.h"
#include "tests/disc/fixtures/disc_builder.h"
#include "tests/support/guest_fixture.h"

namespace {

constexpr u32 kStatus = 0xCC006000, kCover = 0xCC006004, kCmd0 = 0xCC006008, kCmd1 = 0xCC00600C;
constexpr u32 kDma = 0xCC006014, kLength = 0xCC006018, kControl = 0xCC00601C, kImmediate = 0xCC006020;
constexpr u32 kDest = 0x80100000;
constexpr u32 k96K = 96 * 1024;

// Register accesses through rt::ioRead and rt::ioWrite reach the hardware handlers only while one
// of these is alive, so a test that touches registers must declare it first.
struct Bus {
    Bus() { rt::setIoBus(rt::hwRead, rt::hwWrite); }
    ~Bus() { rt::setIoBus(nullptr, nullptr); }
};

// The due tick of a timed-event slot, as the scheduler saves it.
u64 dueTick(int slot)
{
    // The tick is read out of the serialized events: four bytes come first, then one 8-byte value
    // per slot, so slot 2 starts at byte 20 and slot 10 at byte 84. A change to that saved layout
    // breaks this helper. The copy goes through memcpy because those offsets are not multiples of
    // eight.
    rt::state::Writer w;
    rt::eventsSaveState(w);
    u64 due = 0;
    std::memcpy(&due, w.data.data() + 4 + 8 * slot, sizeof due);
    return due;
}

// Two discs with a streamed file, the three other streamed names and an
// ordinary file, each 96 KiB.
struct Discs {
    fixtures::TempDir dir;
    fixtures::Disc disc[2];
    std::string path[2];

    Discs()
    {
        for (u8 n = 0; n < 2; ++n) {
            fixtures::DiscPlan plan;
            plan.discNumber = n;
            plan.text.push_back({.address = 0x80003100, .bytes = fixtures::pattern(0x100, 1)});
            // Salts run from 10 to 14 on the first disc and from 20 to 24 on the second, so each
            // file gets its own salt and a read from the wrong file or disc can be told apart.
            u32 salt = 10 * (n + 1);
            for (const char* name : {"stream/bgm.dat", "demo.dat", "movie.dat", "vox.dat", "stage/map.bin"})
                plan.files.push_back({.path = name, .bytes = fixtures::pattern(k96K, salt++)});
            disc[n] = fixtures::buildDisc(plan);
            path[n] = dir.file(n ? "disc2.iso" : "disc1.iso");
            fixtures::writeFile(path[n], disc[n].bytes);
        }
        rt::discSetPath(0, path[0]);
        rt::discSetPath(1, path[1]);
        EXPECT_TRUE(rt::discOpen(path[0]));
        // The inserted disc is process-wide state, and an earlier test may have left disc 2 in.
        // The file table is loaded last, once the right disc is in place.
        if (rt::discNumber() != 0)
            rt::discInsert(0);
        rt::loadFst();
    }

    // Offsets come from the first disc, so they hold while disc number 0 is inserted. An unknown
    // name throws from at().
    u32 offset(const char* name) const { return disc[0].files.at(name).first; }
};

// The control write must come last, because setting its low bit starts the command with whatever
// the other registers hold. The disc offset is passed in 4-byte units, so 0x12340 is written as
// 0x48D0 and an offset that is not a multiple of four loses its low bits. Nothing reaches guest
// memory until the test calls rt::onDi().
void startRead(u32 discOffset, u32 length, u32 cmd0 = 0xA8000000)
{
    rt::ioWrite(kCmd0, cmd0, 4);
    rt::ioWrite(kCmd1, discOffset / 4, 4);
    rt::ioWrite(kDma, kDest & 0x01FFFFFF, 4);
    rt::ioWrite(kLength, length, 4);
    rt::ioWrite(kControl, 1, 4);
}

}  // namespace

TEST(Dvd, ReadsTakeTheDriveTimeOfTheirFile)
{
    Discs discs;
    rt::HostServices saved = rt::host();
    struct Case {
        const char* file;
        bool fastDisc;
        double boost;
        u32 length;
        u64 ticks;
    };
    // Ticks are 40.5 million a second, and a read costs 20,250 of them plus its transfer. 96 KiB
    // at 3 MiB a second is 1/32 second, or 1,265,625 ticks; at the fast 200 MiB a second it is
    // 18,984 after rounding down. Boost divides the whole sum, fixed part included, so 39,234 / 4
    // gives 9,808. A zero-length read still pays the fixed part.
    const Case kCases[] = {
        {"stream/bgm.dat", true, 1, k96K, 1'265'625 + 20'250},
        {"stage/map.bin", true, 1, k96K, 18'984 + 20'250},
        {"demo.dat", true, 1, k96K, 1'285'875},
        {"movie.dat", true, 1, k96K, 1'285'875},
        {"vox.dat", true, 1, k96K, 1'285'875},
        {"stage/map.bin", false, 1, k96K, 1'285'875},  // without fast loading every file streams
        {"stage/map.bin", true, 4, k96K, 39'234 / 4},
        {"stream/bgm.dat", true, 4, k96K, 1'285'875 / 4},
        {"stage/map.bin", true, 1, 0, 20'250},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.file) + (c.fastDisc ? " fast" : " drive speed") + " boost " + std::to_string(c.boost));
        // The unary plus turns each lambda into a plain function pointer; without it the two
        // branches have unrelated closure types and the conditional has no common type.
        rt::host().fastDisc = c.fastDisc ? +[] { return true; } : +[] { return false; };
        rt::setDvdBoost(c.boost);
        // Starting 0x100 bytes into the file shows that the lookup goes by range and not by an
        // exact match with the file's first byte.
        EXPECT_EQ(rt::diReadTicks(discs.offset(c.file) + 0x100, c.length), c.ticks);
    }
    rt::setDvdBoost(0.5);  // never slower than the drive
    EXPECT_EQ(rt::diReadTicks(discs.offset("stage/map.bin"), k96K), 39'234u);
    rt::setDvdBoost(1);
    rt::host() = saved;
}

TEST(Dvd, ReadDataArriveOnlyWhenTheCommandCompletes)
{
    GuestFixture fx;
    Bus bus;
    Discs discs;
    const u32 offset = discs.offset("stream/bgm.dat");
    rt::ioWrite(kStatus, 0x5C, 4);  // old interrupts acknowledged, transfer complete unmasked
    // A completion left over from an earlier test would otherwise sit in slot 2.
    rt::unschedule(2);

    // The clock keeps running while the registers are written, so the start tick is known only to
    // lie between the two samples, and the due tick is checked against both.
    const u64 before = rt::tbNow();
    startRead(offset, k96K);
    const u64 after = rt::tbNow();
    EXPECT_GE(dueTick(2), before + 1'285'875);
    EXPECT_LE(dueTick(2), after + 1'285'875);
    EXPECT_EQ(fx.read(kDest, 16), std::vector<u8>(16, 0));  // nothing yet
    EXPECT_EQ(rt::ioRead(kControl, 4) & 1, 1u);
    EXPECT_EQ(rt::piCause() & rt::kPiDvd, 0u);

    // The completion handler is called directly, so the test need not wait out the 1,285,875
    // ticks. It copies the data, moves the DMA address past the last byte, zeroes the length and
    // drops the busy bit. The status becomes 0x18: flag 0x10 together with its mask 0x08, which is
    // what raises the processor interrupt.
    rt::onDi();
    const std::vector<u8>& disc = discs.disc[0].bytes;
    EXPECT_EQ(fx.read(kDest, k96K), std::vector<u8>(disc.begin() + offset, disc.begin() + offset + k96K));
    EXPECT_EQ(rt::ioRead(kDma, 4), (kDest & 0x01FFFFFF) + k96K);
    EXPECT_EQ(rt::ioRead(kLength, 4), 0u);
    EXPECT_EQ(rt::ioRead(kControl, 4) & 1, 0u);
    EXPECT_EQ(rt::ioRead(kStatus, 4), 0x18u);
    EXPECT_EQ(rt::piCause() & rt::kPiDvd, rt::kPiDvd);

    rt::ioWrite(kStatus, 0x5C, 4);  // acknowledge every interrupt; the masks come with the value
    EXPECT_EQ(rt::ioRead(kStatus, 4), 0x08u);
    EXPECT_EQ(rt::piCause() & rt::kPiDvd, 0u);
    // This value has no mask bits either, so the 0x08 kept by the previous write goes away and the
    // register reads zero.
    rt::ioWrite(kStatus, 0x01, 4);  // the break request bit is not the guest's to set
    EXPECT_EQ(rt::ioRead(kStatus, 4), 0x00u);
    rt::onDi();  // a completion with nothing in flight changes nothing
    EXPECT_EQ(rt::ioRead(kStatus, 4), 0x00u);
}

TEST(Dvd, DiscIdReadsTransferThirtyTwoBytesFromTheStart)
{
    GuestFixture fx;
    Bus bus;
    Discs discs;
    // The 0x40 in the command word selects the disc-ID read, which ignores both the offset and the
    // length given here: 32 bytes from byte 0 arrive, and the DMA address moves by 32, not by
    // 0x1000.
    startRead(0x12340, 0x1000, 0xA8000040);
    rt::onDi();
    const std::vector<u8>& disc = discs.disc[0].bytes;
    EXPECT_EQ(fx.read(kDest, 32), std::vector<u8>(disc.begin(), disc.begin() + 32));
    EXPECT_EQ(fx.read(kDest + 32, 32), std::vector<u8>(32, 0));
    EXPECT_EQ(rt::ioRead(kDma, 4), (kDest & 0x01FFFFFF) + 32);
}

TEST(Dvd, OtherCommandsAnswerAtOnceAndCompleteInHalfAMillisecond)
{
    GuestFixture fx;
    Bus bus;
    rt::setDvdBoost(4);  // only reads are sped up
    // A nonzero value is planted first, so the zero read back below must have been written by the
    // command itself. It is read before rt::onDi() runs, which shows that the answer does not wait
    // for completion.
    rt::ioWrite(kImmediate, 0xDEADBEEF, 4);
    const u64 before = rt::tbNow();
    rt::ioWrite(kCmd0, 0xE0000000, 4);
    rt::ioWrite(kControl, 1, 4);
    // If boost applied here, the delay would be about 5,062 ticks and the lower bound would fail.
    EXPECT_GE(dueTick(2), before + 20'250);
    EXPECT_LE(dueTick(2), rt::tbNow() + 20'250);
    EXPECT_EQ(rt::ioRead(kImmediate, 4), 0u);  // no drive error

    rt::ioWrite(kCmd0, 0x12000000, 4);  // inquiry
    rt::ioWrite(kDma, kDest & 0x01FFFFFF, 4);
    rt::ioWrite(kControl, 1, 4);
    const std::vector<u8> inquiry = {0x00, 0x00, 0x00, 0x02, 0x20, 0x01, 0x06, 0x08, 0x61, 0x00};
    // The inquiry data is in memory before the completion handler runs, unlike the data of a disc
    // read.
    EXPECT_EQ(fx.read(kDest, inquiry.size()), inquiry);
    rt::onDi();
    EXPECT_EQ(rt::ioRead(kStatus, 4) & 0x10, 0x10u);

    testing::internal::CaptureStderr();
    rt::ioWrite(kCmd0, 0x77000000, 4);
    rt::ioWrite(kCmd1, 0, 4);
    rt::ioWrite(kControl, 1, 4);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("unknown command 77000000 00000000 00000000"), std::string::npos) << log;
    rt::setDvdBoost(1);
}

TEST(Dvd, NarrowWritesOnlyStore)
{
    GuestFixture fx;
    Bus bus;
    rt::ioWrite(kControl, 0, 4);
    rt::unschedule(2);
    // Registers are big-endian, so offset 3 is the low byte and the word reads back as 1. A 4-byte
    // write of the same value would have scheduled slot 2.
    rt::ioWrite(kControl + 3, 1, 1);  // no command starts from a byte write
    EXPECT_EQ(rt::ioRead(kControl, 4), 1u);
    EXPECT_FALSE(rt::scheduled(2));
    rt::ioWrite(kCmd0, 0xA8, 1);
    rt::ioWrite(kCmd0 + 2, 0x1234, 2);
    EXPECT_EQ(rt::ioRead(kCmd0, 4), 0xA8001234u);
}

TEST(Dvd, BadReadsEndTheProgram)
{
    GuestFixture fx;
    Bus bus;
    Discs discs;
    rt::ioWrite(kCmd0, 0xA8000000, 4);
    rt::ioWrite(kCmd1, 0, 4);
    // The range runs from 0x01FFF000 to 0x02001000. The start is accepted without complaint; the
    // range is rejected on completion, which is why the death checks wrap rt::onDi().
    rt::ioWrite(kDma, 0x01FFF000, 4);
    rt::ioWrite(kLength, 0x2000, 4);
    rt::ioWrite(kControl, 1, 4);
    EXPECT_EXIT(rt::onDi(), testing::ExitedWithCode(1), "DVD read to bad address 01FFF000 len 2000");

    const u32 end = u32(discs.disc[0].bytes.size());
    // EXPECT_EXIT ran the first failure in a child process, so this process goes on and starts a
    // second command. This one begins 0x20 bytes before the end of the image and asks for 0x40, so
    // half of it lies beyond the disc.
    startRead(end - 0x20, 0x40);
    EXPECT_EXIT(rt::onDi(), testing::ExitedWithCode(1), "DVD read past the disc");
}

TEST(Dvd, ForcedSpeedReplacesTheModel)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process reads QX_DVD_SPEED anew
    struct Case {
        const char* value;
        u64 ticks;  // of a 1 MiB read outside any file, fast loading on
    };
    // At "1" a mebibyte takes a full second, 40,500,000 ticks; at "0" it takes 1/200 second,
    // 202,500. The fixed 20,250 ticks are added in both cases.
    const Case kCases[] = {{"1", 40'500'000 + 20'250}, {"0", 202'500 + 20'250}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.value);
        // The variable is set inside the child and never reaches the parent. The comparison
        // travels back as the exit code, 0 for a match and 2 for a mismatch.
        EXPECT_EXIT(
            {
                setenv("QX_DVD_SPEED", c.value, 1);
                std::exit(rt::diReadTicks(0, 1 << 20) == c.ticks ? 0 : 2);
            },
            testing::ExitedWithCode(0), "");
    }
}

TEST(Dvd, DiscChangeOpensAndClosesTheCover)
{
    GuestFixture fx;
    Bus bus;
    Discs discs;
    ASSERT_EQ(rt::discNumber(), 0);
    // In the cover register, 0x1 means open, 0x2 is the interrupt mask and 0x4 the interrupt flag.
    // The sequence below reads 0x2, then 0x7 on opening, 0x3 once acknowledged, and 0x6 on
    // closing.
    rt::ioWrite(kCover, 0x2, 4);  // cover interrupt unmasked
    rt::unschedule(10);

    const u64 before = rt::tbNow();
    rt::diWantDisc(1);
    EXPECT_GE(dueTick(10), before + 10'125'000);
    EXPECT_LE(dueTick(10), rt::tbNow() + 10'125'000);
    EXPECT_EQ(rt::ioRead(kCover, 4), 0x2u);

    rt::onDiCover();  // the cover opens and the disc is swapped
    EXPECT_EQ(rt::ioRead(kCover, 4), 0x7u);
    EXPECT_EQ(rt::piCause() & rt::kPiDvd, rt::kPiDvd);
    EXPECT_EQ(rt::discNumber(), 1);
    // The first step schedules the second in the same slot, another 10,125,000 ticks (a quarter
    // second) on, so the closing is due at least half a second after the request.
    EXPECT_GE(dueTick(10), before + 20'250'000);

    rt::ioWrite(kCover, 0x6, 4);  // the guest acknowledges
    EXPECT_EQ(rt::ioRead(kCover, 4), 0x3u);
    EXPECT_EQ(rt::piCause() & rt::kPiDvd, 0u);
    rt::diWantDisc(0);  // a request during the sequence is ignored

    rt::onDiCover();  // the cover closes
    EXPECT_EQ(rt::ioRead(kCover, 4), 0x6u);
    EXPECT_EQ(rt::piCause() & rt::kPiDvd, rt::kPiDvd);
    rt::ioWrite(kCover, 0x4, 4);

    rt::unschedule(10);
    rt::startDiscChange();  // the request is done: nothing starts again
    EXPECT_FALSE(rt::scheduled(10));
    EXPECT_EQ(rt::discNumber(), 1);
}

TEST(Dvd, AMissingDiscIsAskedForUntilTheUserChoosesIt)
{
    GuestFixture fx;
    Bus bus;
    Discs discs;
    rt::HostServices saved = rt::host();
    // The toast callback is a lambda without captures, so it can reach only static storage. The
    // vector outlives the test, hence the clear.
    static std::vector<std::string> s_toasts;
    s_toasts.clear();
    rt::host().toast = [](const std::string& text, double seconds) {
        // Seconds are stored as whole tenths, so 2.5 becomes "25" and no floating-point text has
        // to be compared.
        s_toasts.push_back(text + " " + std::to_string(int(seconds * 10)));
    };
    rt::discSetPath(1, "");
    rt::unschedule(10);

    testing::internal::CaptureStderr();
    rt::diWantDisc(1);
    rt::startDiscChange();
    const std::string log = testing::internal::GetCapturedStderr();
    const std::string line = "the game asks for disc 2, which was not found: choose it on the disc page (F1, "
                             "DISPLAY, Game discs)";
    // Equal first and last positions mean at most one occurrence, but both are npos when the line
    // is absent, so the next check is needed as well.
    EXPECT_EQ(log.find(line), log.rfind(line)) << "logged once per request:\n" << log;
    EXPECT_NE(log.find(line), std::string::npos) << log;
    ASSERT_FALSE(s_toasts.empty());
    EXPECT_EQ(s_toasts[0], "DISC 2 NOT FOUND: CHOOSE IT IN THE MENU (F1, GAME DISCS) 25");
    EXPECT_FALSE(rt::scheduled(10));
    EXPECT_EQ(rt::discNumber(), 0);

    rt::discSetPath(1, discs.path[1]);  // the menu's disc page
    rt::diDiscChosen();
    // The test runs a retrace by hand after reporting the choice, and then expects the pending
    // request to have scheduled the cover sequence.
    rt::viOnRetraceAt(rt::tbNow());
    EXPECT_TRUE(rt::scheduled(10));
    rt::onDiCover();
    EXPECT_EQ(rt::discNumber(), 1);
    // The second step closes the cover and finishes the sequence, so no half-done disc change is
    // left for a later test.
    rt::onDiCover();
    rt::host() = saved;
}
