// The virtual memory's exception vectors and fault handlers. VMInstallVectors
// patches the processor's DSI and ISI vectors to branch here; a vector keeps
// the faults of the window for the page-fault service and hands every other
// fault to the operating system's vector. The runtime takes a shorter road:
// it saves the interrupted state itself and calls VMDsiHandler directly, and
// it raises no instruction-storage exception, so the vectors and the save
// routines are never entered under it (their rfi would end the program).
#include "guest/boot/boot_data.h"
#include "guest/boot/os_context.h"
#include "guest/common/frame.h"
#include "guest/common/guest.h"
#include "runtime/cpu_ops.h"

namespace {

namespace os = boot::OsContext;

constexpr u32 kDsiChain = 0x80049A9C;
constexpr u32 kDsiChainBranch = 0x80049AA0;
constexpr u32 kDsiSaveContext = 0x80049AA4;
constexpr u32 kIsiChain = 0x80049C44;
constexpr u32 kIsiChainBranch = 0x80049C48;
constexpr u32 kIsiSaveContext = 0x80049C4C;
constexpr u32 kDsiVectorCode = 0x800499B0;
constexpr u32 kIsiVectorCode = 0x80049B58;
constexpr u32 kDsiVectorRfi = 0x80049A80;
constexpr u32 kIsiVectorRfi = 0x80049C28;

constexpr u32 kWindowBase = 0x7E000000;
constexpr u32 kWindowSize = 0x02000000;
constexpr u32 kNoTranslation = 0x40000000;  // DSISR, or SRR1 for an ISI
constexpr u32 kTranslationOn = 0x30;         // MSR IR and DR
constexpr u32 kHandlerFrame = 736;
constexpr u32 kScratchContext = 8;

// The relative `b` from one word to another.
constexpr u32 branch(u32 from, u32 to) { return 0x48000000 | ((to - from) & 0x03FFFFFC); }

// With translation off the vectors address main memory physically; here
// that memory is reached through its cached mapping.
constexpr u32 cached(u32 physical) { return physical | 0x80000000; }

// One instruction word written, pushed out of the data cache and dropped
// from the instruction cache.
void writeCode(rt::Ctx& ctx, u32 at, u32 word, u32 returnAddress)
{
    st32(at, word);
    ctx.gpr[3] = at;
    ctx.gpr[4] = 4;
    ctx.lr = returnAddress;
    rt::f_8001DAAC(ctx);  // OsDCacheStoreRangeNoSync
    rt::icbi(ctx, at);
}

bool inWindow(u32 address) { return address - kWindowBase < kWindowSize; }

// The vectors' first step: r4-r6 and CR parked in SPRG0-SPRG3.
void parkRegisters(rt::Ctx& ctx)
{
    rt::mtspr(ctx, rt::spr::kSprg0, ctx.gpr[4]);
    rt::mtspr(ctx, rt::spr::kSprg0 + 1, ctx.gpr[5]);
    rt::mtspr(ctx, rt::spr::kSprg0 + 2, ctx.gpr[6]);
    rt::mtspr(ctx, rt::spr::kSprg0 + 3, ctx.getcr());
}

void unparkRegisters(rt::Ctx& ctx)
{
    ctx.mtcrf(0xFF, rt::mfspr(ctx, rt::spr::kSprg0 + 3));
    ctx.gpr[4] = rt::mfspr(ctx, rt::spr::kSprg0);
    ctx.gpr[5] = rt::mfspr(ctx, rt::spr::kSprg0 + 1);
    ctx.gpr[6] = rt::mfspr(ctx, rt::spr::kSprg0 + 2);
}

// The fault is the virtual memory's: the registers the save routine does
// not take are stored into the current context, and rfi continues in the
// save routine with translation on and r3 = that context.
[[noreturn]] void enterSaveRoutine(rt::Ctx& ctx, u32 saveRoutine, u32 rfiAt)
{
    unparkRegisters(ctx);
    const u32 physical = ld32(boot::kCurrentContextPhysical);
    const u32 record = cached(physical);
    st32(record + os::kGprs + 4 * 3, ctx.gpr[3]);
    st32(record + os::kGprs + 4 * 4, ctx.gpr[4]);
    st32(record + os::kGprs + 4 * 5, ctx.gpr[5]);
    st16(record + os::kState, ld16(record + os::kState) | os::kSavedByException);
    st32(record + os::kCr, ctx.getcr());
    st32(record + os::kLr, ctx.lr);
    st32(record + os::kCtr, ctx.ctr);
    st32(record + os::kXer, ctx.getxer());
    st32(record + os::kSrr0, rt::mfspr(ctx, rt::spr::kSrr0));
    st32(record + os::kSrr1, rt::mfspr(ctx, rt::spr::kSrr1));
    rt::mtspr(ctx, rt::spr::kSrr1, ctx.msr | kTranslationOn);
    rt::mtspr(ctx, rt::spr::kSrr0, saveRoutine);
    ctx.gpr[3] = ld32(boot::kCurrentContext);
    ctx.gpr[4] = physical;
    ctx.gpr[5] = saveRoutine;
    ctx.gpr[6] = rt::mfspr(ctx, rt::spr::kSprg0 + 2);
    rt::rfi(ctx, rfiAt);
}

// The registers the vector left live, into the context at r3.
void saveRemainingRegisters(rt::Ctx& ctx)
{
    const u32 record = ctx.gpr[3];
    for (u32 r = 0; r < 3; ++r)
        st32(record + os::kGprs + 4 * r, ctx.gpr[r]);
    for (u32 r = 6; r < 32; ++r)
        st32(record + os::kGprs + 4 * r, ctx.gpr[r]);
    for (u32 q = 1; q < 8; ++q)
        st32(record + os::kGqr1 + 4 * (q - 1), ctx.gqr[q]);
}

void setCurrentContext(rt::Ctx& ctx, u32 context, u32 returnAddress)
{
    ctx.gpr[3] = context;
    ctx.lr = returnAddress;
    rt::f_8001E2AC(ctx);  // OSSetCurrentContext
}

// VMIsiHandler(context), the code at 0x800059C8 that VMIsiSaveContext
// branches back to: the service runs on a clean context of its own for the
// instruction whose fetch failed, then the interrupted context resumes.
void isiHandler(rt::Ctx& ctx)
{
    guest::Frame frame(ctx, kHandlerFrame);
    const u32 context = ctx.gpr[3];
    const u32 scratch = frame.at(kScratchContext);
    ctx.gpr[3] = scratch;
    ctx.lr = 0x800059E4;
    rt::f_8001E4A4(ctx);  // OSClearContext
    setCurrentContext(ctx, scratch, 0x800059EC);
    ctx.gpr[3] = ld32(context + os::kSrr0);
    ctx.lr = 0x800059F4;
    rt::f_80005708(ctx);  // VMPageFaultService
    setCurrentContext(ctx, context, 0x800059FC);
    ctx.gpr[3] = context;
    ctx.lr = 0x80005A04;
    rt::f_8001E394(ctx);  // OSLoadContext
}

}  // namespace

// VMInstallVectors: each vector's first word moves to the first word of its
// chain, followed by a branch back to the vector's second word, and the
// vector branches to the virtual memory's code instead.
void rt::f_80049834(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_80049834] && rt::fnEntry(ctx, 0x80049834, idx::f_80049834))
        return;
    guest::Frame frame(ctx, 0x18);
    const u32 dsiWord = ld32(boot::kDsiVector);
    writeCode(ctx, boot::kDsiVector, branch(boot::kDsiVector, kDsiVectorCode), 0x80049868);
    writeCode(ctx, kDsiChain, dsiWord, 0x80049890);
    writeCode(ctx, kDsiChainBranch, branch(kDsiChainBranch, boot::kDsiVector + 4), 0x800498BC);
    const u32 isiWord = ld32(boot::kIsiVector);
    writeCode(ctx, boot::kIsiVector, branch(boot::kIsiVector, kIsiVectorCode), 0x800498F4);
    writeCode(ctx, kIsiChain, isiWord, 0x8004991C);
    writeCode(ctx, kIsiChainBranch, branch(kIsiChainBranch, boot::kIsiVector + 4), 0x80049948);
}

// VMDsiVector: a load or store in the window that found no translation is
// the virtual memory's; protection faults and faults elsewhere are not.
void rt::f_800499B0(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_800499B0] && rt::fnEntry(ctx, 0x800499B0, idx::f_800499B0))
        return;
    parkRegisters(ctx);
    const bool ours = inWindow(rt::mfspr(ctx, rt::spr::kDar)) && (rt::mfspr(ctx, rt::spr::kDsisr) & kNoTranslation);
    if (ours)
        enterSaveRoutine(ctx, kDsiSaveContext, kDsiVectorRfi);
    unparkRegisters(ctx);
    rt::f_80049A9C(ctx);  // VMDsiChain
}

// VMDsiChain: the operating system's displaced first word once the vectors
// are installed. The boot program's own word here does not branch.
void rt::f_80049A9C(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_80049A9C] && rt::fnEntry(ctx, 0x80049A9C, idx::f_80049A9C))
        return;
    rt::f_80049AA0(ctx);  // VMDsiChainBranch
}

// VMDsiChainBranch: the branch back into the operating system's vector once
// installed; before, a word that continues into VMDsiSaveContext.
void rt::f_80049AA0(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_80049AA0] && rt::fnEntry(ctx, 0x80049AA0, idx::f_80049AA0))
        return;
    rt::f_80049AA4(ctx);  // VMDsiSaveContext
}

// VMDsiSaveContext(context): the rest of the registers, then the handler
// with the faulting address.
void rt::f_80049AA4(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_80049AA4] && rt::fnEntry(ctx, 0x80049AA4, idx::f_80049AA4))
        return;
    saveRemainingRegisters(ctx);
    ctx.gpr[4] = rt::mfspr(ctx, rt::spr::kDar);
    rt::f_80049AF4(ctx);  // VMDsiHandler
}

// VMDsiHandler(context, faulting address): the service runs on a clean
// context of its own, so the interrupted one keeps the registers the fault
// saved; loading it again repeats the access. Never returns.
void rt::f_80049AF4(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_80049AF4] && rt::fnEntry(ctx, 0x80049AF4, idx::f_80049AF4))
        return;
    guest::Frame frame(ctx, kHandlerFrame);
    const u32 context = ctx.gpr[3];
    const u32 address = ctx.gpr[4];
    const u32 scratch = frame.at(kScratchContext);
    ctx.gpr[3] = scratch;
    ctx.lr = 0x80049B18;
    rt::f_8001E4A4(ctx);  // OSClearContext
    setCurrentContext(ctx, scratch, 0x80049B20);
    ctx.gpr[3] = address;
    ctx.lr = 0x80049B30;
    rt::dispatch(ctx, ld32(boot::kVmPagerFn));
    setCurrentContext(ctx, context, 0x80049B38);
    ctx.gpr[3] = context;
    ctx.lr = 0x80049B40;
    rt::f_8001E394(ctx);  // OSLoadContext
}

// VMIsiVector: an instruction fetch in the window that found no translation
// is the virtual memory's.
void rt::f_80049B58(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_80049B58] && rt::fnEntry(ctx, 0x80049B58, idx::f_80049B58))
        return;
    parkRegisters(ctx);
    const bool ours = inWindow(rt::mfspr(ctx, rt::spr::kSrr0)) && (rt::mfspr(ctx, rt::spr::kSrr1) & kNoTranslation);
    if (ours)
        enterSaveRoutine(ctx, kIsiSaveContext, kIsiVectorRfi);
    unparkRegisters(ctx);
    rt::f_80049C44(ctx);  // VMIsiChain
}

// VMIsiChain: as VMDsiChain, for the ISI vector.
void rt::f_80049C44(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_80049C44] && rt::fnEntry(ctx, 0x80049C44, idx::f_80049C44))
        return;
    rt::f_80049C48(ctx);  // VMIsiChainBranch
}

// VMIsiChainBranch: as VMDsiChainBranch, into VMIsiSaveContext.
void rt::f_80049C48(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_80049C48] && rt::fnEntry(ctx, 0x80049C48, idx::f_80049C48))
        return;
    rt::f_80049C4C(ctx);  // VMIsiSaveContext
}

// VMIsiSaveContext(context): the rest of the registers, then VMIsiHandler.
void rt::f_80049C4C(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_80049C4C] && rt::fnEntry(ctx, 0x80049C4C, idx::f_80049C4C))
        return;
    saveRemainingRegisters(ctx);
    isiHandler(ctx);
}
