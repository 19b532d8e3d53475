// The guest address space: reservation, MEM1 views, forgiven faults, the
// host layout record and the "MEM1" save-state chunk.
#include "runtime/mem.h"

#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>
#include <xxhash.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/log.h"
#include "runtime/state.h"
#include "runtime/threads.h"
#include "runtime/watch.h"

// Reserves 4 GiB of host address space, so that a guest address becomes a host pointer by adding
// g_base, and opens only the regions that exist. MEM1 is one memory file mapped at two guest
// addresses, so a write through one view shows in the other. Touching a closed page raises a
// signal that onSegv sorts into forgiven, guest, host-thread and foreign faults. memInit has to
// run first, on the guest's thread, because it sets the base, records that thread and installs the
// handler.
extern "C" char __executable_start;

namespace rt {

u8* g_base = nullptr;

namespace {

constexpr u64 kGuestSpace = 1ull << 32;

int s_mem1 = -1;
u8* s_stacks = nullptr;
pthread_t s_guestThread;
bool s_haveGuestThread = false;
// Atomic because any thread can fault; it limits the log to the first eight blocks opened.
std::atomic<int> s_forgiven{0};

bool inForgivenRange(u32 offset)
{
    // The ranges begin right after the 32 MiB of MEM1 in each of its two views.
    return (offset >= 0x82000000u && offset <= 0x8FFFFFFFu) || (offset >= 0xC2000000u && offset <= 0xC7FFFFFFu);
}

bool isWriteFault(void* uc)
{
    const auto* u = static_cast<const ucontext_t*>(uc);
    // Bit 1 of the x86 page-fault error code is set when the access was a write.
    return (u->uc_mcontext.gregs[REG_ERR] & 2) != 0;
}

[[noreturn]] void guestFault(u32 addr, bool write, void* uc)
{
    Ctx& ctx = *curCtx();
    faultDump(ctx);
    if (std::getenv("QX_FAULT_DUMP"))
        printHostStack(stderr, 0);
    char regs[640];
    size_t n = 0;
    for (int i = 0; i < 32 && n < 600; ++i) {
        const char* sep = i % 8 == 0 ? "\n  " : " ";
        n += size_t(std::snprintf(regs + n, sizeof regs - n, "%sr%d=%08X", sep, i, ctx.gpr[i]));
    }
    if (n < 600)
        std::snprintf(regs + n, sizeof regs - n, "\n  lr=%08X ctr=%08X", ctx.lr, ctx.ctr);
    regs[600] = 0;
    (void)uc;
    fatal("guest %s of unmapped address %08X (current fn %s)%s", write ? "write" : "read", addr,
          describeAddr(ctx.curFn).c_str(), regs);
}

void onSegv(int sig, siginfo_t* info, void* uc)
{
    const auto host = reinterpret_cast<uintptr_t>(info->si_addr);
    const auto base = reinterpret_cast<uintptr_t>(g_base);
    // Also taken before memInit has set the base. hostCrash does not return, so the offset below
    // always fits 32 bits.
    if (!g_base || host < base || host - base >= kGuestSpace) {
        hostCrash(sig, info, uc);  // not guest memory
    }
    const u32 offset = u32(host - base);
    const bool write = isWriteFault(uc);
    if (inForgivenRange(offset)) {
        // Opens the whole 64 KiB block around the address: 0x82012345 gives 0x82010000. Returning
        // from the handler repeats the instruction, which now finds zeroed memory, and later
        // accesses to the block cost no fault.
        const u32 block = offset & ~0xFFFFu;
        if (mprotect(g_base + block, 0x10000, PROT_READ | PROT_WRITE) == 0) {
            if (s_forgiven.fetch_add(1) < 8) {
                const bool guest = s_haveGuestThread && pthread_equal(pthread_self(), s_guestThread);
                const std::string in = guest ? describeAddr(curCtx()->curFn) : std::string();
                // The interrupted thread may hold the log mutex, so the line is written without
                // it.
                logfNoLock("mem", "%s %08X, past the end of MEM1 (as on hardware: zeros, no fault)%s%s",
                           write ? "write to" : "read of", offset, guest ? " in " : " by a host thread", in.c_str());
            }
            return;
        }
    }
    // Only on the guest's thread do the current context's registers describe the fault; another
    // thread gets a host stack instead.
    if (s_haveGuestThread && pthread_equal(pthread_self(), s_guestThread))
        guestFault(offset, write, uc);
    logfNoLock("fault", "host thread %ld %s guest address %08X at %p", hostThreadId(), write ? "wrote" : "read",
               offset, reinterpret_cast<void*>(static_cast<const ucontext_t*>(uc)->uc_mcontext.gregs[REG_RIP]));
    printHostStack(stderr, 0);
    fatal("host %s of unmapped guest address %08X (not the guest's thread)", write ? "write" : "read", offset);
}

u8* mapShared(u8* at)
{
    // MAP_FIXED replaces whatever is mapped at that address, so at must lie inside the range
    // reserved before.
    void* p = mmap(at, kMem1Size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, s_mem1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<u8*>(p);
}

int hashCodeSegments(dl_phdr_info* info, size_t, void* out)
{
    u64 hash = 0;
    u64 seed = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD || !(ph.p_flags & PF_X))
            continue;
        const void* at = reinterpret_cast<const void*>(info->dlpi_addr + ph.p_vaddr);
        // A new seed per segment makes the order count; with plain XOR two equal segments would
        // cancel out.
        hash ^= XXH3_64bits_withSeed(at, ph.p_memsz, seed++);
    }
    *static_cast<u64*>(out) = hash;
    return 1;  // the program itself is reported first; stop there
}

}  // namespace

void* reserve(u64 addr, u64 len)
{
    const int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
    void* p = mmap(reinterpret_cast<void*>(addr), len, PROT_NONE, flags | MAP_FIXED_NOREPLACE, -1, 0);
    // Kernels that do not know MAP_FIXED_NOREPLACE treat the address as a hint and may return
    // another one. That mapping is dropped, and the second mmap takes any free place.
    if (p != MAP_FAILED && p != reinterpret_cast<void*>(addr)) {
        munmap(p, len);
        p = MAP_FAILED;
    }
    if (p == MAP_FAILED)
        p = mmap(nullptr, len, PROT_NONE, flags, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

bool memInit()
{
    if (g_base)
        return true;
    s_mem1 = memfd_create("vtr_quell_mem1", MFD_CLOEXEC);
    if (s_mem1 < 0 || ftruncate(s_mem1, kMem1Size) != 0)
        return false;
    u8* base = static_cast<u8*>(reserve(kPreferredGuestBase, kGuestSpace));
    if (!base)
        return false;
    if (!mapShared(base + 0x80000000u) || !mapShared(base + 0xC0000000u))
        return false;
    // These two regions are private pages of the reservation, not part of the memory file, so they
    // have no second view.
    if (mprotect(base + kLockedCacheBase, kLockedCacheSize, PROT_READ | PROT_WRITE) != 0 ||
        mprotect(base + kScratchBase, kScratchSize, PROT_READ | PROT_WRITE) != 0)
        return false;
    g_base = base;
    s_stacks = static_cast<u8*>(reserve(kPreferredStackBase, kFiberStackRegion));
    if (!s_stacks)
        return false;
    if (reinterpret_cast<u64>(g_base) != kPreferredGuestBase || reinterpret_cast<u64>(s_stacks) != kPreferredStackBase)
        logf("mem", "guest memory at %p, stacks at %p (not the fixed addresses: save states of other sessions will not load)",
             static_cast<void*>(g_base), static_cast<void*>(s_stacks));
    s_guestThread = pthread_self();
    s_haveGuestThread = true;

    struct sigaction sa {};
    sa.sa_sigaction = onSegv;
    // SA_NODEFER lets a fault inside the handler, such as one during the stack print, enter it
    // again instead of killing the process without a report.
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGSEGV, &sa, nullptr);
    sigaction(SIGBUS, &sa, nullptr);
    return true;
}

bool memReady() { return g_base != nullptr; }

u8* fiberStackRegion() { return s_stacks; }

bool onGuestThread() { return s_haveGuestThread && pthread_equal(pthread_self(), s_guestThread); }

u8* physPtr(u32 addr, u32 len)
{
    // Dropping the top two bits maps 0x80001000 and 0xC0001000 both to 0x1000. The length is
    // compared with the space left, because addr + len could overflow.
    addr &= 0x3FFFFFFF;
    if (addr > 0x1FFFFFFu || len > kMem1Size - addr)
        return nullptr;
    return g_base + 0x80000000u + addr;
}

u32 peekGuest32(u32 addr)
{
    if (!g_base)
        return 0;
    if (addr >= kVmBase && addr < kVmBase + kVmSize) {
        u32 v = 0;
        // Read byte by byte, since the four bytes may span two 4 KiB pages that are not neighbours
        // in host memory. A page that is not present reads as zero.
        for (u32 i = 0; i < 4; ++i) {
            const u32 a = addr + i;
            const u8* page = a < kVmBase + kVmSize ? g_vmRead[(a - kVmBase) >> 12] : nullptr;
            v = v << 8 | (page ? page[a & 0xFFF] : 0);
        }
        return v;
    }
    // The upper bounds end in FC, the last address where four bytes still fit. Other addresses
    // give 0 instead of a fault.
    const bool mem1 = (addr >= 0x80000000u && addr <= 0x81FFFFFCu) || (addr >= 0xC0000000u && addr <= 0xC1FFFFFCu);
    return mem1 ? access::loadBE<4>(g_base + addr) : 0;
}

HostLayout hostLayout()
{
    // Computed on the first call and kept, as hashing the whole code is slow.
    static const u64 s_codeHash = [] {
        u64 hash = 0;
        dl_iterate_phdr(hashCodeSegments, &hash);
        return hash;
    }();
    return {reinterpret_cast<u64>(&__executable_start), s_codeHash, reinterpret_cast<u64>(g_base),
            reinterpret_cast<u64>(s_stacks)};
}

long hostThreadId() { return long(syscall(SYS_gettid)); }

void memSaveState(state::Writer& w)
{
    w.tag("MEM1");
    w.put(g_base + 0x80000000u, kMem1Size);
    w.put(g_base + kLockedCacheBase, kLockedCacheUsed);
    w.put(g_base + kScratchBase, kScratchSize);
}

void memLoadState(state::Reader& r)
{
    r.tag("MEM1");
    // The order and sizes must match memSaveState, because the chunk holds the regions one after
    // another.
    r.get(g_base + 0x80000000u, kMem1Size);
    r.get(g_base + kLockedCacheBase, kLockedCacheUsed);
    r.get(g_base + kScratchBase, kScratchSize);
}

}  // namespace rt
