// Stack frames of recompiled routines, opened and closed as the guest's own
// prologue and epilogue do. Guest memory then holds the back chain and the
// saved return addresses that guest backtraces and the interpreter read, and
// the addresses of locals that a routine passes to its callees are real guest
// stack addresses.
//
// Layout, as the PowerPC EABI has it: the word at the new r1 is the caller's
// r1 (the back chain); the caller's return address goes into the word at the
// caller's r1 + 4; a routine's own locals start at r1 + 8, since r1 + 4 is
// where its callees save their return addresses.
#pragma once

#include "guest/common/access.h"
#include "runtime/ctx.h"

namespace guest {

// Whether the routine saves its return address: every routine that calls
// another does (mflr r0; stw r0, 4(old r1)); a leaf routine that only needs
// room for locals does not.
enum class SavesLr { kYes, kNo };

class Frame {
public:
    // stwu r1, -size(r1), and the return address into the caller's frame.
    Frame(rt::Ctx& ctx, u32 size, SavesLr savesLr = SavesLr::kYes)
        : m_ctx(ctx), m_sp(ctx.gpr[1] - size), m_size(size), m_savesLr(savesLr == SavesLr::kYes)
    {
        st32(m_sp, ctx.gpr[1]);
        if (m_savesLr)
            st32(m_sp + size + 4, ctx.lr);
        ctx.gpr[1] = m_sp;
    }

    // lwz r0, 4(old r1); mtlr r0; addi r1, r1, size. Absolute, so a guest
    // continuation that already closed the frame (a tail jump into the
    // routine's own code) leaves nothing to undo twice.
    ~Frame()
    {
        if (m_savesLr)
            m_ctx.lr = ld32(m_sp + m_size + 4);
        m_ctx.gpr[1] = m_sp + m_size;
    }

    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    // Guest address of the local at r1 + offset.
    u32 at(u32 offset) const { return m_sp + offset; }
    // The caller's r1: its outgoing argument words start at + 8.
    u32 callerSp() const { return m_sp + m_size; }
    // The return address saved by the prologue, for a tail jump that must
    // return where the routine itself returns.
    u32 returnAddress() const { return ld32(m_sp + m_size + 4); }

private:
    rt::Ctx& m_ctx;
    u32 m_sp;
    u32 m_size;
    bool m_savesLr;
};

}  // namespace guest
