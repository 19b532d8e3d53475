// One cheat pass over 500 enabled codes of all three kinds, as a retrace runs
// it: the lines are read again and every write compares before it stores.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "runtime/game/codes.h"
#include "runtime/mem.h"

namespace {

// Builds a code list as INI text, loads it and times one full pass over it per iteration. The text
// defines 500 codes in three sections and then names each of them again in a matching enabled
// section. The benchmark parses the text, merges the result and counts what is enabled and
// runnable before it times anything. Guest memory must be reserved first, since the passes write
// there.
std::string hexPair(u32 a, u32 b)
{
    // Two groups of eight digits, a space and the terminator take 18 bytes.
    char buf[24];
    std::snprintf(buf, sizeof buf, "%08X %08X", a, b);
    return buf;
}

// 200 patches, 150 Action Replay and 150 Gecko codes on data in main memory.
std::string codesText()
{
    std::string ini = "[OnFrame]\n";
    for (u32 i = 0; i < 200; ++i) {
        char line[64];
        // For i = 3 this gives 0x80400018:dword:0x3:0x0. Each patch has its own 8 bytes, and every
        // fourth one carries the extra field.
        std::snprintf(line, sizeof line, "0x%08X:%s:0x%X%s\n", 0x80400000 + 8 * i, i % 2 ? "dword" : "word", i,
                      i % 4 == 3 ? ":0x0" : "");
        ini += "$patch " + std::to_string(i) + "\n" + line;
    }
    ini += "[ActionReplay]\n";
    for (u32 i = 0; i < 150; ++i) {
        const u32 at = 0x00500000 + 16 * i;
        ini += "$ar " + std::to_string(i) + "\n" + hexPair(0x04000000 | at, i) + "\n" +
               hexPair(0x08000000 | at, i) + "\n" + hexPair(0x02000000 | (at + 4), 0x0001ABCD) + "\n";
    }
    ini += "[Gecko]\n";
    for (u32 i = 0; i < 150; ++i) {
        // The 32-byte spacing keeps at and at + 8 of one code clear of the next code's data.
        const u32 at = 0x00600000 + 32 * i;
        ini += "$gecko " + std::to_string(i) + "\n" + hexPair(0x04000000 | at, i) + "\n" + hexPair(0x20000000 | at, i) +
               "\n" + hexPair(0x80000001, 0) + "\n" + hexPair(0x60000003, 0) + "\n" + hexPair(0x86000001, 1) + "\n" +
               hexPair(0x62000000, 0) + "\n" + hexPair(0x84200001, 0x80000000 | (at + 8)) + "\n" +
               hexPair(0xE0000000, 0x80008000) + "\n";
    }
    ini += "[OnFrame_Enabled]\n";
    for (u32 i = 0; i < 200; ++i)
        ini += "$patch " + std::to_string(i) + "\n";
    ini += "[ActionReplay_Enabled]\n";
    for (u32 i = 0; i < 150; ++i)
        ini += "$ar " + std::to_string(i) + "\n";
    ini += "[Gecko_Enabled]\n";
    for (u32 i = 0; i < 150; ++i)
        ini += "$gecko " + std::to_string(i) + "\n";
    return ini;
}

void BM_CheatPass500Codes(benchmark::State& state)
{
    if (!rt::memInit()) {
        state.SkipWithError("could not reserve the guest address space");
        return;
    }
    setenv("QX_CODES", "", 1);
    std::vector<rt::mods::Code> codes;
    rt::mods::parseCodeIni(codesText(), codes);
    rt::mods::mergeCodes(codes);
    size_t enabled = 0;
    for (const rt::mods::Code& c : rt::mods::codesSnapshot())
        enabled += c.enabled && c.runnable;
    // 200 + 150 + 150. A code that failed to parse or stayed disabled would make the pass cheaper
    // and the figure misleading.
    if (enabled != 500) {
        state.SkipWithError("not every code is enabled and runnable");
        return;
    }
    rt::mods::codesFrame();  // the first pass writes; the rest hold the values
    for (auto _ : state)
        rt::mods::codesFrame();
    state.SetItemsProcessed(state.iterations() * 500);
}
BENCHMARK(BM_CheatPass500Codes)->Unit(benchmark::kMicrosecond);

}  // namespace
