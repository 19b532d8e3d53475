// The game module loader: the size limits of the image and of its resident
// part, the failure paths, the choice of the module by region letter and the
// prolog call.
#include <gtest/gtest.h>

#include <optional>

#include "guest/boot/library.h"
#include "guest/common/guest.h"
#include "tests/guest/boot/boot_fixture.h"

namespace {

// Only the address matters: opening is faked, so no path text has to be stored there.
constexpr u32 kPath = 0x80300000;
constexpr u32 kBuffer = 0x80600000;
constexpr u32 kBss = 0x80700000;
// The module goes to a fixed address, which a test must back with a window before anything is read
// or written there.
constexpr u32 kModule = 0x7F008000;
constexpr u32 kDiscId = 0x8020BD68;

// Fakes the disc, heap and link calls of LoadModule for a file of `length`
// bytes; DvdReadPrio returns `result`, or the requested size without one.
struct LoaderFakes {
    BootFixture& fx;
    GuestFixture::Fake& open;
    GuestFixture::Fake& alloc;
    GuestFixture::Fake& read;
    GuestFixture::Fake& copy;
    GuestFixture::Fake& free;
    GuestFixture::Fake& link;

    // The open fake stores the file length at offset 0x34 of the info record, where the loader
    // looks for it. Two allocations are told apart by their line argument: 123 is the read buffer,
    // any other gets kBss. The result is optional because 0 is itself a read result that needs
    // testing, so it cannot also mean "return the requested size".
    LoaderFakes(BootFixture& f, u32 length, bool opens = true, u32 buffer = kBuffer,
                std::optional<s32> result = std::nullopt)
        : fx(f),
          open(f.fakeNamed(0x8002768C, "DvdOpen",
                           [length, opens, &f](rt::Ctx& c) {
                               f.w32(c.gpr[4] + 0x34, length);
                               c.gpr[3] = opens ? 0x101 : 0x100;  // only the low byte counts
                           })),
          alloc(f.fakeNamed(0x8004DD4C, "MemAlloc",
                            [buffer](rt::Ctx& c) { c.gpr[3] = c.gpr[6] == 123 ? buffer : kBss; })),
          read(f.fakeHost(lib::DvdReadPrio, [result](rt::Ctx& c) { c.gpr[3] = result ? u32(*result) : c.gpr[5]; })),
          copy(f.fakeNamed(0x8000519C, "memcpy")),
          free(f.fakeNamed(0x8004DDC0, "MemFree")),
          link(f.fakeNamed(0x8002148C, "OSLink"))
    {
    }
};

}  // namespace

TEST(LoadModule, TakesImagesUpToTheLimitRoundedTo32Bytes)
{
    struct Case {
        const char* name;
        u32 length;
        u32 size;  // 0: refused
    };
    // Lengths round up to a multiple of 32 before the comparison. 0x7C1FE1 + 31 is exactly
    // 0x7C2000 and passes, while 0x7C2001 becomes 0x7C2020 and is refused; 100 becomes 128.
    const Case kCases[] = {
        {"exactly the limit", 0x7C2000, 0x7C2000},
        {"one byte more", 0x7C2001, 0},
        {"rounds up to the limit", 0x7C1FE1, 0x7C2000},
        {"a small odd length", 100, 128},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        BootFixture fx;
        fx.backWindow(kModule, 0x1000);
        // The header is placed at the destination beforehand, since the faked memcpy moves
        // nothing. For the same reason a window of 0x1000 bytes is enough for an image of any
        // length.
        fx.w32(kModule + 0x20, 0x4440);  // BSS size
        LoaderFakes f(fx, c.length);
        fx.call(rt::f_800066F8, {kPath, kModule, 0x7C2000});
        if (c.size == 0) {
            // A refused image must not cost an allocation, so the size check has to come before
            // the first one.
            EXPECT_EQ(fx.ctx.gpr[3], 0u);
            EXPECT_TRUE(f.alloc.calls.empty());
            continue;
        }
        EXPECT_EQ(fx.ctx.gpr[3], kModule);
        // The read buffer is freed before the BSS is allocated, and linking comes last because it
        // needs both the copied image and the BSS.
        EXPECT_EQ(fx.order(), (std::vector<std::string>{"DvdOpen", "MemAlloc", "DvdReadPrio", "memcpy", "MemFree",
                                                        "MemAlloc", "OSLink"}));
        EXPECT_EQ(callOf(f.open).arg(0), kPath);
        const u32 info = callOf(f.open).arg(1);
        // The rounded size is requested, not the file length, with the report flag set. The last
        // two values are the caller's file name and line.
        EXPECT_EQ(argsOf(callOf(f.alloc), 4), (std::vector<u32>{c.size, 1, 0x800622B0, 123}));
        EXPECT_EQ(callOf(f.read).arg(0), info);
        EXPECT_EQ(callOf(f.read).arg(1), kBuffer);
        EXPECT_EQ(callOf(f.read).arg(2), c.size);
        EXPECT_EQ(callOf(f.read).arg(3), 0u);
        // The fifth argument is the read priority, the fourth the offset in the file.
        EXPECT_EQ(callOf(f.read).arg(4), 2u);
        EXPECT_EQ(callOf(f.copy).arg(0), kModule);
        EXPECT_EQ(callOf(f.copy).arg(1), kBuffer);
        EXPECT_EQ(callOf(f.copy).arg(2), c.size);
        EXPECT_EQ(callOf(f.free).arg(0), kBuffer);
        EXPECT_EQ(callOf(f.free).arg(2), 131u);
        // The BSS size comes from offset 0x20 of the copied module, not from the file's length.
        EXPECT_EQ(callOf(f.alloc, 1).arg(0), 0x4440u);
        EXPECT_EQ(callOf(f.alloc, 1).arg(3), 132u);
        EXPECT_EQ(callOf(f.link).arg(0), kModule);
        EXPECT_EQ(callOf(f.link).arg(1), kBss);
        // The file-info record is a local of the routine's own frame.
        EXPECT_LT(info, GuestFixture::kStackTop);
        // The bound of 0x100 bytes below the stack top allows for the frame without fixing the
        // exact place of the record in it.
        EXPECT_GE(info, GuestFixture::kStackTop - 0x100);
    }
}

TEST(LoadModule, ReturnsZeroWhenTheFileCannotBeLoaded)
{
    struct Case {
        const char* name;
        bool opens;
        u32 buffer;
        s32 read;
        // The calls expected up to the failure. A longer list would mean that the loader went on
        // after a step had failed.
        std::vector<std::string> steps;
    };
    // A missing file is opened with result 0x100: nonzero as a word, but zero in the low byte that
    // counts. Zero and negative read results both end the load before the copy.
    const Case kCases[] = {
        {"missing file", false, kBuffer, 0, {"DvdOpen"}},
        {"no read buffer", true, 0, 0, {"DvdOpen", "MemAlloc"}},
        {"nothing read", true, kBuffer, 0, {"DvdOpen", "MemAlloc", "DvdReadPrio"}},
        {"read error", true, kBuffer, -1, {"DvdOpen", "MemAlloc", "DvdReadPrio"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        BootFixture fx;
        // The read result is always given here, so even a 0 is returned as it stands and not
        // replaced by the requested size.
        LoaderFakes f(fx, 0x1000, c.opens, c.buffer, c.read);
        fx.call(rt::f_800066F8, {kPath, kModule, 0x7C2000});
        EXPECT_EQ(fx.ctx.gpr[3], 0u);
        EXPECT_EQ(fx.order(), c.steps);
    }
}

TEST(LoadGameModule, LoadsTheRegionsModuleAndChecksItsResidentPart)
{
    struct Case {
        const char* name;
        u32 fixedSize;
        bool runs;
    };
    const Case kCases[] = {
        {"resident part at the limit", 0x4A4800, true},
        {"one byte over", 0x4A4801, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        BootFixture fx;
        fx.backWindow(kModule, 0x1000);
        // The region letter is the fourth byte of the disc id, to which the faked GetGfxState
        // returns a pointer.
        fx.w8(kDiscId + 3, 'E');
        // The first entry of the jump table belongs to 'E'. It holds the guest address of the case
        // code, so a test picks the case by storing an address.
        fx.w32(0x801DE680, 0x8000686C);  // 'E' takes the second pair
        // A pair is two string pointers: the first is the path given to LoadModule, the second
        // goes to BootReturnZero1.
        fx.w32(0x801DE668, kPath);
        fx.w32(0x801DE66C, kPath + 0x40);
        // Offset 0x48 holds an end address, not a size. Subtracting the module's base gives the
        // resident size, so the first case lands exactly on 0x4A4800.
        fx.w32(kModule + 0x48, kModule + c.fixedSize);
        fx.w32(0x80062330, 0xFFFFFFFF);
        fx.w32(0x80062334, 0x000000FF);
        fx.fakeNamed(0x8004DB8C, "GetGfxState", returning(kDiscId));
        auto& zero = fx.fakeNamed(0x800066F0, "BootReturnZero1");
        auto& load = fx.fakeNamed(0x800066F8, "LoadModule", returning(kModule));
        auto& run = fx.fakeNamed(0x800067E0, "RunModuleProlog");
        auto& format = fx.fakeNamed(0x8001258C, "CSprintf");
        std::array<u32, 2> colours{};
        // The real routine would end the process. The fake reads both colours during the call,
        // because the pointers it gets are only followed while the caller is still running.
        auto& fatal = fx.fakeHost(lib::OsFatal, [&](rt::Ctx& ctx) {
            colours = {fx.r32(ctx.gpr[3]), fx.r32(ctx.gpr[4])};
        });
        fx.call(rt::f_80006814);

        EXPECT_EQ(callOf(zero).arg(0), kPath + 0x40);
        EXPECT_EQ(callOf(load).arg(0), kPath);
        EXPECT_EQ(callOf(load).arg(1), kModule);
        EXPECT_EQ(callOf(load).arg(2), 0x7C2000u);
        if (c.runs) {
            ASSERT_EQ(run.calls.size(), 1u);
            EXPECT_EQ(callOf(run).arg(0), kModule);
            EXPECT_TRUE(fatal.calls.empty());
            continue;
        }
        // One byte over the limit must stop the prolog, even though the load itself succeeded.
        EXPECT_TRUE(run.calls.empty());
        ASSERT_EQ(format.calls.size(), 1u);
        const auto& f = callOf(format);
        EXPECT_EQ(f.arg(1), 0x80062338u);
        // The message gets the path, the limit, the actual size and the excess, which is 0x4A4801
        // - 0x4A4800 = 1 here.
        EXPECT_EQ(f.arg(2), kPath);
        EXPECT_EQ(f.arg(3), 0x4A4800u);
        EXPECT_EQ(f.arg(4), c.fixedSize);
        EXPECT_EQ(f.arg(5), c.fixedSize - 0x4A4800u);
        ASSERT_EQ(fatal.calls.size(), 1u);
        // The buffer that was formatted is the very one passed on as the error text.
        EXPECT_EQ(callOf(fatal).arg(2), f.arg(0));
        EXPECT_EQ(colours, (std::array<u32, 2>{0xFFFFFFFF, 0x000000FF}));
    }
}

TEST(LoadGameModule, LoadsNothingWithoutAModuleForTheLetter)
{
    struct Case {
        const char* name;
        char region;
        u32 caseCode;
    };
    // 'A' and 'W' fall outside the range from 'E' to 'V'. The third case is inside it, and its
    // table entry leads to code that names no module.
    const Case kCases[] = {
        {"letter before E", 'A', 0x80006858},
        {"letter after V", 'W', 0x80006858},
        {"case without a pair", 'E', 0x800068A4},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        BootFixture fx;
        fx.w8(kDiscId + 3, u32(c.region));
        fx.w32(0x801DE680, c.caseCode);
        fx.fakeNamed(0x8004DB8C, "GetGfxState", returning(kDiscId));
        auto& load = fx.fakeNamed(0x800066F8, "LoadModule", returning(kModule));
        fx.call(rt::f_80006814);
        EXPECT_TRUE(load.calls.empty());
    }
}

TEST(LoadGameModule, LoadsNothingWhenTheLoadFails)
{
    BootFixture fx;
    fx.w8(kDiscId + 3, 'E');
    fx.w32(0x801DE680, 0x80006858);
    fx.fakeNamed(0x8004DB8C, "GetGfxState", returning(kDiscId));
    fx.fakeNamed(0x800066F0, "BootReturnZero1");
    // A zero from LoadModule means failure, and the prolog must then not be run.
    fx.fakeNamed(0x800066F8, "LoadModule", returning(0));
    auto& run = fx.fakeNamed(0x800067E0, "RunModuleProlog");
    fx.call(rt::f_80006814);
    EXPECT_TRUE(run.calls.empty());
}

TEST(RunModuleProlog, RecordsAndCallsTheLinkedProlog)
{
    BootFixture fx;
    fx.backWindow(kModule, 0x1000);
    // Offset 0x34 of the module holds the address of its prolog, already a full address once the
    // module is linked.
    fx.w32(kModule + 0x34, 0x7F0080EC);
    auto& prolog = fx.fakeNamed(0x7F0080EC, "ModuleProlog", returning(5));
    fx.call(rt::f_800067E0, {kModule});
    ASSERT_EQ(prolog.calls.size(), 1u);
    // The address is also kept in a fixed cell, and the prolog's own result, 5, comes back to the
    // caller.
    EXPECT_EQ(fx.r32(0x801E8020), 0x7F0080ECu);
    EXPECT_EQ(fx.ctx.gpr[3], 5u);
    // The link register must point into RunModuleProlog, which shows an ordinary call and not a
    // jump that would skip the rest of the routine.
    EXPECT_GE(callOf(prolog).lr, 0x800067E0u);
    EXPECT_LT(callOf(prolog).lr, 0x80006814u);
}

TEST(LoadGameModule, FollowsACaseAddressOfOtherCodeAsTheGuestsJump)
{
    BootFixture fx;
    fx.w8(kDiscId + 3, 'E');
    // This address is none of the routine's own cases, so the switch has to leave for whatever
    // code is registered there.
    fx.w32(0x801DE680, 0x80006954);
    fx.fakeNamed(0x8004DB8C, "GetGfxState", returning(kDiscId));
    auto& elsewhere = fx.fakeNamed(0x80006954, "elsewhere");
    auto& load = fx.fakeNamed(0x800066F8, "LoadModule", returning(kModule));
    fx.call(rt::f_80006814);
    ASSERT_EQ(elsewhere.calls.size(), 1u);
    // The table's address is still in the first argument register, as the jump sequence left it,
    // and the target must see it so.
    EXPECT_EQ(callOf(elsewhere).arg(0), 0x801DE680u);
    // It returns where LoadGameModule returns.
    EXPECT_EQ(callOf(elsewhere).lr, GuestFixture::kReturnAddress);
    EXPECT_TRUE(load.calls.empty());
}
