// The changed-code tests' disc.
#include "tests/runtime/game/code_disc.h"

#include <algorithm>
#include <iterator>

#include "runtime/build_files.h"
#include "runtime/game/rel_linker.h"
#include "runtime/hw/disc_drive.h"
#include "runtime/mem.h"
#include "tests/disc/fixtures/disc_builder.h"
#include "tests/disc/fixtures/rel_builder.h"

namespace codetest {
namespace {

// Builds the module with an empty section 0, code as section 1 and bss as section 2, the numbers
// the relocation refers to. Its one relocated word is the only code that depends on the bss
// address: 8054A190 for a bss at 8054A180, 80600010 for one at 80600000.
std::vector<u8> moduleFile()
{
    fixtures::RelPlan plan;
    plan.sections = {fixtures::RelSection{},
                     fixtures::RelSection{.bytes = fixtures::pattern(kModuleCodeSize, 7), .executable = true,
                                          .fileOffset = kModuleCodeOffset},
                     fixtures::RelSection{.size = 0x100, .bss = true}};
    plan.bssSize = 0x100;
    plan.relocs.push_back({1, 1, kBssWord - kModuleCode, 1, 2, 0x10});  // R_PPC_ADDR32: bss + 0x10
    return fixtures::buildRel(plan);
}

std::string writeDisc(bool withModule)
{
    // Static, so the image files outlive this call and stay readable while the drive uses them.
    static fixtures::TempDir s_dir;
    fixtures::DiscPlan plan;
    plan.text.push_back({.address = kBootText, .bytes = bootText()});
    plan.text.push_back({.address = kVectorText, .bytes = fixtures::pattern(kVectorTextSize, 3)});
    // Both discs hold the same module bytes; under the other path the module is simply not found.
    plan.files.push_back({.path = withModule ? "shared/vtro.rel" : "shared/other.rel", .bytes = moduleFile()});
    const std::string path = s_dir.file(withModule ? "code.iso" : "nomodule.iso");
    fixtures::writeFile(path, fixtures::buildDisc(plan).bytes);
    return path;
}

}  // namespace

void useCodeDisc()
{
    // The image is written on the first call only, but each call opens it again, so a test can
    // switch back from the other disc.
    static const std::string s_path = writeDisc(true);
    ASSERT_TRUE(rt::discOpen(s_path));
}

void useDiscWithoutModule()
{
    static const std::string s_path = writeDisc(false);
    ASSERT_TRUE(rt::discOpen(s_path));
}

std::vector<u8> bootText()
{
    std::vector<u8> text = fixtures::pattern(kBootTextSize, 1);
    const u8 code[] = {0x38, 0x60, 0x00, 0x01, 0x4E, 0x80, 0x00, 0x20};  // li r3,1; blr
    // The two instructions go 0x80005240 - 0x80003100 = 0x2140 bytes into the pattern.
    std::copy(std::begin(code), std::end(code), text.begin() + (kRealCode - kBootText));
    return text;
}

std::vector<u8> moduleCode(u32 bss)
{
    std::vector<u8> image = moduleFile();
    rel::Linked linked;
    std::string error;
    // Linking patches image in place, so the code section can be cut out of it afterwards.
    EXPECT_TRUE(rel::link(image, kModule, bss, linked, error, "shared/vtro.rel")) << error;
    return {image.begin() + kModuleCodeOffset, image.begin() + kModuleCodeOffset + kModuleCodeSize};
}

void loadCode(GuestFixture& fx, u32 bss)
{
    const std::vector<u8> text = bootText();
    fx.write(kBootText, text.data(), text.size());
    const std::vector<u8> vectors = fixtures::pattern(kVectorTextSize, 3);
    fx.write(kVectorText, vectors.data(), vectors.size());
    // The module's addresses need memory behind them before its code can be written there.
    fx.backWindow(kModule, 0x1000);
    const std::vector<u8> code = moduleCode(bss);
    fx.write(kModuleCode, code.data(), code.size());
}

std::vector<rt::codepatch::FuncRange> tableRanges()
{
    std::vector<rt::codepatch::FuncRange> rows(rt::g_funcCount);
    for (u32 i = 0; i < rt::g_funcCount; ++i) {
        const u32 first = rt::g_funcTable[i].addr;
        const u32 next = i + 1 < rt::g_funcCount ? rt::g_funcTable[i + 1].addr : first + 4;
        // A function ends where the next one starts. For the last row, or a next row 1 MiB or more
        // away, it gets a single word; a lower next address wraps to a large difference and is
        // treated the same.
        rows[i] = {first, next - first < 0x100000u ? next : first + 4, 0};
    }
    return rows;
}

u32 row(u32 address)
{
    const int index = rt::funcIndex(address);
    EXPECT_GE(index, 0) << std::hex << address;
    return u32(index);
}

u64 hashOf(u32 first, u32 end)
{
    // Reads guest memory as it is now, with end excluded, so loadCode has to come first.
    std::vector<u8> bytes;
    for (u32 a = first; a < end; ++a)
        bytes.push_back(u8(rt::rd8(a)));
    return rt::fnv1a64(bytes.data(), bytes.size());
}

std::vector<u32> marked()
{
    std::vector<u32> out;
    // Tests the one bit, as the flag byte has other uses. The result is in table order, which the
    // tests' expected lists follow.
    for (u32 i = 0; i < rt::g_funcCount; ++i)
        if (rt::g_fnFlags[i] & rt::kFnChanged)
            out.push_back(rt::g_funcTable[i].addr);
    return out;
}

}  // namespace codetest
