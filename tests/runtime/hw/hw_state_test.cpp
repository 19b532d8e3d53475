// The "HW  " save-state chunk: its layout, a faithful round trip, the time
// shift, a damaged chunk, and the disc the state was saved with.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/host.h"
#include "runtime/io.h"
#include "runtime/state.h"
#include "runtime/hw/disc_drive.h"
#include "runtime/hw/dsp.h"
#include "runtime/hw/exi.h"
#include "runtime/hw/hw.h"
#include "runtime/hw/hw_state.h"
#include "runtime/hw/vi.h"
#include "tests/disc/fixtures/disc_builder.h"
#include "tests/support/guest_fixture.h"

namespace {

// The size is also used as an offset, to mark the last ARAM byte, and as the value the chunk must
// store.
constexpr size_t kAram = 16 * 1024 * 1024;

// Routes guest register accesses to the hardware for the life of a test. The destructor removes
// the handlers even when a failed ASSERT leaves the test early.
struct Bus {
    Bus() { rt::setIoBus(rt::hwRead, rt::hwWrite); }
    ~Bus() { rt::setIoBus(nullptr, nullptr); }
};

// Reads from the highest byte down, so the first byte ends up lowest: bytes 34 12 with size 2 give
// 0x12, then 0x1234.
u64 le(const std::vector<u8>& bytes, size_t at, int size)
{
    u64 v = 0;
    for (int i = size - 1; i >= 0; --i)
        v = v << 8 | bytes[at + size_t(i)];
    return v;
}

// The inverse of le(), used to damage or adjust one field of a saved chunk. It overwrites in place
// and never grows the vector, so the whole field must already lie inside it.
void putLe(std::vector<u8>& bytes, size_t at, u64 v, int size)
{
    for (int i = 0; i < size; ++i)
        bytes[at + size_t(i)] = u8(v >> (8 * i));
}

std::vector<u8> save()
{
    rt::state::Writer w;
    rt::hwSaveState(w);
    return w.data;
}

// The shift is the amount added to saved times. The result is the reader's state after the load;
// the devices may have changed even when it is false.
bool load(const std::vector<u8>& bytes, s64 shift = 0)
{
    rt::state::Reader r(bytes, shift);
    rt::hwLoadState(r);
    return r.ok;
}

// Every device to zero, through the load path itself: a chunk of the tag alone.
void clearDevices()
{
    const std::vector<u8> tagOnly = {'H', 'W', ' ', ' '};
    // The load runs out of data right after the tag, so each field falls back to zero. The result
    // is ignored because only that effect is wanted.
    load(tagOnly);
}

// Offsets that follow the frame-buffer list (n) and the DSP mail queue (m).
struct Layout {
    // Both lists hold four-byte entries, hence 4 * n and 4 * m. Fields before the mail queue
    // depend on n alone. With n = 3 and m = 2, the disc number is at 276, the mail count at 797
    // and ARAM at 1226.
    size_t n, m;
    size_t disc() const { return 264 + 4 * n; }
    size_t si() const { return 276 + 4 * n; }
    size_t exi() const { return 532 + 4 * n; }
    size_t mails() const { return 785 + 4 * n; }
    size_t aramDue() const { return 882 + 4 * n + 4 * m; }
    size_t counterAnchor() const { return 890 + 4 * n + 4 * m; }
    size_t blockEnd() const { return 902 + 4 * n + 4 * m; }
    size_t aramSize() const { return 1198 + 4 * n + 4 * m; }
    size_t aram() const { return 1206 + 4 * n + 4 * m; }
};

// Three frame buffers shown, two DSP mails queued behind the one on show, and
// something in every device.
void busyMachine()
{
    // Starting from zero keeps leftovers of earlier tests out of the chunk, whose size depends on
    // the lengths of the frame-buffer list and the mail queue.
    clearDevices();
    for (u32 fb : {0x00300000u, 0x00380000u, 0x00400000u})
        rt::ioWrite(0xCC00201C, fb, 4);
    rt::ioWrite(0xCC00204A, 0x1100, 2);           // horizontal scaling on, step 256
    rt::ioWrite(0xCC003004, 0x00004000, 4);        // PI mask
    rt::ioWrite(0xCC006008, 0x00000800, 4);        // DI command word 0
    rt::ioWrite(0xCC006400 + 0x80, 0x01020304, 4); // SI I/O buffer
    rt::ioWrite(0xCC006800 + 0x28 + 4, 0x1000, 4); // EXI channel 2 DMA address
    rt::exiSram()[9] = 0x5A;
    rt::ioWrite(0xCC006C0C, 1234, 4);              // AI counter interrupt timing
    rt::ioWrite(0xCC005030, 0x0123, 2);            // DSP: AI DMA start
    // The first mail goes on show at once, so only the other two count as queued.
    for (u32 mail : {0xDCD10000u, 0xDCD10001u, 0xDCD10002u})
        rt::dspPostMail(mail, false);
    rt::ioWrite(0xCC001002, 0x0042, 2);            // PE
    rt::ioWrite(0xCC004010, 0x0055, 2);            // MI
    // Marks on the first and last byte show that the whole of ARAM is saved, not just its start.
    rt::aramBase()[0] = 0xA5;
    rt::aramBase()[kAram - 1] = 0x5A;
    rt::viOnRetraceAt(2'000'000'000);              // retrace times and count
}

}  // namespace

TEST(HwState, ChunkLayoutWithThreeFrameBuffersAndTwoMails)
{
    GuestFixture fx;
    Bus bus;
    busyMachine();
    const std::vector<u8> chunk = save();
    const Layout at{3, 2};
    // 1206 + 4 * 3 + 4 * 2 = 1226 bytes come before ARAM, and 16,777,216 bytes of ARAM end the
    // chunk.
    ASSERT_EQ(chunk.size(), 16'778'442u);
    EXPECT_EQ(std::string(chunk.begin(), chunk.begin() + 4), "HW  ");
    EXPECT_EQ(le(chunk, 8, 4), 0x4000u) << "PI mask";
    EXPECT_EQ(le(chunk, 12 + 0x4A, 2), 0x1100u) << "VI register 0x4A";
    EXPECT_EQ(le(chunk, 140, 8), 2'000'000'000u) << "retrace start";
    EXPECT_EQ(le(chunk, 156, 4), rt::viRetraceCount());
    // An eight-byte count comes first, then the entries from 168. The third is at 176, and the
    // buffer on show follows the list at 168 + 12 = 180.
    EXPECT_EQ(le(chunk, 160, 8), 3u);
    EXPECT_EQ(le(chunk, 168 + 8, 4), 0x00400000u) << "newest frame buffer last";
    EXPECT_EQ(le(chunk, 180, 4), 0x00400000u) << "on show";
    EXPECT_EQ(le(chunk, 184, 4), 0x00380000u) << "shown before";
    EXPECT_EQ(le(chunk, 176 + 12 + 8, 4), 0x00000800u) << "DI command word 0";
    EXPECT_EQ(le(chunk, at.si() + 0x80, 4), 0x01020304u) << "the guest's word as a value";
    // The count covers only the waiting mails. The one on show is stored behind them, at 8 + 2 * 4
    // = 16 from the count.
    EXPECT_EQ(le(chunk, at.mails(), 8), 2u);
    EXPECT_EQ(le(chunk, at.mails() + 8, 4), 0xDCD10001u);
    EXPECT_EQ(le(chunk, at.mails() + 12, 4), 0xDCD10002u);
    EXPECT_EQ(le(chunk, at.mails() + 16, 4), 0xDCD10000u) << "on show";
    EXPECT_EQ(le(chunk, at.aramSize(), 8), kAram);
    EXPECT_EQ(chunk[1226], 0xA5) << "ARAM starts at 1226";
    EXPECT_EQ(chunk.back(), 0x5A);
}

TEST(HwState, ARoundTripKeepsEveryByte)
{
    GuestFixture fx;
    Bus bus;
    busyMachine();
    const std::vector<u8> first = save();
    clearDevices();
    // Proves that clearing really changed the machine. Otherwise the last comparison would hold
    // even if load() did nothing.
    ASSERT_NE(save(), first);
    EXPECT_TRUE(load(first));
    EXPECT_EQ(save(), first);
}

TEST(HwState, SavedTimesMoveOntoThisRunsTimeBase)
{
    GuestFixture fx;
    Bus bus;
    busyMachine();
    std::vector<u8> chunk = save();
    const Layout at{3, 2};
    // Zero stands for no time set and must stay zero. If the shift were added to it, a retrace or
    // counter that was not running would seem to have a time of 1,000,000.
    putLe(chunk, 148, 0, 8);  // no retrace due
    putLe(chunk, at.aramDue(), 5'000, 8);
    putLe(chunk, at.counterAnchor(), 0, 8);
    putLe(chunk, at.blockEnd(), 7'000, 8);
    // Each nonzero time moves by the shift: 5,000 becomes 1,005,000, and the retrace start of
    // 2,000,000,000 becomes 2,001,000,000.
    ASSERT_TRUE(load(chunk, 1'000'000));
    const std::vector<u8> moved = save();
    struct Field {
        const char* name;
        size_t at;
        u64 value;
    };
    const Field kFields[] = {
        {"retrace start", 140, 2'001'000'000},
        {"retrace due", 148, 0},
        {"ARAM DMA done", at.aramDue(), 1'005'000},
        {"counter anchor", at.counterAnchor(), 0},
        {"AI block end", at.blockEnd(), 1'007'000},
    };
    for (const Field& f : kFields)
        EXPECT_EQ(le(moved, f.at, 8), f.value) << f.name;
    // The devices themselves must hold the moved times, not only the chunk saved from them.
    EXPECT_EQ(rt::aramDoneTb(), 1'005'000u);
    EXPECT_EQ(rt::viDueTb(), 0u);
}

TEST(HwState, ACutChunkLeavesEveryLaterFieldAtZero)
{
    GuestFixture fx;
    Bus bus;
    busyMachine();
    const std::vector<u8> full = save();
    const Layout at{3, 2};
    // The cut is at 288 + 100 = 388, so everything up to the frame buffers, the disc number and
    // the first 100 bytes of the SI block can still be read.
    const size_t cut = at.si() + 100;  // inside the SI registers
    const std::vector<u8> part(full.begin(), full.begin() + long(cut));
    EXPECT_FALSE(load(part));

    const Layout after{3, 0};  // the mail queue is not read either
    const std::vector<u8> loaded = save();
    // The mail count lies past the cut and loads as zero, so the new chunk lacks two entries of
    // four bytes. Offsets behind the queue must therefore come from the layout with m = 0.
    ASSERT_EQ(loaded.size(), full.size() - 8);
    EXPECT_TRUE(std::equal(full.begin(), full.begin() + long(cut), loaded.begin())) << "what was read is kept";
    size_t nonZero = 0;
    for (size_t i = cut; i < loaded.size(); ++i) {
        if (i >= after.aramSize() && i < after.aramSize() + 8)
            continue;  // the ARAM size is this build's, not a stored value
        nonZero += loaded[i] != 0;
    }
    EXPECT_EQ(nonZero, 0u) << "EXI, SRAM, cards, AI, DSP, ARAM, PE and MI";
    EXPECT_EQ(rt::exiSram()[9], 0);
    EXPECT_EQ(rt::aramBase()[0], 0);
}

TEST(HwState, BadCountsAndSizesAreRefused)
{
    struct Case {
        const char* name;
        size_t at;  // in the chunk of three frame buffers and two mails
        u64 value;
        int size;
        bool fbsKept, aramKept;
    };
    const Layout at{3, 2};
    // A count of 2^30 four-byte entries is far more than the chunk holds. The mail count is read
    // after the frame buffers, so those are kept, while ARAM comes later and is zeroed. A wrong
    // tag keeps neither. A different ARAM size fails the load but leaves the contents of ARAM
    // alone.
    const Case kCases[] = {
        {"a wrong tag", 0, 0x20205758, 4, false, false},  // "XW  "
        {"more frame buffers than bytes", 160, 1u << 30, 8, true, false},
        {"more mails than bytes", at.mails(), 1u << 30, 8, true, false},
        {"another ARAM size", at.aramSize(), 8 * 1024 * 1024, 8, true, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        GuestFixture fx;
        Bus bus;
        busyMachine();
        std::vector<u8> chunk = save();
        putLe(chunk, c.at, c.value, c.size);
        // The chunk already holds 0xA5 here, so the three outcomes can be told apart: 0x77 means
        // ARAM was untouched, 0 that it was cleared and 0xA5 that it was loaded.
        rt::aramBase()[0] = 0x77;  // what ARAM holds before the load
        EXPECT_FALSE(load(chunk));
        EXPECT_EQ(rt::viIsFramebuffer(0x00380000), c.fbsKept);
        EXPECT_EQ(rt::aramBase()[0], c.aramKept ? 0x77 : 0);
    }
}

TEST(HwState, TheSavedDiscGoesIntoTheDrive)
{
    fixtures::TempDir dir;
    std::string paths[2];
    // The two images differ in disc number and file contents. Numbers count from 0, so number 1 is
    // the disc that the messages call disc 2.
    for (u8 n = 0; n < 2; ++n) {
        fixtures::DiscPlan plan;
        plan.discNumber = n;
        plan.files.push_back({.path = "a.dat", .bytes = fixtures::pattern(0x100, n)});
        paths[n] = dir.file("disc" + std::to_string(n) + ".iso");
        fixtures::writeFile(paths[n], fixtures::buildDisc(plan).bytes);
    }
    struct Case {
        const char* name;
        bool secondKnown;
        int drive;
        const char* toast;
    };
    const Case kCases[] = {
        {"disc 2 is found: swapped silently", true, 1, nullptr},
        {"disc 2 is not found", false, 0, "DISC 2 NOT FOUND: THE GAME MAY STOP"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        GuestFixture fx;
        Bus bus;
        const rt::HostServices savedHost = rt::host();
        // Static storage lets the toast lambda reach the list without a capture. It outlives a
        // single case, so it is emptied for each one.
        static std::vector<std::pair<std::string, double>> s_toasts;
        s_toasts.clear();
        rt::host().toast = [](const std::string& text, double seconds) { s_toasts.push_back({text, seconds}); };
        rt::discSetPath(0, paths[0]);
        rt::discSetPath(1, c.secondKnown ? paths[1] : "");
        ASSERT_TRUE(rt::discOpen(paths[0]));
        ASSERT_TRUE(rt::discInsert(0));
        busyMachine();
        std::vector<u8> chunk = save();
        const Layout at{3, 2};
        ASSERT_EQ(le(chunk, at.disc(), 4), 0u);
        // The state was saved with disc 0 in the drive; patching the number makes it ask for disc
        // 1.
        putLe(chunk, at.disc(), 1, 4);
        testing::internal::CaptureStderr();
        // A missing image does not fail the load. The drive keeps disc 0, and the problem is
        // reported through the log and a toast.
        EXPECT_TRUE(load(chunk));
        const std::string log = testing::internal::GetCapturedStderr();
        // Put back before the checks, because a failing ASSERT_EQ below would leave the test with
        // the replaced toast still installed.
        rt::host() = savedHost;
        EXPECT_EQ(rt::discNumber(), c.drive);
        // Both sides are booleans: the error must be logged exactly in the case that expects a
        // toast.
        EXPECT_EQ(log.find("error: this state was saved with disc 2 in the drive, and its image is not found") !=
                      std::string::npos,
                  c.toast != nullptr)
            << log;
        if (c.toast) {
            ASSERT_EQ(s_toasts.size(), 1u);
            EXPECT_EQ(s_toasts[0].first, c.toast);
            EXPECT_EQ(s_toasts[0].second, 2.5);
        } else {
            EXPECT_TRUE(s_toasts.empty());
        }
        rt::discInsert(0);
    }
    // The path points into the temporary directory of this test, so it must not stay registered
    // for later ones.
    rt::discSetPath(1, "");
}
