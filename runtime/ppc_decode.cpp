// The instruction table and the decode tables built from it at compile time.
#include "runtime/ppc_decode.h"

namespace rt::ppc {

namespace {

// Turns one list of instruction descriptions into lookup tables while compiling, and spells the
// mnemonic of an instruction word. A kOps row gives an instruction's opcodes, variant bits and
// reserved bits; buildTables spreads the rows over the primary and extended tables, which decode
// in the header then reads without a search. What decode returns is also a row number, so info can
// go straight back to the row, and mnemonic takes that path to learn which suffixes a word can
// carry. This holds only while the rows stand in the order of the Op enumeration, which the
// static_asserts check.
constexpr u32 kD = 0x03E00000;  // rD/rS field
constexpr u32 kA = 0x001F0000;
constexpr u32 kB = 0x0000F800;
constexpr u32 kC = 0x000007C0;
// Bits are counted from the least significant end, so bit 0 is the one PowerPC manuals call bit
// 31. A row has it in its reserved mask where the bit means nothing to the instruction.
constexpr u32 k0 = 0x00000001;
constexpr u32 kOeBit = 0x00000400;
constexpr u32 kCmpBits = 0x00600000;  // the reserved bit and L of a compare
// The same bits as kD | kA | kB, that is 11 to 25. kC stays out because in the rows that use kAll
// those bits belong to the extended opcode.
constexpr u32 kAll = 0x03FFF800;      // every operand field

constexpr u16 R = kFlagRc;
constexpr u16 RO = kFlagRc | kFlagOe;
// For bclr and bcctr, which branch to a register: bit 1 of their word is the lowest bit of the
// extended opcode, so it must not be read as an absolute-address bit.
constexpr u16 LK = kFlagLink;
constexpr u16 LA = kFlagLink | kFlagAbs;

}  // namespace

// Row n must describe the Op whose value is n. Names that carry their own dot, such as andi. and
// stwcx., go without kFlagRc, or mnemonic would add a second dot. The reserved masks play no part
// in building the tables: a word with such bits set still decodes to its row. The extern
// declaration in the header gives the array external linkage, which a constexpr object would not
// have by itself.
constexpr OpInfo kOps[] = {
    {Op::Illegal, "", 0, 0, 0, 0, 0},
    {Op::B, "b", 18, 0, 0, LA, 0},
    {Op::Bc, "bc", 16, 0, 0, LA, 0},
    {Op::Bclr, "bclr", 19, 16, 10, LK, kB},
    {Op::Bcctr, "bcctr", 19, 528, 10, LK, kB},
    {Op::Sc, "sc", 17, 0, 0, 0, 0x03FFFFFD},
    {Op::Tw, "tw", 31, 4, 10, 0, k0},
    {Op::Twi, "twi", 3, 0, 0, 0, 0},
    {Op::Rfi, "rfi", 19, 50, 10, 0, kAll | k0},
    {Op::Isync, "isync", 19, 150, 10, 0, kAll | k0},
    {Op::Mcrf, "mcrf", 19, 0, 10, 0, 0x0063F801},
    {Op::Crand, "crand", 19, 257, 10, 0, k0},
    {Op::Crandc, "crandc", 19, 129, 10, 0, k0},
    {Op::Creqv, "creqv", 19, 289, 10, 0, k0},
    {Op::Crnand, "crnand", 19, 225, 10, 0, k0},
    {Op::Crnor, "crnor", 19, 33, 10, 0, k0},
    {Op::Cror, "cror", 19, 449, 10, 0, k0},
    {Op::Crorc, "crorc", 19, 417, 10, 0, k0},
    {Op::Crxor, "crxor", 19, 193, 10, 0, k0},

    {Op::Addi, "addi", 14, 0, 0, 0, 0},
    {Op::Addis, "addis", 15, 0, 0, 0, 0},
    {Op::Addic, "addic", 12, 0, 0, 0, 0},
    {Op::AddicRc, "addic.", 13, 0, 0, 0, 0},
    {Op::Subfic, "subfic", 8, 0, 0, 0, 0},
    {Op::Mulli, "mulli", 7, 0, 0, 0, 0},
    {Op::Cmpi, "cmpi", 11, 0, 0, 0, kCmpBits},
    {Op::Cmpli, "cmpli", 10, 0, 0, 0, kCmpBits},
    {Op::Ori, "ori", 24, 0, 0, 0, 0},
    {Op::Oris, "oris", 25, 0, 0, 0, 0},
    {Op::Xori, "xori", 26, 0, 0, 0, 0},
    {Op::Xoris, "xoris", 27, 0, 0, 0, 0},
    {Op::AndiRc, "andi.", 28, 0, 0, 0, 0},
    {Op::AndisRc, "andis.", 29, 0, 0, 0, 0},
    {Op::Rlwimi, "rlwimi", 20, 0, 0, R, 0},
    {Op::Rlwinm, "rlwinm", 21, 0, 0, R, 0},
    {Op::Rlwnm, "rlwnm", 23, 0, 0, R, 0},

    {Op::Cmp, "cmp", 31, 0, 10, 0, kCmpBits | k0},
    {Op::Cmpl, "cmpl", 31, 32, 10, 0, kCmpBits | k0},
    {Op::Add, "add", 31, 266, 9, RO, 0},
    {Op::Addc, "addc", 31, 10, 9, RO, 0},
    {Op::Adde, "adde", 31, 138, 9, RO, 0},
    {Op::Addme, "addme", 31, 234, 9, RO, kB},
    {Op::Addze, "addze", 31, 202, 9, RO, kB},
    {Op::Subf, "subf", 31, 40, 9, RO, 0},
    {Op::Subfc, "subfc", 31, 8, 9, RO, 0},
    {Op::Subfe, "subfe", 31, 136, 9, RO, 0},
    {Op::Subfme, "subfme", 31, 232, 9, RO, kB},
    {Op::Subfze, "subfze", 31, 200, 9, RO, kB},
    {Op::Neg, "neg", 31, 104, 9, RO, kB},
    {Op::Mullw, "mullw", 31, 235, 9, RO, 0},
    {Op::Mulhw, "mulhw", 31, 75, 10, R, 0},
    {Op::Mulhwu, "mulhwu", 31, 11, 10, R, 0},
    {Op::Divw, "divw", 31, 491, 9, RO, 0},
    {Op::Divwu, "divwu", 31, 459, 9, RO, 0},
    {Op::And, "and", 31, 28, 10, R, 0},
    {Op::Andc, "andc", 31, 60, 10, R, 0},
    {Op::Or, "or", 31, 444, 10, R, 0},
    {Op::Orc, "orc", 31, 412, 10, R, 0},
    {Op::Nor, "nor", 31, 124, 10, R, 0},
    {Op::Nand, "nand", 31, 476, 10, R, 0},
    {Op::Xor, "xor", 31, 316, 10, R, 0},
    {Op::Eqv, "eqv", 31, 284, 10, R, 0},
    {Op::Extsb, "extsb", 31, 954, 10, R, kB},
    {Op::Extsh, "extsh", 31, 922, 10, R, kB},
    {Op::Cntlzw, "cntlzw", 31, 26, 10, R, kB},
    {Op::Slw, "slw", 31, 24, 10, R, 0},
    {Op::Srw, "srw", 31, 536, 10, R, 0},
    {Op::Sraw, "sraw", 31, 792, 10, R, 0},
    {Op::Srawi, "srawi", 31, 824, 10, R, 0},

    {Op::Mfcr, "mfcr", 31, 19, 10, 0, kA | kB | 0x00000800 | k0},
    {Op::Mtcrf, "mtcrf", 31, 144, 10, 0, 0x00100801},
    {Op::Mcrxr, "mcrxr", 31, 512, 10, 0, 0x007FF801},
    {Op::Mfmsr, "mfmsr", 31, 83, 10, 0, kA | kB | k0},
    {Op::Mtmsr, "mtmsr", 31, 146, 10, 0, kA | kB | k0},
    {Op::Mfspr, "mfspr", 31, 339, 10, 0, k0},
    {Op::Mtspr, "mtspr", 31, 467, 10, 0, k0},
    {Op::Mftb, "mftb", 31, 371, 10, 0, k0},
    {Op::Mfsr, "mfsr", 31, 595, 10, 0, 0x00100000 | kB | k0},
    {Op::Mfsrin, "mfsrin", 31, 659, 10, 0, kA | k0},
    {Op::Mtsr, "mtsr", 31, 210, 10, 0, 0x00100000 | kB | k0},
    {Op::Mtsrin, "mtsrin", 31, 242, 10, 0, kA | k0},

    {Op::Lbz, "lbz", 34, 0, 0, 0, 0},
    {Op::Lbzu, "lbzu", 35, 0, 0, 0, 0},
    {Op::Lbzx, "lbzx", 31, 87, 10, 0, k0},
    {Op::Lbzux, "lbzux", 31, 119, 10, 0, k0},
    {Op::Lhz, "lhz", 40, 0, 0, 0, 0},
    {Op::Lhzu, "lhzu", 41, 0, 0, 0, 0},
    {Op::Lhzx, "lhzx", 31, 279, 10, 0, k0},
    {Op::Lhzux, "lhzux", 31, 311, 10, 0, k0},
    {Op::Lha, "lha", 42, 0, 0, 0, 0},
    {Op::Lhau, "lhau", 43, 0, 0, 0, 0},
    {Op::Lhax, "lhax", 31, 343, 10, 0, k0},
    {Op::Lhaux, "lhaux", 31, 375, 10, 0, k0},
    {Op::Lwz, "lwz", 32, 0, 0, 0, 0},
    {Op::Lwzu, "lwzu", 33, 0, 0, 0, 0},
    {Op::Lwzx, "lwzx", 31, 23, 10, 0, k0},
    {Op::Lwzux, "lwzux", 31, 55, 10, 0, k0},
    {Op::Stb, "stb", 38, 0, 0, 0, 0},
    {Op::Stbu, "stbu", 39, 0, 0, 0, 0},
    {Op::Stbx, "stbx", 31, 215, 10, 0, k0},
    {Op::Stbux, "stbux", 31, 247, 10, 0, k0},
    {Op::Sth, "sth", 44, 0, 0, 0, 0},
    {Op::Sthu, "sthu", 45, 0, 0, 0, 0},
    {Op::Sthx, "sthx", 31, 407, 10, 0, k0},
    {Op::Sthux, "sthux", 31, 439, 10, 0, k0},
    {Op::Stw, "stw", 36, 0, 0, 0, 0},
    {Op::Stwu, "stwu", 37, 0, 0, 0, 0},
    {Op::Stwx, "stwx", 31, 151, 10, 0, k0},
    {Op::Stwux, "stwux", 31, 183, 10, 0, k0},
    {Op::Lhbrx, "lhbrx", 31, 790, 10, 0, k0},
    {Op::Lwbrx, "lwbrx", 31, 534, 10, 0, k0},
    {Op::Sthbrx, "sthbrx", 31, 918, 10, 0, k0},
    {Op::Stwbrx, "stwbrx", 31, 662, 10, 0, k0},
    {Op::Lmw, "lmw", 46, 0, 0, 0, 0},
    {Op::Stmw, "stmw", 47, 0, 0, 0, 0},
    {Op::Lswi, "lswi", 31, 597, 10, 0, k0},
    {Op::Lswx, "lswx", 31, 533, 10, 0, k0},
    {Op::Stswi, "stswi", 31, 725, 10, 0, k0},
    {Op::Stswx, "stswx", 31, 661, 10, 0, k0},
    {Op::Lwarx, "lwarx", 31, 20, 10, 0, k0},
    {Op::StwcxRc, "stwcx.", 31, 150, 10, kFlagBit0, 0},
    {Op::Dcbz, "dcbz", 31, 1014, 10, 0, kD | k0},
    {Op::Dcbi, "dcbi", 31, 470, 10, 0, kD | k0},
    {Op::Icbi, "icbi", 31, 982, 10, 0, kD | k0},
    {Op::DcbzL, "dcbz_l", 4, 1014, 10, 0, kD | k0},
    {Op::Dcbst, "dcbst", 31, 54, 10, 0, kD | k0},
    {Op::Dcbf, "dcbf", 31, 86, 10, 0, kD | k0},
    {Op::Dcbt, "dcbt", 31, 278, 10, 0, kD | k0},
    {Op::Dcbtst, "dcbtst", 31, 246, 10, 0, kD | k0},
    {Op::Sync, "sync", 31, 598, 10, 0, kAll | k0},
    {Op::Eieio, "eieio", 31, 854, 10, 0, kAll | k0},
    {Op::Tlbsync, "tlbsync", 31, 566, 10, 0, kAll | k0},
    {Op::Tlbie, "tlbie", 31, 306, 10, 0, kD | kA | k0},

    {Op::Fadd, "fadd", 63, 21, 5, R, kC},
    {Op::Fsub, "fsub", 63, 20, 5, R, kC},
    {Op::Fmul, "fmul", 63, 25, 5, R, kB},
    {Op::Fdiv, "fdiv", 63, 18, 5, R, kC},
    {Op::Fsqrt, "fsqrt", 63, 22, 5, R, kA | kC},
    {Op::Fmadd, "fmadd", 63, 29, 5, R, 0},
    {Op::Fmsub, "fmsub", 63, 28, 5, R, 0},
    {Op::Fnmadd, "fnmadd", 63, 31, 5, R, 0},
    {Op::Fnmsub, "fnmsub", 63, 30, 5, R, 0},
    {Op::Fsel, "fsel", 63, 23, 5, R, 0},
    {Op::Frsqrte, "frsqrte", 63, 26, 5, R, kA | kC},
    {Op::Fadds, "fadds", 59, 21, 5, R, kC},
    {Op::Fsubs, "fsubs", 59, 20, 5, R, kC},
    {Op::Fmuls, "fmuls", 59, 25, 5, R, kB},
    {Op::Fdivs, "fdivs", 59, 18, 5, R, kC},
    {Op::Fsqrts, "fsqrts", 59, 22, 5, R, kA | kC},
    {Op::Fmadds, "fmadds", 59, 29, 5, R, 0},
    {Op::Fmsubs, "fmsubs", 59, 28, 5, R, 0},
    {Op::Fnmadds, "fnmadds", 59, 31, 5, R, 0},
    {Op::Fnmsubs, "fnmsubs", 59, 30, 5, R, 0},
    {Op::Fres, "fres", 59, 24, 5, R, kA | kC},
    {Op::Fmr, "fmr", 63, 72, 10, R, kA},
    {Op::Fneg, "fneg", 63, 40, 10, R, kA},
    {Op::Fabs, "fabs", 63, 264, 10, R, kA},
    {Op::Fnabs, "fnabs", 63, 136, 10, R, kA},
    {Op::Frsp, "frsp", 63, 12, 10, R, kA},
    {Op::Fctiw, "fctiw", 63, 14, 10, R, kA},
    {Op::Fctiwz, "fctiwz", 63, 15, 10, R, kA},
    {Op::Fcmpu, "fcmpu", 63, 0, 10, 0, kCmpBits | k0},
    {Op::Fcmpo, "fcmpo", 63, 32, 10, 0, kCmpBits | k0},
    {Op::Mffs, "mffs", 63, 583, 10, R, kA | kB},
    {Op::Mtfsf, "mtfsf", 63, 711, 10, R, 0x02010000},
    {Op::Mtfsfi, "mtfsfi", 63, 134, 10, R, 0x007F0800},
    {Op::Mtfsb0, "mtfsb0", 63, 70, 10, R, kA | kB},
    {Op::Mtfsb1, "mtfsb1", 63, 38, 10, R, kA | kB},
    {Op::Mcrfs, "mcrfs", 63, 64, 10, 0, 0x0063F801},
    {Op::Lfs, "lfs", 48, 0, 0, 0, 0},
    {Op::Lfsu, "lfsu", 49, 0, 0, 0, 0},
    {Op::Lfsx, "lfsx", 31, 535, 10, 0, k0},
    {Op::Lfsux, "lfsux", 31, 567, 10, 0, k0},
    {Op::Lfd, "lfd", 50, 0, 0, 0, 0},
    {Op::Lfdu, "lfdu", 51, 0, 0, 0, 0},
    {Op::Lfdx, "lfdx", 31, 599, 10, 0, k0},
    {Op::Lfdux, "lfdux", 31, 631, 10, 0, k0},
    {Op::Stfs, "stfs", 52, 0, 0, 0, 0},
    {Op::Stfsu, "stfsu", 53, 0, 0, 0, 0},
    {Op::Stfsx, "stfsx", 31, 663, 10, 0, k0},
    {Op::Stfsux, "stfsux", 31, 695, 10, 0, k0},
    {Op::Stfd, "stfd", 54, 0, 0, 0, 0},
    {Op::Stfdu, "stfdu", 55, 0, 0, 0, 0},
    {Op::Stfdx, "stfdx", 31, 727, 10, 0, k0},
    {Op::Stfdux, "stfdux", 31, 759, 10, 0, k0},
    {Op::Stfiwx, "stfiwx", 31, 983, 10, 0, k0},

    {Op::PsAdd, "ps_add", 4, 21, 5, R, kC},
    {Op::PsSub, "ps_sub", 4, 20, 5, R, kC},
    {Op::PsMul, "ps_mul", 4, 25, 5, R, kB},
    {Op::PsDiv, "ps_div", 4, 18, 5, R, kC},
    {Op::PsMadd, "ps_madd", 4, 29, 5, R, 0},
    {Op::PsMsub, "ps_msub", 4, 28, 5, R, 0},
    {Op::PsNmadd, "ps_nmadd", 4, 31, 5, R, 0},
    {Op::PsNmsub, "ps_nmsub", 4, 30, 5, R, 0},
    {Op::PsMuls0, "ps_muls0", 4, 12, 5, R, kB},
    {Op::PsMuls1, "ps_muls1", 4, 13, 5, R, kB},
    {Op::PsMadds0, "ps_madds0", 4, 14, 5, R, 0},
    {Op::PsMadds1, "ps_madds1", 4, 15, 5, R, 0},
    {Op::PsSum0, "ps_sum0", 4, 10, 5, R, 0},
    {Op::PsSum1, "ps_sum1", 4, 11, 5, R, 0},
    {Op::PsRes, "ps_res", 4, 24, 5, R, kA | kC},
    {Op::PsRsqrte, "ps_rsqrte", 4, 26, 5, R, kA | kC},
    {Op::PsSel, "ps_sel", 4, 23, 5, R, 0},
    {Op::PsMr, "ps_mr", 4, 72, 10, R, kA},
    {Op::PsNeg, "ps_neg", 4, 40, 10, R, kA},
    {Op::PsAbs, "ps_abs", 4, 264, 10, R, kA},
    {Op::PsNabs, "ps_nabs", 4, 136, 10, R, kA},
    {Op::PsMerge00, "ps_merge00", 4, 528, 10, R, 0},
    {Op::PsMerge01, "ps_merge01", 4, 560, 10, R, 0},
    {Op::PsMerge10, "ps_merge10", 4, 592, 10, R, 0},
    {Op::PsMerge11, "ps_merge11", 4, 624, 10, R, 0},
    {Op::PsCmpu0, "ps_cmpu0", 4, 0, 10, 0, kCmpBits | k0},
    {Op::PsCmpo0, "ps_cmpo0", 4, 32, 10, 0, kCmpBits | k0},
    {Op::PsCmpu1, "ps_cmpu1", 4, 64, 10, 0, kCmpBits | k0},
    {Op::PsCmpo1, "ps_cmpo1", 4, 96, 10, 0, kCmpBits | k0},
    {Op::PsqL, "psq_l", 56, 0, 0, 0, 0},
    {Op::PsqLu, "psq_lu", 57, 0, 0, 0, 0},
    {Op::PsqSt, "psq_st", 60, 0, 0, 0, 0},
    {Op::PsqStu, "psq_stu", 61, 0, 0, 0, 0},
    {Op::PsqLx, "psq_lx", 4, 6, 6, 0, k0},
    {Op::PsqLux, "psq_lux", 4, 38, 6, 0, k0},
    {Op::PsqStx, "psq_stx", 4, 7, 6, 0, k0},
    {Op::PsqStux, "psq_stux", 4, 39, 6, 0, k0},
};

// Catches a row that is missing or has no Op of its own. Two swapped rows would pass here;
// rowsInOrder finds those.
static_assert(sizeof kOps / sizeof kOps[0] == size_t(Op::Count), "one row per instruction");

namespace {

// Numbers the primary opcodes that need an extended opcode to tell their instructions apart; -1
// marks the others, which name one instruction or none. decode keeps just the low three bits of an
// entry as the table number, so a group number must stay within 0 to 7.
constexpr int groupOf(u32 primary)
{
    switch (primary) {
    case 4: return 0;
    case 19: return 1;
    case 31: return 2;
    case 59: return 3;
    case 63: return 4;
    default: return -1;
    }
}

// Marks the group primaries first, then places the rows in one pass. If the patterns of two rows
// overlapped, the later row would silently take the slot, so check a new row against its
// neighbours in the same group.
constexpr DecodeTables buildTables()
{
    // The zero fill matters: 0 is Op::Illegal, so a slot that no row claims decodes as an illegal
    // instruction.
    DecodeTables t{};
    // Primary 31, for example, gets 0x8002: decode sees the top bit, reads table 2 and returns
    // what it finds there. Op values are far below 0x8000, so a marker can't be mistaken for an
    // instruction.
    for (u32 p = 0; p < 64; ++p)
        if (groupOf(p) >= 0)
            t.primary[p] = u16(0x8000 | groupOf(p));
    for (const OpInfo& o : kOps) {
        if (o.op == Op::Illegal)
            continue;
        // A row with an extended opcode needs a primary listed in groupOf. With -1 the index below
        // would be out of bounds, which stops the build because this runs as a constant
        // expression.
        const int g = groupOf(o.primary);
        if (o.xoBits == 0) {
            t.primary[o.primary] = u16(o.op);
            continue;
        }
        u16* ext = t.extended[g];
        switch (o.xoBits) {
        case 5:
        case 6:
            // The high bits of the field are operand bits here, so the instruction must be found
            // under each value they can take. fmadd, with xo 29 and 5 bits, fills the 32 slots 29,
            // 61, 93 and so on to 1021; psq_lx, with xo 6 and 6 bits, fills the 16 slots 6, 70 and
            // so on to 966.
            for (u32 x = 0; x < 1024; ++x)
                if ((x & ((1u << o.xoBits) - 1)) == o.xo)
                    ext[x] = u16(o.op);
            break;
        case 9:
            // The overflow-enable bit is bit 10 of the word and so bit 9 of the extended field.
            // add is entered at 266 and at 778 (266 + 512), and both forms decode to the same Op;
            // whoever needs the difference has to test the bit in the word.
            ext[o.xo] = ext[o.xo | 0x200] = u16(o.op);
            break;
        default: ext[o.xo] = u16(o.op); break;
        }
    }
    return t;
}

// Compares each row's op with its position. The size check above has to hold too, as the loop runs
// up to Op::Count and not to the end of the array.
constexpr bool rowsInOrder()
{
    for (size_t i = 0; i < size_t(Op::Count); ++i)
        if (size_t(kOps[i].op) != i)
            return false;
    return true;
}

}  // namespace

// Being constexpr, the tables are finished before any code runs, so decode may be called from
// static initializers. The linkage comes from the extern declaration in the header, as for kOps.
constexpr DecodeTables g_decode = buildTables();
static_assert(rowsInOrder(), "kOps rows follow the Op enumeration");

// Indexes without a range check. Values from decode always fit, since the tables hold nothing but
// row numbers and group markers; Op::Count would read past the end.
const OpInfo& info(Op op) { return kOps[size_t(op)]; }

// Decodes the word and appends the suffixes its row allows, in the fixed order o, l, a, dot.
// 0x7C632615 has the extended field 778, which gives add; its bits 10 and 0 are set, so the result
// is "addo.". An illegal word has an empty name and no flags and stays empty.
std::string mnemonic(u32 insn)
{
    const OpInfo& o = info(decode(insn));
    std::string name = o.name;
    // The flag is tested along with the bit because the same position means something else in
    // other instructions: in addi, bit 10 is part of the immediate.
    if ((o.flags & kFlagOe) && (insn & kOeBit))
        name += 'o';
    if ((o.flags & kFlagLink) && (insn & 1))
        name += 'l';
    if ((o.flags & kFlagAbs) && (insn & 2))
        name += 'a';
    if ((o.flags & kFlagRc) && (insn & 1))
        name += '.';
    return name;
}

}  // namespace rt::ppc
