// The module linker: against the GNU linker on a cross-assembled module, and
// the relocation rules and refusals on modules of our own.
#include <gtest/gtest.h>

#include "runtime/game/rel_linker.h"
#include "tests/disc/fixtures/rel_builder.h"

using fixtures::RelReloc;
using fixtures::RelSection;
using fixtures::RelPlan;

namespace {

// Where the image and its bss are taken to be loaded. A section's address is kBase plus its file
// offset, so code at 0x100 sits at 0x7F008100; the bss has an address of its own.
constexpr u32 kBase = 0x7F008000;
constexpr u32 kBss = 0x8054A180;

std::vector<u8> slice(const std::vector<u8>& v, size_t at, size_t n) { return {v.begin() + long(at), v.begin() + long(at + n)}; }

// Reads big-endian, as the module is stored: bytes 4B AA 55 03 give 0x4BAA5503. The index is not
// checked, so at + 3 must lie inside the vector.
u32 word(const std::vector<u8>& v, size_t at)
{
    return u32(v[at]) << 24 | u32(v[at + 1]) << 16 | u32(v[at + 2]) << 8 | v[at + 3];
}

// A module with one code section at file offset 0x100 (0x40 bytes of a
// recognisable instruction pattern), one data section at 0x200 and a bss.
RelPlan smallModule()
{
    RelPlan plan;
    std::vector<u8> code(0x40);
    // Every code word becomes 0x4BAA5503, which lets a test tell the bits a relocation replaced
    // from those it had to keep.
    for (size_t i = 0; i < code.size(); i += 4) {
        code[i] = 0x4B;  // b with AA=1, LK=1 and junk in the offset field
        code[i + 1] = 0xAA;
        code[i + 2] = 0x55;
        code[i + 3] = 0x03;
    }
    // The empty entry takes index 0, which makes the code section 1, the data 2 and the bss 3, the
    // numbers used by the relocations below. The 0xEE fill tells untouched data from a patched
    // word.
    plan.sections = {RelSection{},
                     RelSection{.bytes = code, .executable = true, .fileOffset = 0x100},
                     RelSection{.bytes = std::vector<u8>(0x20, 0xEE), .fileOffset = 0x200},
                     RelSection{.size = 0x80, .bss = true}};
    plan.bssSize = 0x80;
    return plan;
}

struct Result {
    bool ok;
    // Starts as a copy of the file and is patched in place, so sections are still found at their
    // file offsets afterwards.
    std::vector<u8> image;
    rel::Linked linked;
    std::string error;
};

Result linkOf(const std::vector<u8>& file)
{
    Result r{false, file, {}, {}};
    // The last argument is the name that the error texts begin with.
    r.ok = rel::link(r.image, kBase, kBss, r.linked, r.error, "shared/vtro.rel");
    return r;
}

}  // namespace

// Rebuilds a module from the object file, links it here and compares it with sections that the GNU
// linker has already linked. The file offsets and absolute addresses below must therefore agree
// with those behind the reference binaries, or the bytes differ although the linker is right.
TEST(RelLink, MatchesTheGnuLinker)
{
    const std::string dir = QX_REL_MODULE_DIR;
    const auto elf = fixtures::readElfObject(fixtures::readBinary(dir + "/module.o"));
    const std::map<std::string, u8> kSection = {{".text", 1}, {".text.far", 2}, {".data", 3}, {".bss", 4}};
    // Addresses for the symbols that the object leaves undefined. One that is not listed makes
    // at() throw instead of linking to a wrong place.
    const std::map<std::string, u32> kAbsolute = {{"OSReport", 0x8001E8F8}, {"LowVector", 0x500}};
    RelPlan plan;
    plan.sections.resize(5);
    std::map<u32, u8> relIndex;
    for (const auto& [index, s] : elf) {
        // Sections with no place in the module, such as the symbol table, are left out.
        if (!kSection.count(s.name))
            continue;
        const u8 to = kSection.at(s.name);
        relIndex[index] = to;
        RelSection& r = plan.sections[to];
        r.bytes = s.bytes;
        r.executable = s.name.starts_with(".text");
        // The same offsets are used for the slices compared at the end. The bss takes no room in
        // the file, so its offset is 0.
        r.fileOffset = std::array<u32, 5>{0, 0x100, 0x300, 0x400, 0}[to];
        r.bss = to == 4;
        r.size = s.size;
    }
    size_t count = 0;
    // A second pass, because a relocation may point to a section that comes later in the object,
    // and relIndex must be complete by then.
    for (const auto& [index, s] : elf) {
        for (const fixtures::ElfReloc& e : s.relocs) {
            // Section 0 marks an undefined symbol in ELF. It becomes a relocation against module
            // 0, the main program, with the full address as addend; a symbol of the object itself
            // becomes a target section and an offset within it.
            if (e.symbolSection == 0)
                plan.relocs.push_back({0, relIndex.at(index), e.offset, e.type, 0, kAbsolute.at(e.symbol) + e.addend});
            else
                plan.relocs.push_back({plan.id, relIndex.at(index), e.offset, e.type, relIndex.at(e.symbolSection),
                                       e.symbolValue + e.addend});
            ++count;
        }
    }
    // Pins the number carried over, so that a relocation lost in reading is reported as such and
    // not as a puzzling difference in bytes.
    ASSERT_EQ(count, 20u) << "the object's relocations";

    const Result r = linkOf(fixtures::buildRel(plan));
    ASSERT_TRUE(r.ok) << r.error;
    const std::vector<u8> text = fixtures::readBinary(dir + "/text.bin");
    const std::vector<u8> far = fixtures::readBinary(dir + "/far.bin");
    const std::vector<u8> data = fixtures::readBinary(dir + "/data.bin");
    EXPECT_EQ(slice(r.image, 0x100, text.size()), text);
    EXPECT_EQ(slice(r.image, 0x300, far.size()), far);
    EXPECT_EQ(slice(r.image, 0x400, data.size()), data);
}

TEST(RelLink, AppliesEachRelocationType)
{
    // Places in the code section at 0x7F008100; S is the addend (main program).
    struct Case {
        const char* name;
        u8 type;
        // Counted within the section: 0x10 is the start of the word at file offset 0x110, and 0x12
        // is its lower half.
        u32 offset;
        u32 s;
        u32 want;      // the word at the place afterwards
    };
    // The high-adjusted half makes up for a low half that is later added as signed: 0x80018000 +
    // 0x8000 gives 0x8002, while 0x80017FFF stays at 0x8001. Relative branches store target minus
    // place and keep the two lowest bits: 0x1234 | 3 ends in 1237, and -8 | 3 gives FFFB in the
    // low half of REL14.
    const Case kCases[] = {
        {"ADDR32", 1, 0x10, 0x80012345, 0x80012345},
        {"ADDR24 keeps opcode and AA/LK", 2, 0x10, 0x00001237, 0x48001237},
        {"ADDR16", 3, 0x10, 0x8001ABCD, 0xABCD5503},
        {"ADDR16_LO", 4, 0x12, 0x8001ABCD, 0x4BAAABCD},
        {"ADDR16_HI", 5, 0x10, 0x8001ABCD, 0x80015503},
        {"ADDR16_HA with carry", 6, 0x10, 0x80018000, 0x80025503},
        {"ADDR16_HA without", 6, 0x10, 0x80017FFF, 0x80015503},
        {"REL24 forward", 10, 0x10, kBase + 0x100 + 0x10 + 0x1234, 0x48001237},
        {"REL24 backward", 10, 0x10, kBase + 0x100 + 0x10 - 0x1000, 0x4BFFF003},
        {"REL14 keeps the condition", 11, 0x10, kBase + 0x100 + 0x10 - 8, 0x4BAAFFFB},
        {"NONE writes nothing", 0, 0x10, 0x12345678, 0x4BAA5503},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        RelPlan plan = smallModule();
        // Module 0, patched section 1, then offset and type. The target section is 0, because the
        // addend already is the whole address.
        plan.relocs.push_back({0, 1, c.offset, c.type, 0, c.s});
        const Result r = linkOf(fixtures::buildRel(plan));
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(word(r.image, 0x110), c.want) << std::hex << word(r.image, 0x110);
        EXPECT_EQ(word(r.image, 0x10C), 0x4BAA5503u) << "neighbours untouched";
        EXPECT_EQ(word(r.image, 0x114), 0x4BAA5503u);
    }
}

TEST(RelLink, InternalRelocationsUseTheSectionAddresses)
{
    RelPlan plan = smallModule();
    plan.relocs.push_back({1, 2, 0x00, 1, 1, 0x20});  // code + 0x20
    plan.relocs.push_back({1, 2, 0x04, 1, 3, 0x10});  // bss + 0x10
    plan.relocs.push_back({1, 3, 0x08, 1, 1, 0});      // a place in the bss: skipped
    // This offset is past the section's 0x20 bytes, yet the link must succeed, since an entry of
    // type 0 writes nothing.
    plan.relocs.push_back({1, 2, 0x10000 + 8, 0, 0, 0});  // far apart: skip entries in between
    plan.relocs.push_back({1, 2, 0x0C, 1, 2, 0});
    plan.entrySection[0] = 1;  // prolog in code
    plan.entryOffset[0] = 0x8;
    plan.entrySection[1] = 2;  // epilog in data: not an entry
    plan.entrySection[2] = 0;  // unresolved: none
    const Result r = linkOf(fixtures::buildRel(plan));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(word(r.image, 0x200), kBase + 0x100 + 0x20);
    EXPECT_EQ(word(r.image, 0x204), kBss + 0x10);
    // The target is the data section itself with addend 0, so the word holds that section's own
    // address.
    EXPECT_EQ(word(r.image, 0x20C), kBase + 0x200);
    EXPECT_EQ(word(r.image, 0x208), 0xEEEEEEEEu);
    EXPECT_EQ(r.linked.id, 1u);
    EXPECT_EQ(r.linked.bssSize, 0x80u);
    // Since section 0 is left out, position 0 in the list holds section 1: positions are one lower
    // than section numbers.
    ASSERT_EQ(r.linked.sections.size(), 3u) << "section 0 has no size";
    EXPECT_EQ(r.linked.sections[0].index, 1u);
    EXPECT_EQ(r.linked.sections[0].address, kBase + 0x100);
    EXPECT_EQ(r.linked.sections[0].fileOffset, 0x100u);
    EXPECT_TRUE(r.linked.sections[0].executable);
    EXPECT_FALSE(r.linked.sections[1].executable);
    // The bss lies at the address handed to the linker, not at kBase plus an offset.
    EXPECT_EQ(r.linked.sections[2].address, kBss);
    EXPECT_EQ(r.linked.sections[2].fileOffset, 0u);
    // Of the three entry points only the one in an executable section is kept: 0x7F008000 + 0x100
    // + 0x8.
    EXPECT_EQ(r.linked.entries, std::vector<u32>{kBase + 0x108});
}

TEST(RelLink, RefusesWithTheModulesName)
{
    // For faults that the plan can express, such as a bad relocation: the plan is changed first
    // and the file built from it.
    auto file = [](auto change) {
        RelPlan plan = smallModule();
        change(plan);
        return fixtures::buildRel(plan);
    };
    // For faults in the header or section table: overwrites one big-endian word of a finished
    // file. The file is taken by value, so good stays whole for the next case.
    auto header = [](std::vector<u8> f, size_t at, u32 v) {
        for (int i = 0; i < 4; ++i)
            f[at + size_t(i)] = u8(v >> (24 - 8 * i));
        return f;
    };
    const std::vector<u8> good = file([](RelPlan&) {});
    struct Case {
        const char* name;
        std::vector<u8> bytes;
        const char* error;
    };
    // Version, section count and table offset are at 0x1C, 0x0C and 0x10. The table starts at 0x50
    // with 8 bytes per section, so 0x50 + 8 * 2 + 4 is the size of section 2. A table moved to 8
    // bytes before the end has room for one of its four entries. In the 0x40-byte code section a
    // word at 0x3E would run to 0x42 and a half-word at 0x3F to 0x41; both are refused with the
    // same text as an unknown type.
    const Case kCases[] = {
        {"63 bytes", std::vector<u8>(good.begin(), good.begin() + 63), "shared/vtro.rel is too short for a module"},
        {"version 4", header(good, 0x1C, 4), "shared/vtro.rel: not a module this program knows (version 4)"},
        {"version 0", header(good, 0x1C, 0), "shared/vtro.rel: not a module this program knows (version 0)"},
        {"no sections", header(good, 0x0C, 0), "shared/vtro.rel: not a module this program knows (version 3)"},
        {"65 sections", header(good, 0x0C, 65), "shared/vtro.rel: not a module this program knows (version 3)"},
        {"section table past the end", header(good, 0x10, u32(good.size()) - 8),
         "shared/vtro.rel: not a module this program knows (version 3)"},
        {"section past the end", header(good, 0x50 + 8 * 2 + 4, 0x10000),
         "shared/vtro.rel: section 2 runs past the end of the file"},
        {"another module", file([](RelPlan& s) { s.relocs.push_back({7, 1, 0, 1, 1, 0}); }),
         "shared/vtro.rel: relocation against module 7, which is not linked here"},
        {"own module, no such target section", file([](RelPlan& s) { s.relocs.push_back({1, 1, 0, 1, 9, 0}); }),
         "shared/vtro.rel: relocation against module 1, which is not linked here"},
        {"no such patched section", file([](RelPlan& s) { s.relocs.push_back({0, 9, 0, 1, 0, 0}); }),
         "shared/vtro.rel: relocation in a section that does not exist"},
        {"unknown type", file([](RelPlan& s) { s.relocs.push_back({0, 1, 0, 7, 0, 0}); }),
         "shared/vtro.rel: relocation type 7 is not supported"},
        {"word past the section", file([](RelPlan& s) { s.relocs.push_back({0, 1, 0x3E, 1, 0, 0}); }),
         "shared/vtro.rel: relocation type 1 is not supported"},
        {"half-word past the section", file([](RelPlan& s) { s.relocs.push_back({0, 1, 0x3F, 4, 0, 0}); }),
         "shared/vtro.rel: relocation type 4 is not supported"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Result r = linkOf(c.bytes);
        EXPECT_FALSE(r.ok);
        // The whole text is compared, so a file refused for some other reason than the one
        // intended fails too.
        EXPECT_EQ(r.error, c.error);
    }
}
