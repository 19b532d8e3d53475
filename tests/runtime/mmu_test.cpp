// The guest MMU on a synthetic hashed page table in main memory, with the
// guest's data-storage handler stood in for by fakes.
#include <gtest/gtest.h>

#include <cstdlib>

#include "runtime/cpu_ops.h"
#include "runtime/mem.h"
#include "runtime/mmu.h"
#include "runtime/state.h"
#include "runtime/vm.h"
#include "tests/support/guest_fixture.h"

namespace {

// The low bits are zero, so ten bits of the hash pick a group: 1024 groups of 64 bytes fill the 64
// KiB.
constexpr u32 kTable = 0x00100000;  // physical; SDR1 with a hash mask of 0: 64 KiB
constexpr u32 kVsid = 0x000123;
constexpr u32 kTableHandler = 0x800055E0;  // a guest function the exception table points at
constexpr u32 kLibraryHandler = 0x80049AF4;  // VMDsiHandler
constexpr u32 kLibraryVector = 0x800499B0;   // VMDsiVector
constexpr u32 kRecord = 0x80700000;           // the current thread's context record

// Gives the slot of va in g_vmRead and g_vmWrite. The address must not lie below kVmBase, since
// the unsigned subtraction would wrap to a huge index.
u32 pageIndex(u32 va) { return (va - rt::kVmBase) >> 12; }

// Owns the translation setup for one test. It keeps a reference to the fixture, so it has to be
// declared after it and go away first. The registers and tables it sets are process-wide, which is
// why the destructor puts them back.
class Mmu {
public:
    explicit Mmu(GuestFixture& fx, u32 segment = kVsid) : m_fx(fx)
    {
        rt::vmSetSdr1(kTable);
        // Must come before segment 7 is set, as the loop covers all sixteen registers.
        for (u32 sr = 0; sr < 16; ++sr)
            rt::mtsr(fx.ctx, sr, 0x80000000);  // direct-store: never translated
        // Segment 7 spans 0x70000000 to 0x7FFFFFFF and so holds the 0x7E...... addresses used
        // below.
        rt::mtsr(fx.ctx, 7, segment);
        // The fakes expect this pointer back as the context argument: r4 for the table's handler,
        // r3 for the library's.
        fx.w32(0x800000D4, kRecord);
    }
    ~Mmu()
    {
        // Both steps are needed: clearing SDR1 alone would leave page pointers from this test in
        // the lookup tables for the next one.
        rt::vmSetSdr1(0);
        rt::vmFlushAll();
    }

    // Enters a translation of the page of va to the physical page pa; returns
    // the guest address of the entry's word 0.
    u32 map(u32 va, u32 pa, u32 pp, bool referenced = false, bool changed = false, bool secondary = false)
    {
        // Takes the segment from the register, as the walk does, and masks off flag bits such as
        // the 0x40000000 some tests add.
        const u32 vsid = rt::mfsr(m_fx.ctx, va >> 28) & 0xFFFFFF;
        u32 hash = (vsid & 0x7FFFF) ^ ((va >> 12) & 0xFFFF);
        if (secondary)
            hash = ~hash & 0x7FFFF;
        // For va 0x7E456000 the primary hash is 0xE456 ^ 0x0123 = 0xE575. Its 19-bit complement is
        // 0x71A8A, the low ten bits are 0x28A, and the secondary group is therefore at 0x8010A280.
        const u32 group = 0x80000000 | kTable | (hash & 0x3FF) << 6;
        // A group has eight entries of 8 bytes; the first without the valid bit is taken, so
        // earlier mappings survive.
        for (u32 k = 0; k < 8; ++k) {
            const u32 at = group + 8 * k;
            if (m_fx.r32(at) & 0x80000000)
                continue;
            // Word 1 goes in first, so the entry turns valid only when it is complete.
            m_fx.w32(at + 4, (pa & 0xFFFFF000) | (referenced ? 0x100 : 0) | (changed ? 0x80 : 0) | pp);
            // For va 0x7E123000 with the primary hash: 0x80000000 | 0x123 << 7 | 0x38 =
            // 0x800091B8.
            m_fx.w32(at, 0x80000000 | vsid << 7 | (secondary ? 0x40 : 0) | ((va >> 22) & 0x3F));
            return at;
        }
        // This failure does not stop the test; the caller goes on with 0 as the entry address.
        ADD_FAILURE() << "page-table group full";
        return 0;
    }

private:
    GuestFixture& m_fx;
};

}  // namespace

// The write table stays null after a read so that the first store still takes the slow path, the
// place where the changed bit gets set.
TEST(Mmu, ReadsMapReadOnlyUntilTheFirstWrite)
{
    GuestFixture fx;
    Mmu mmu(fx);
    const u32 va = 0x7E123000;
    const u32 pte = mmu.map(va, 0x00200000, 2);
    // Physical 0x00200000 is reached at 0x80200000, so the data can be planted without touching
    // the translation under test.
    fx.w32(0x80200010, 0xCAFEF00D);

    EXPECT_EQ(fx.r32(va + 0x10), 0xCAFEF00Du);
    EXPECT_NE(rt::g_vmRead[pageIndex(va)], nullptr);
    EXPECT_EQ(rt::g_vmWrite[pageIndex(va)], nullptr) << "a clean page is not writable in the table";
    // The mask 0x180 picks the referenced bit 0x100 and the changed bit 0x80.
    EXPECT_EQ(fx.r32(pte + 4) & 0x180, 0x100u) << "referenced, not changed";

    fx.w32(va + 0x20, 0x1234);
    EXPECT_EQ(fx.r32(pte + 4) & 0x180, 0x180u) << "the first write sets the changed bit";
    EXPECT_EQ(rt::g_vmWrite[pageIndex(va)], rt::g_vmRead[pageIndex(va)]);
    EXPECT_EQ(fx.r32(0x80200020), 0x1234u);
}

// Nothing is mapped at first. The handler enters a secondary-hash entry while the store is
// pending, and the store must then be retried through it.
TEST(Mmu, SecondaryHashAndMissingTranslationRaiseTheTableHandler)
{
    GuestFixture fx;
    Mmu mmu(fx);
    const u32 va = 0x7E456000;
    // The exception table has one 4-byte slot per exception number, so number 2 sits at
    // 0x80003008.
    fx.w32(0x80003000 + 4 * 2, kTableHandler);
    int faults = 0;
    fx.fake(kTableHandler, [&](rt::Ctx& ctx) {
        ++faults;
        EXPECT_EQ(ctx.gpr[3], 2u) << "the exception number";
        EXPECT_EQ(ctx.gpr[4], kRecord);
        EXPECT_EQ(ctx.dar, va + 0x44);
        // 0x40000000 says no translation was found and 0x02000000 says the access was a store.
        EXPECT_EQ(ctx.dsisr, 0x42000000u) << "a write without translation";
        mmu.map(ctx.dar, 0x00300000, 2, false, false, true);
    });
    // The counter runs on across tests, so only the difference means anything.
    const u64 before = rt::vmFaults();
    fx.w32(va + 0x44, 0x55667788);
    EXPECT_EQ(faults, 1);
    EXPECT_EQ(rt::vmFaults(), before + 1);
    EXPECT_EQ(fx.r32(0x80300044), 0x55667788u);
}

TEST(Mmu, ProtectionFaultsWritesOnly)
{
    GuestFixture fx;
    Mmu mmu(fx, 0x40000000 | kVsid);  // Ks set: only PP = 2 may be written
    const u32 va = 0x7E010000;
    // Referenced and changed are already set, which leaves the protection bits as the only reason
    // to stop the store.
    const u32 pte = mmu.map(va, 0x00210000, 1, true, true);
    fx.w32(0x80210000, 0x99);
    fx.w32(0x80003000 + 4 * 2, kTableHandler);
    std::vector<u32> dsisr;
    fx.fake(kTableHandler, [&](rt::Ctx& ctx) {
        dsisr.push_back(ctx.dsisr);
        // Replaces the two PP bits, here 1 by 2, and keeps the frame and the status bits.
        fx.w32(pte + 4, (fx.r32(pte + 4) & ~3u) | 2);  // the handler grants the write
    });
    EXPECT_EQ(fx.r32(va), 0x99u) << "reads are never refused";
    EXPECT_TRUE(dsisr.empty());
    fx.w32(va, 0x77);
    // 0x08000000 for a protection violation plus 0x02000000 for a store.
    EXPECT_EQ(dsisr, std::vector<u32>{0x0A000000});
    EXPECT_EQ(fx.r32(0x80210000), 0x77u);
}

TEST(Mmu, TheLibraryHandlerServesMissingPagesOnceItsVectorIsInstalled)
{
    GuestFixture fx;
    Mmu mmu(fx, 0x40000000 | kVsid);
    // The branch offset is 0x499B0 - 0x300 = 0x496B0, which makes the instruction word 0x480496B0.
    fx.w32(0x80000300, 0x48000000 | ((kLibraryVector & 0x1FFFFFF) - 0x300));  // b VMDsiVector
    fx.w32(0x80003000 + 4 * 2, kTableHandler);
    std::vector<u32> library, table;
    fx.fake(kLibraryHandler, [&](rt::Ctx& ctx) {
        library.push_back(ctx.gpr[4]);
        EXPECT_EQ(ctx.gpr[3], kRecord) << "r3: the context";
        // PP = 1 under Ks allows the read that faulted but refuses the later write.
        mmu.map(ctx.gpr[4], 0x00220000, 1);
    });
    fx.fake(kTableHandler, [&](rt::Ctx& ctx) {
        table.push_back(ctx.dsisr);
        fx.w32(0x80220000, 0);  // nothing granted: the write is refused again below
    });
    const u32 va = 0x7E020008;
    EXPECT_EQ(fx.r32(va), 0u);
    EXPECT_EQ(library, std::vector<u32>{va}) << "r4: the faulting address";

    // The write is a protection fault, so it goes to the table's handler. That one changes no
    // entry, and the retry ends the process.
    EXPECT_EXIT(fx.w32(va, 1), testing::ExitedWithCode(1), "the page fault handler did not map 7E020008 \\(write\\)");
    // The death test ran in a child process, so what the fake recorded there is not seen here.
    // This checks that the read alone did not use the table.
    EXPECT_TRUE(table.empty());
}

// Both handlers are installed, so the kind of fault alone decides: a present but refused page goes
// to the table's handler.
TEST(Mmu, ProtectionFaultsGoThroughTheTableEvenWithTheLibraryVector)
{
    GuestFixture fx;
    Mmu mmu(fx, 0x40000000 | kVsid);
    fx.w32(0x80000300, 0x48000000 | ((kLibraryVector & 0x1FFFFFF) - 0x300));
    fx.w32(0x80003000 + 4 * 2, kTableHandler);
    const u32 va = 0x7E030000;
    const u32 pte = mmu.map(va, 0x00230000, 1, true, true);
    int library = 0, table = 0;
    fx.fake(kLibraryHandler, [&](rt::Ctx&) { ++library; });
    fx.fake(kTableHandler, [&](rt::Ctx&) {
        ++table;
        fx.w32(pte + 4, (fx.r32(pte + 4) & ~3u) | 2);
    });
    fx.w32(va, 5);
    EXPECT_EQ(library, 0);
    EXPECT_EQ(table, 1);
}

TEST(Mmu, PageCrossingAccessFaultsInBothPages)
{
    GuestFixture fx;
    Mmu mmu(fx);
    fx.w32(0x80003000 + 4 * 2, kTableHandler);
    std::vector<u32> faulted;
    fx.fake(kTableHandler, [&](rt::Ctx& ctx) {
        faulted.push_back(ctx.dar);
        // The two virtual pages get frames that are not adjacent, so an access that ran on in host
        // memory past the first page would read wrong bytes.
        mmu.map(ctx.dar, ctx.dar < 0x7E001000 ? 0x00240000 : 0x00250000, 2);
    });
    fx.w32(0x80240FFC, 0x0000AABB);
    fx.w32(0x80250000, 0xCCDD0000);
    EXPECT_EQ(fx.r32(0x7E000FFE), 0xAABBCCDDu);
    // The second fault reports the start of the second page, not the address the access began at.
    EXPECT_EQ(faulted, (std::vector<u32>{0x7E000FFE, 0x7E001000}));
    fx.w32(0x7E000FFE, 0x01020304);
    EXPECT_EQ(fx.r16(0x80240FFE), 0x0102u);
    EXPECT_EQ(fx.r16(0x80250000), 0x0304u);
}

TEST(Mmu, TlbieEmptiesOneCongruenceClass)
{
    GuestFixture fx;
    u8 dummy = 0;
    // Every slot is filled first, so a null afterwards can only come from tlbie.
    for (u32 i = 0; i < rt::kVmPages; ++i)
        rt::g_vmRead[i] = rt::g_vmWrite[i] = &dummy;
    // Page 77 belongs to class 77 % 64 = 13; the offset 0x123 must not matter.
    const u32 address = 0x7E000000 + 77 * 0x1000 + 0x123;
    rt::tlbie(fx.ctx, address);
    u32 emptied = 0;
    for (u32 i = 0; i < rt::kVmPages; ++i) {
        const bool congruent = i % 64 == 77 % 64;
        EXPECT_EQ(rt::g_vmRead[i] == nullptr, congruent) << i;
        EXPECT_EQ(rt::g_vmWrite[i] == nullptr, congruent) << i;
        emptied += congruent;
    }
    EXPECT_EQ(emptied, 128u);
    // The remaining slots point at the local dummy and must not outlive it.
    rt::vmFlushAll();
}

TEST(Mmu, PeekNeverFaults)
{
    GuestFixture fx;
    Mmu mmu(fx);
    const u32 pte = mmu.map(0x7E040000, 0x00260000, 2);
    fx.w32(0x80260100, 0x42);
    const u64 faults = rt::vmFaults();
    // Guest words are big-endian, so the 0x42 of the word at offset 0x100 is its last byte, at
    // 0x103.
    u8* p = rt::vmPeek(0x7E040103, false);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(*p, 0x42);
    EXPECT_EQ(rt::g_vmRead[pageIndex(0x7E040000)], nullptr) << "peeking fills no table";
    EXPECT_EQ(fx.r32(pte + 4) & 0x180, 0u);
    EXPECT_NE(rt::vmPeek(0x7E040000, true), nullptr);
    EXPECT_EQ(fx.r32(pte + 4) & 0x180, 0x180u) << "a write peek marks the page referenced and changed";
    EXPECT_EQ(rt::vmPeek(0x7E050000, false), nullptr) << "no translation";
    EXPECT_EQ(rt::vmPeek(0x80001000, false), nullptr) << "outside the window";
    EXPECT_EQ(rt::vmFaults(), faults);
}

// The inner scope ends the first setup before SDR1 is pointed elsewhere; its destructor would
// otherwise reset SDR1 after the second case.
TEST(Mmu, FatalTranslations)
{
    GuestFixture fx;
    {
        Mmu mmu(fx);
        mmu.map(0x7E060000, 0x05000000, 2);
        EXPECT_EXIT(fx.r32(0x7E060000), testing::ExitedWithCode(1),
                    "VM page 7E060000 maps to frame 05000000 outside MEM1");
    }
    rt::vmSetSdr1(0x03000000);
    rt::mtsr(fx.ctx, 7, kVsid);
    // No entry is needed here, since the walk already fails on fetching the group at 0x030050C0.
    EXPECT_EXIT(fx.r32(0x7E060000), testing::ExitedWithCode(1), "page table read outside MEM1 at 03");
    rt::vmSetSdr1(0);
}

TEST(Mmu, SaveStateKeepsTheRegistersAndEmptiesTheTables)
{
    GuestFixture fx;
    Mmu mmu(fx);
    mmu.map(0x7E070000, 0x00270000, 2);
    fx.w32(0x80270000, 0x31);
    EXPECT_EQ(fx.r32(0x7E070000), 0x31u);
    rt::state::Writer w;
    rt::vmSaveState(w);
    // Seventeen 32-bit words, which matches sixteen segment registers and SDR1.
    EXPECT_EQ(w.data.size(), 68u);

    // Changes the register so that the check after loading proves a restore.
    rt::mtsr(fx.ctx, 7, 0);
    rt::state::Reader r(w.data);
    rt::vmLoadState(r);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(rt::mfsr(fx.ctx, 7), kVsid);
    EXPECT_EQ(rt::g_vmRead[pageIndex(0x7E070000)], nullptr);
    EXPECT_EQ(fx.r32(0x7E070000), 0x31u) << "walked again from the restored registers";

    rt::state::Reader cut(w.data.data(), 10);
    rt::vmLoadState(cut);
    EXPECT_FALSE(cut.ok);
    // After a truncated state the register reads 0 and does not keep the value from before.
    EXPECT_EQ(rt::mfsr(fx.ctx, 7), 0u);
}

TEST(Mmu, ReadWatchLogsEachReaderOnce)
{
    // QX_RWATCH is read at the first miss of the process: a fresh child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The watched page must stay out of the read table, or later reads would bypass the check;
    // exit code 2 reports that. Three reads with the same lr count as one reader, and the range
    // 7E081010 plus 8 ends at 7E081018.
    EXPECT_EXIT(
        {
            setenv("QX_RWATCH", "7E081010,8", 1);
            GuestFixture fx;
            Mmu mmu(fx);
            mmu.map(0x7E081000, 0x00280000, 2);
            fx.ctx.lr = 0x80001111;
            for (int k = 0; k < 3; ++k)
                (void)rt::rd32(0x7E081010);
            (void)rt::rd32(0x7E081400);  // same page, outside the range
            if (rt::g_vmRead[pageIndex(0x7E081000)])
                std::exit(2);
            std::exit(0);
        },
        testing::ExitedWithCode(0),
        "watching reads of 7E081010-7E081018.*read 7E081010 in .* \\(lr 80001111\\), 1 reads");
}
