// The interpreter's decoder against the cross disassembler in Gekko mode
// without extended mnemonics: every instruction with random operands and its
// reserved fields clear, and random words, must get the same mnemonic, or
// both call the word invalid.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/ppc_decode.h"

namespace {

using rt::ppc::Op;

u32 next(u64& s)
{
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return u32(s >> 16);
}

u32 opcodeMask(const rt::ppc::OpInfo& o)
{
    switch (o.xoBits) {
    case 0: return 0xFC000000;
    case 5: return 0xFC00003E;
    case 6: return 0xFC00007E;
    case 9: return 0xFC0003FE;
    default: return 0xFC0007FE;
    }
}

// The mnemonic of each word, in order, as the disassembler prints it.
std::vector<std::string> disassemble(const std::vector<u32>& words)
{
    const std::string dir = testing::TempDir();
    const std::string in = dir + "qx_decode.bin", out = dir + "qx_decode.txt";
    {
        std::ofstream f(in, std::ios::binary);
        for (u32 w : words) {
            const char bytes[4] = {char(w >> 24), char(w >> 16), char(w >> 8), char(w)};
            f.write(bytes, 4);
        }
    }
    const std::string command =
        std::string(QX_PPC_OBJDUMP) + " -D -EB -b binary -m powerpc -M gekko,raw " + in + " >" + out;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream f(out);
    std::vector<std::string> names;
    std::string line;
    while (std::getline(f, line)) {
        // "   1c:\t7c 64 1e 15 \taddo.   r3,r4,r3"
        const size_t colon = line.find(":\t");
        if (colon == std::string::npos)
            continue;
        const size_t tab = line.find('\t', colon + 2);
        if (tab == std::string::npos)
            continue;
        std::istringstream rest(line.substr(tab + 1));
        std::string name;
        rest >> name;
        names.push_back(name);
    }
    std::remove(in.c_str());
    std::remove(out.c_str());
    return names;
}

// Forms the architecture calls invalid and the disassembler refuses: the
// interpreter runs them like their valid neighbours, as the Gekko does.
bool validBo(u32 bo, bool counting)
{
    if (!counting && !(bo & 0x04))
        return false;  // bcctr cannot decrement CTR
    if ((bo & 0x14) == 0x14)
        return bo == 0x14;
    if ((bo & 0x14) == 0x04)
        return !(bo & 0x02);
    if ((bo & 0x14) == 0x10)
        return !(bo & 0x08);
    return true;
}

bool invalidForm(u32 w)
{
    const u32 rd = (w >> 21) & 31, ra = (w >> 16) & 31, rb = (w >> 11) & 31;
    switch (rt::ppc::decode(w)) {
    case Op::Lbzu: case Op::Lbzux: case Op::Lhzu: case Op::Lhzux: case Op::Lhau: case Op::Lhaux: case Op::Lwzu:
    case Op::Lwzux: return ra == 0 || ra == rd;
    case Op::Stbu: case Op::Stbux: case Op::Sthu: case Op::Sthux: case Op::Stwu: case Op::Stwux: case Op::Lfsu:
    case Op::Lfsux: case Op::Lfdu: case Op::Lfdux: case Op::Stfsu: case Op::Stfsux: case Op::Stfdu: case Op::Stfdux:
    case Op::PsqLu: case Op::PsqLux: case Op::PsqStu: case Op::PsqStux: return ra == 0;
    case Op::Lmw: return ra >= rd;
    case Op::Lswx: return rd == ra || rd == rb;
    case Op::Lswi: return ((ra - rd) & 31) < ((rb ? rb : 32) + 3) / 4;
    case Op::Bc: case Op::Bclr: return !validBo(rd, true);
    case Op::Bcctr: return !validBo(rd, false);
    case Op::Sc: return !(w & 2);
    case Op::Mftb: {
        const u32 tbr = (ra | rb << 5);
        return tbr != 268 && tbr != 269;
    }
    case Op::StwcxRc: return !(w & 1);
    default: return false;
    }
}

// Gekko instructions the disassembler's Gekko mode does not know (it names
// them only in its generic PowerPC mode).
const char* const kDisassemblerLacks[] = {"mftb"};

bool disassemblerLacks(const std::string& name)
{
    for (const char* n : kDisassemblerLacks)
        if (name == n)
            return true;
    return false;
}

}  // namespace

TEST(PpcDecode, MatchesTheDisassembler)
{
    u64 seed = 0xD1B54A32D192ED03ull;
    std::vector<u32> words;
    for (u32 k = 1; k < u32(Op::Count); ++k) {
        const rt::ppc::OpInfo& o = rt::ppc::info(Op(k));
        u32 base = u32(o.primary) << 26 | (o.xoBits ? u32(o.xo) << 1 : 0);
        for (int n = 0; n < 64;) {
            u32 w = base | (next(seed) & ~(opcodeMask(o) | o.reserved));
            if (o.flags & rt::ppc::kFlagBit0)
                w |= 1;
            if (Op(k) == Op::Sc)
                w |= 2;
            if (Op(k) == Op::Mftb)
                w = (w & ~0x001FF800u) | (12u + (next(seed) & 1)) << 16 | 8u << 11;  // TBL or TBU
            if (invalidForm(w))
                continue;
            words.push_back(w);
            ++n;
        }
    }
    for (int n = 0; n < 40000; ++n)
        words.push_back(next(seed));

    const std::vector<std::string> names = disassemble(words);
    ASSERT_EQ(names.size(), words.size());
    std::map<std::string, int> failures;
    for (size_t k = 0; k < words.size(); ++k) {
        const std::string ours = rt::ppc::mnemonic(words[k]);
        const std::string& theirs = names[k];
        if (ours == theirs || (ours.empty() && theirs == ".long") ||
            (theirs == ".long" && disassemblerLacks(ours)))
            continue;
        // A random word with a reserved field set: the Gekko ignores the
        // field, the disassembler refuses the word.
        const rt::ppc::OpInfo& o = rt::ppc::info(rt::ppc::decode(words[k]));
        if (theirs == ".long" && ((words[k] & o.reserved) || invalidForm(words[k])))
            continue;
        if (failures[ours + "/" + theirs]++ == 0)
            ADD_FAILURE() << std::hex << words[k] << ": ours \"" << ours << "\", disassembler \"" << theirs << "\"";
    }
    EXPECT_TRUE(failures.empty());
}
