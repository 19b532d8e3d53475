// Decoding of Gekko instruction words: every instruction the interpreter
// executes, found by its primary and extended opcode through two table loads.
#pragma once

#include <string>

#include "runtime/types.h"

namespace rt::ppc {

enum class Op : u16 {
    Illegal,
    // branches and system
    B, Bc, Bclr, Bcctr, Sc, Tw, Twi, Rfi, Isync,
    Mcrf, Crand, Crandc, Creqv, Crnand, Crnor, Cror, Crorc, Crxor,
    // integer immediate
    Addi, Addis, Addic, AddicRc, Subfic, Mulli, Cmpi, Cmpli,
    Ori, Oris, Xori, Xoris, AndiRc, AndisRc,
    Rlwimi, Rlwinm, Rlwnm,
    // integer register
    Cmp, Cmpl,
    Add, Addc, Adde, Addme, Addze, Subf, Subfc, Subfe, Subfme, Subfze, Neg,
    Mullw, Mulhw, Mulhwu, Divw, Divwu,
    And, Andc, Or, Orc, Nor, Nand, Xor, Eqv, Extsb, Extsh, Cntlzw,
    Slw, Srw, Sraw, Srawi,
    // condition and special registers
    Mfcr, Mtcrf, Mcrxr, Mfmsr, Mtmsr, Mfspr, Mtspr, Mftb, Mfsr, Mfsrin, Mtsr, Mtsrin,
    // loads and stores
    Lbz, Lbzu, Lbzx, Lbzux, Lhz, Lhzu, Lhzx, Lhzux, Lha, Lhau, Lhax, Lhaux, Lwz, Lwzu, Lwzx, Lwzux,
    Stb, Stbu, Stbx, Stbux, Sth, Sthu, Sthx, Sthux, Stw, Stwu, Stwx, Stwux,
    Lhbrx, Lwbrx, Sthbrx, Stwbrx, Lmw, Stmw, Lswi, Lswx, Stswi, Stswx, Lwarx, StwcxRc,
    Dcbz, Dcbi, Icbi, DcbzL, Dcbst, Dcbf, Dcbt, Dcbtst, Sync, Eieio, Tlbsync, Tlbie,
    // floating point
    Fadd, Fsub, Fmul, Fdiv, Fsqrt, Fmadd, Fmsub, Fnmadd, Fnmsub, Fsel, Frsqrte,
    Fadds, Fsubs, Fmuls, Fdivs, Fsqrts, Fmadds, Fmsubs, Fnmadds, Fnmsubs, Fres,
    Fmr, Fneg, Fabs, Fnabs, Frsp, Fctiw, Fctiwz, Fcmpu, Fcmpo,
    Mffs, Mtfsf, Mtfsfi, Mtfsb0, Mtfsb1, Mcrfs,
    Lfs, Lfsu, Lfsx, Lfsux, Lfd, Lfdu, Lfdx, Lfdux,
    Stfs, Stfsu, Stfsx, Stfsux, Stfd, Stfdu, Stfdx, Stfdux, Stfiwx,
    // paired singles
    PsAdd, PsSub, PsMul, PsDiv, PsMadd, PsMsub, PsNmadd, PsNmsub,
    PsMuls0, PsMuls1, PsMadds0, PsMadds1, PsSum0, PsSum1, PsRes, PsRsqrte, PsSel,
    PsMr, PsNeg, PsAbs, PsNabs, PsMerge00, PsMerge01, PsMerge10, PsMerge11,
    PsCmpu0, PsCmpo0, PsCmpu1, PsCmpo1,
    PsqL, PsqLu, PsqSt, PsqStu, PsqLx, PsqLux, PsqStx, PsqStux,
    Count
};

// How the instruction word spells its variants.
enum OpFlags : u16 {
    kFlagRc = 1,      // bit 0 is the record bit
    kFlagOe = 2,      // bit 10 is the overflow-enable bit
    kFlagLink = 4,    // bit 0 is the link bit
    kFlagAbs = 8,     // bit 1 is the absolute-address bit
    kFlagBit0 = 16,   // bit 0 is part of the opcode and set
};

struct OpInfo {
    Op op;
    const char* name;
    u8 primary;
    u16 xo;
    u8 xoBits;     // 0 (primary only), 5 or 6 (low bits of the extended field), 9 (with OE) or 10
    u16 flags;
    u32 reserved;  // bits the architecture reserves: the Gekko ignores them, and so do we
};

extern const OpInfo kOps[];

struct DecodeTables {
    u16 primary[64];  // an Op, or 0x8000 | the extended table of a group
    u16 extended[8][1024];  // five used; decode indexes by the low bits of any entry
};
extern const DecodeTables g_decode;

// Both loads always happen and a conditional move picks the result, which
// keeps a hard-to-predict branch out of the interpreter's dispatch.
inline Op decode(u32 insn)
{
    const u16 e = g_decode.primary[insn >> 26];
    const u16 x = g_decode.extended[e & 7][(insn >> 1) & 0x3FF];
    return Op((e & 0x8000) ? x : e);
}

const OpInfo& info(Op op);

// The mnemonic as a disassembler without extended mnemonics spells it,
// suffixes included ("addo.", "bcla", "ps_madd."); "" for an illegal word.
std::string mnemonic(u32 insn);

}  // namespace rt::ppc
