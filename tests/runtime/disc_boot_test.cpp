// The disc boot with a boot program built by the PowerPC cross compiler: what
// lands in guest memory, and every way the boot refuses a disc.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "runtime/disc_boot.h"
#include "runtime/functable.h"
#include "runtime/interp.h"
#include "runtime/mem.h"
#include "tests/disc/fixtures/disc_builder.h"
#include "tests/disc/fixtures/memory_image.h"
#include "tests/support/guest_fixture.h"

namespace {

// These addresses belong to the compiled program: its first instruction loads 0x8071, the upper
// half of kData. Changing them here alone would break the match.
constexpr u32 kText = 0x80700000;
constexpr u32 kData = 0x80710000;

std::vector<u8> programPart(const char* name)
{
    std::ifstream in(std::string(QX_BOOT_PROGRAM_DIR) + "/" + name, std::ios::binary);
    // Reports a missing file but goes on and returns an empty vector, because a fatal assertion
    // cannot be used in a function that returns a value.
    EXPECT_TRUE(in) << name;
    return {std::istreambuf_iterator<char>(in), {}};
}

fixtures::DiscPlan bootPlan()
{
    fixtures::DiscPlan plan;
    plan.text.push_back({.address = kText, .bytes = programPart("text.bin")});
    plan.data.push_back({.address = kData, .bytes = programPart("data.bin")});
    // A section of size 0 must be skipped; the first test plants a word at its address and checks
    // that it survives.
    plan.data.push_back({.address = 0x80720000, .fileOffset = 0x40, .size = 0});
    plan.entry = kText;
    plan.files.push_back({.path = "shared/vtro.rel", .bytes = fixtures::pattern(0x400, 1)});
    plan.files.push_back({.path = "stream/a.dat", .bytes = fixtures::pattern(0x100, 2)});
    plan.fstMax = 0x1234;
    return plan;
}

// The disc the boot reads, and what it told the layers above, in order.
std::unique_ptr<fixtures::MemoryImage> s_disc;
std::vector<std::string> s_calls;

// Compared with the start of a read, not its range. It is changed just inside a death test's child
// process, so it needs no reset here.
u64 s_failAt = ~u64(0);  // a read starting here fails

bool readDisc(u64 offset, void* dst, u32 len) { return s_disc && offset != s_failAt && s_disc->read(offset, dst, len); }
bool identify(const u8* header)
{
    // The length is given because the six-character ID has no terminator in the header.
    s_calls.push_back("identify " + std::string(reinterpret_cast<const char*>(header), 6));
    return true;
}
void gameStarted() { s_calls.push_back("game started"); }
void codeCheck(bool same) { s_calls.push_back(same ? "code check: same disc" : "code check: other disc"); }

// Puts a copy of the bytes in the drive and clears the call list, so that s_calls holds this boot
// alone. discInDrive counts from 0.
u32 boot(const std::vector<u8>& bytes, int discInDrive = 0)
{
    s_disc = std::make_unique<fixtures::MemoryImage>(bytes);
    s_calls.clear();
    return rt::bootDisc({readDisc, discInDrive, identify, gameStarted, codeCheck});
}

// Disc fields are big-endian, so the top byte goes first.
void set32(std::vector<u8>& d, size_t at, u32 v)
{
    for (int i = 0; i < 4; ++i)
        d[at + size_t(i)] = u8(v >> (24 - 8 * i));
}

}  // namespace

TEST(DiscBoot, LoadsTheBootProgramAndWritesTheBootBlock)
{
    GuestFixture fx;
    const fixtures::Disc disc = fixtures::buildDisc(bootPlan());
    fx.w32(0x80720000, 0xC0FFEE00);  // the size-0 section's address
    // The text part is 0x58 bytes long, so this word is overwritten if the section is copied with
    // a rounded-up length.
    fx.w32(kText + 0x58, 0xC0FFEE01);  // just past the code
    // Started after the two marker words are written, as the recorded stores are later compared
    // one by one.
    fx.recordStores();
    // Cleared first, so that the flag being set afterwards is the work of this boot.
    rt::setGuestCodeLoaded(false);

    testing::internal::CaptureStderr();
    const u32 entry = boot(disc.bytes);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(entry, kText);
    EXPECT_EQ(rt::lookupFn(entry), nullptr) << "the program has no recompiled code: it is for the interpreter";
    EXPECT_TRUE(rt::guestCodeLoaded());
    // The file table is placed by its maximum size: 0x81800000 - 0x1234 is 0x817FEDCC, rounded
    // down to a 32-byte boundary as 0x817FEDC0. The 0x2000 bytes of bi2 go right below it, which
    // gives the arena end 0x817FCDC0.
    EXPECT_NE(log.find("DOL entry 80700000, FST at 817FEDC0, arena high 817FCDC0"), std::string::npos) << log;
    // The order matters as well as the content: the game start is announced before the disc is
    // identified, and the code check comes last.
    EXPECT_EQ(s_calls, (std::vector<std::string>{"game started", "identify GKVEQ9", "code check: same disc"}));

    EXPECT_EQ(fx.read(kText, 0x58), programPart("text.bin"));
    EXPECT_EQ(fx.read(kData, 0x14), programPart("data.bin"));
    EXPECT_EQ(fx.r32(kText), 0x3D008071u) << "lis r8,0x8071";
    EXPECT_EQ(fx.r32(0x80720000), 0xC0FFEE00u);
    EXPECT_EQ(fx.r32(kText + 0x58), 0xC0FFEE01u);

    EXPECT_EQ(fx.read(0x817FEDC0, disc.fstSize),
              std::vector<u8>(disc.bytes.begin() + disc.fstOffset, disc.bytes.begin() + disc.fstOffset + disc.fstSize));
    EXPECT_EQ(fx.read(0x817FCDC0, 0x2000), fixtures::bi2Pattern());
    EXPECT_EQ(fx.read(0x80000000, 32), std::vector<u8>(disc.bytes.begin(), disc.bytes.begin() + 32));

    // Each low-memory word is reported to the store watch before it is written.
    const std::pair<u32, u32> kLow[] = {
        {0x80000020, 0x0D15EA5E}, {0x80000024, 1},          {0x80000028, 0x01800000}, {0x8000002C, 3},
        {0x80000030, 0},          {0x80000034, 0x817FCDC0}, {0x80000038, 0x817FEDC0}, {0x8000003C, 0x1234},
        {0x800000CC, 0},          {0x800000D0, 0x01000000}, {0x800000EC, 0x81800000}, {0x800000F0, 0x01800000},
        {0x800000F4, 0x817FCDC0}, {0x800000F8, 162000000},  {0x800000FC, 486000000},
    };
    // An equal count also shows that the bulk copies of sections, file table, bi2 and header are
    // not reported as stores. It is fatal because the loop indexes both lists.
    ASSERT_EQ(fx.stores().size(), std::size(kLow));
    for (size_t i = 0; i < std::size(kLow); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(fx.stores()[i].addr, kLow[i].first);
        EXPECT_EQ(fx.stores()[i].value, kLow[i].second);
        EXPECT_EQ(fx.r32(kLow[i].first), kLow[i].second);
    }
}

TEST(DiscBoot, DiscTwoInTheDriveBootsFromDiscTwosHeader)
{
    GuestFixture fx;
    fixtures::DiscPlan plan = bootPlan();
    // Disc numbers start at 0 in the header, so 1 is disc 2 and agrees with the drive argument.
    // The same header with drive 0 is refused in the cases below.
    plan.discNumber = 1;
    EXPECT_EQ(boot(fixtures::buildDisc(plan).bytes, 1), kText);
    EXPECT_EQ(fx.r8(0x80000006), 1u);
}

TEST(DiscBootDeathTest, RefusesWhatItCannotBoot)
{
    const fixtures::Disc good = fixtures::buildDisc(bootPlan());
    // damage edits a copy of the good image and gets the original's layout to find the DOL header.
    // message is a regular expression, hence the escaped brackets.
    struct Case {
        const char* name;
        void (*damage)(std::vector<u8>&, const fixtures::Disc&);
        const char* message;
    };
    // Several cases sit right at a limit. The header is 0x440 bytes, so 0x43F is one short. A file
    // table maximum of 0x017FE001 is one byte more than 24 MiB less the 0x2000 of bi2. Size
    // 0xFFFFFFF0 at 0x80700000 wraps in 32 bits to 0x806FFFF0, an end that would look acceptable,
    // so the range check has to notice the overflow.
    const Case kCases[] = {
        {"no header", [](std::vector<u8>& d, const fixtures::Disc&) { d.resize(0x43F); }, "cannot read the disc header"},
        {"another region", [](std::vector<u8>& d, const fixtures::Disc&) { d[3] = 'J'; },
         "this is not Vantorr: The Quellbrook \\(USA\\): game ID GKVJQ9"},
        {"another maker", [](std::vector<u8>& d, const fixtures::Disc&) { d[5] = '8'; },
         "this is not Vantorr: The Quellbrook \\(USA\\): game ID GKVEQ8"},
        {"revision 1", [](std::vector<u8>& d, const fixtures::Disc&) { d[7] = 1; },
         "unsupported disc revision 1 \\(rev 0 is supported\\)"},
        {"disc 2 header in drive 1", [](std::vector<u8>& d, const fixtures::Disc&) { d[6] = 1; },
         "this is disc 2 of The Quellbrook: the game starts from disc 1"},
        {"DOL header past the end", [](std::vector<u8>& d, const fixtures::Disc&) { set32(d, 0x420, 0x7FFFFF00); },
         "cannot read the DOL header"},
        {"section past the end", [](std::vector<u8>& d, const fixtures::Disc& g) { set32(d, g.dolOffset + 0x04 * 7, 0x7FFF0000); },
         "cannot read DOL section 7"},
        {"section above main memory",
         [](std::vector<u8>& d, const fixtures::Disc& g) { set32(d, g.dolOffset + 0x48, 0x81FFFFF0); },
         "DOL section 0 \\(88 bytes at 81FFFFF0\\) lies outside main memory"},
        {"section in the hardware range",
         [](std::vector<u8>& d, const fixtures::Disc& g) { set32(d, g.dolOffset + 0x48, 0xCC000000); },
         "DOL section 0 \\(88 bytes at CC000000\\) lies outside main memory"},
        {"section wrapping around",
         [](std::vector<u8>& d, const fixtures::Disc& g) { set32(d, g.dolOffset + 0x90, 0xFFFFFFF0); },
         "DOL section 0 \\(4294967280 bytes at 80700000\\) lies outside main memory"},
        {"file table maximum beyond 24 MiB", [](std::vector<u8>& d, const fixtures::Disc&) { set32(d, 0x42C, 0x017FE001); },
         "the FST \\([0-9]+ bytes, at most 25157633\\) does not fit in main memory"},
        {"file table larger than memory", [](std::vector<u8>& d, const fixtures::Disc&) { set32(d, 0x428, 0x00900000); },
         "the FST \\(9437184 bytes, at most 4660\\) does not fit in main memory"},
        {"file table past the end", [](std::vector<u8>& d, const fixtures::Disc&) { set32(d, 0x424, 0x7FFFFF00); },
         "cannot read the FST"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Starts again from the good image, so that damage does not add up from case to case.
        std::vector<u8> bytes = good.bytes;
        c.damage(bytes, good);
        // The guest memory is set up inside the child process, which the refusal ends with code 1
        // while the loop goes on here.
        EXPECT_EXIT(
            {
                GuestFixture fx;
                boot(bytes);
            },
            testing::ExitedWithCode(1), c.message);
    }
}

TEST(DiscBootDeathTest, AnUnreadableBi2EndsTheBoot)
{
    const fixtures::Disc disc = fixtures::buildDisc(bootPlan());
    // bi2 starts at 0x440, right after the header. Failing that one read lets the header checks
    // pass first, and the setting is lost with the child process.
    EXPECT_EXIT(
        {
            GuestFixture fx;
            s_failAt = 0x440;
            boot(disc.bytes);
        },
        testing::ExitedWithCode(1), "cannot read bi2");
}
