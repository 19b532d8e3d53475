// The guest test fixture.
#include "tests/support/guest_fixture.h"

#include <bit>
#include <cstring>

#include "runtime/mem.h"
#include "runtime/threads.h"
#include "runtime/vm.h"
#include "runtime/watch.h"

namespace {
// Puts the runtime's global memory, entry overrides, store observer and register context into a
// known state when a fixture is built, then lets a test fill and inspect them by guest address.
// The override and observer hooks are static functions, so they reach the fixture through
// s_current, which holds one live fixture at a time. A test installs its fakes and starts
// recordStores first, runs guest code through call, and then looks at the recorded calls, ctx and
// the stores.
GuestFixture* s_current = nullptr;
}

GuestFixture::GuestFixture() : ctx(*rt::curCtx())
{
    // Runs once per process; later fixtures reuse the reserved memory and the table and only clear
    // what they hold.
    static const bool s_ready = [] {
        if (!rt::memInit())
            return false;
        rt::tableInit();
        return true;
    }();
    if (!s_ready)
        ADD_FAILURE() << "could not reserve the guest address space";
    std::memset(rt::g_base + 0x80000000u, 0, rt::kMem1Size);
    std::memset(rt::g_base + rt::kLockedCacheBase, 0, rt::kLockedCacheSize);
    std::memset(rt::g_base + rt::kScratchBase, 0, rt::kScratchSize);
    rt::vmClearPages();
    rt::clearEntryOverrides();
    rt::setStoreObserver(nullptr);

    std::memset(&ctx, 0, sizeof ctx);
    ctx.gpr[1] = kStackTop;
    ctx.gpr[2] = 0x80200000;
    ctx.gpr[13] = 0x80300000;
    // A different value in each register lets call() notice swapped registers as well as lost
    // ones: r14 holds 0xD30E0E0E, f14 the pair 1014.0 and -1014.0.
    for (int i = 14; i < 32; ++i) {
        ctx.gpr[i] = 0xC5000000u + u32(i) * 0x01010101u;
        ctx.ps0[i] = 1000.0 + i;
        ctx.ps1[i] = -1000.0 - i;
    }
    ctx.cr[2] = 0x2;
    ctx.cr[3] = 0x4;
    ctx.cr[4] = 0x8;
    ctx.lr = kReturnAddress;
    s_current = this;
}

GuestFixture::~GuestFixture()
{
    rt::clearEntryOverrides();
    rt::setStoreObserver(nullptr);
    // Has to happen before the members are destroyed: the window tables hold raw pointers to the
    // blocks that m_pages then frees.
    rt::vmClearPages();
    s_current = nullptr;
}

u32 GuestFixture::alloc(u32 size, u32 align)
{
    // The mask needs align to be a power of two: 0x80400005 with align 8 becomes 0x80400008.
    // Blocks are never given back.
    m_heap = (m_heap + align - 1) & ~(align - 1);
    const u32 at = m_heap;
    m_heap += size;
    if (m_heap > kHeapEnd)
        ADD_FAILURE() << "guest fixture heap exhausted";
    return at;
}

void GuestFixture::w8(u32 a, u32 v) { rt::wr8(a, v); }
void GuestFixture::w16(u32 a, u32 v) { rt::wr16(a, v); }
void GuestFixture::w32(u32 a, u32 v) { rt::wr32(a, v); }
// Floats travel as bit patterns, so 1.0f is stored as the word 0x3F800000.
void GuestFixture::wf(u32 a, float v) { rt::wr32(a, std::bit_cast<u32>(v)); }
void GuestFixture::wd(u32 a, double v) { rt::wr64(a, std::bit_cast<u64>(v)); }
u32 GuestFixture::r8(u32 a) const { return rt::rd8(a); }
u32 GuestFixture::r16(u32 a) const { return rt::rd16(a); }
u32 GuestFixture::r32(u32 a) const { return rt::rd32(a); }
float GuestFixture::rf(u32 a) const { return std::bit_cast<float>(rt::rd32(a)); }
double GuestFixture::rd(u32 a) const { return std::bit_cast<double>(rt::rd64(a)); }

void GuestFixture::write(u32 a, const void* bytes, size_t n)
{
    const u8* p = static_cast<const u8*>(bytes);
    for (size_t i = 0; i < n; ++i)
        rt::wr8(a + u32(i), p[i]);
}

void GuestFixture::writeString(u32 a, const char* text) { write(a, text, std::strlen(text) + 1); }

std::vector<u8> GuestFixture::read(u32 a, size_t n) const
{
    std::vector<u8> out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = u8(rt::rd8(a + u32(i)));
    return out;
}

void GuestFixture::backWindow(u32 addr, u32 len)
{
    for (u32 page = addr & ~0xFFFu; page < addr + len; page += 0x1000) {
        const u32 index = (page - rt::kVmBase) >> 12;
        // An address below the window wraps to a huge unsigned index, so one comparison covers
        // both ends.
        if (index >= rt::kVmPages) {
            ADD_FAILURE() << std::hex << page << " is outside the virtual-memory window";
            return;
        }
        // A page backed earlier keeps its block and contents, so ranges may overlap.
        if (rt::g_vmRead[index])
            continue;
        m_pages.push_back(std::make_unique<u8[]>(0x1000));
        std::memset(m_pages.back().get(), 0, 0x1000);
        rt::g_vmRead[index] = rt::g_vmWrite[index] = m_pages.back().get();
    }
}

GuestFixture::Fake& GuestFixture::fake(u32 addr, std::function<void(rt::Ctx&)> body)
{
    for (auto& f : m_fakes)
        if (f->addr == addr) {
            // Faking an address again swaps the body but keeps the calls recorded so far.
            f->body = std::move(body);
            return *f;
        }
    // Held by pointer, so references returned earlier stay valid when the vector grows.
    m_fakes.push_back(std::make_unique<Fake>());
    m_fakes.back()->addr = addr;
    m_fakes.back()->body = std::move(body);
    rt::setEntryOverride(addr, onOverride);
    return *m_fakes.back();
}

void GuestFixture::onOverride(rt::Ctx& ctx, u32 addr)
{
    for (auto& f : s_current->m_fakes) {
        if (f->addr != addr)
            continue;
        Call c{};
        for (int i = 0; i < 8; ++i) {
            c.r[size_t(i)] = ctx.gpr[3 + i];
            c.f[size_t(i)] = ctx.ps0[1 + i];
        }
        c.lr = ctx.lr;
        // Recorded before the body runs, because the body may overwrite r3 or leave without
        // returning.
        f->calls.push_back(c);
        if (f->body)
            f->body(ctx);
        return;
    }
}

void GuestFixture::call(rt::GuestFn fn, std::initializer_list<u32> args, std::initializer_list<double> fargs)
{
    int r = 3;
    for (u32 a : args)
        ctx.gpr[r++] = a;
    int f = 1;
    for (double a : fargs)
        ctx.ps0[f++] = a;
    const rt::Ctx before = ctx;
    fn(ctx);
    for (int i : {1, 2})
        EXPECT_EQ(ctx.gpr[i], before.gpr[i]) << "r" << i << " not preserved";
    for (int i = 13; i < 32; ++i)
        EXPECT_EQ(ctx.gpr[i], before.gpr[i]) << "r" << i << " not preserved";
    for (int i = 14; i < 32; ++i) {
        // Compared as bits, so an unchanged NaN passes and 0.0 turned into -0.0 fails.
        EXPECT_EQ(std::bit_cast<u64>(ctx.ps0[i]), std::bit_cast<u64>(before.ps0[i])) << "f" << i << " not preserved";
        EXPECT_EQ(std::bit_cast<u64>(ctx.ps1[i]), std::bit_cast<u64>(before.ps1[i])) << "f" << i << " (ps1) not preserved";
    }
    for (int i = 2; i <= 4; ++i)
        EXPECT_EQ(ctx.cr[i], before.cr[i]) << "cr" << i << " not preserved";
}

void GuestFixture::onStore(u32 addr, u32 value, int size) { s_current->m_stores.push_back({addr, value, size}); }

void GuestFixture::recordStores()
{
    m_stores.clear();
    rt::setStoreObserver(onStore);
}

void GuestFixture::expectWritesOnly(std::initializer_list<Range> ranges) const
{
    for (const Store& s : m_stores) {
        bool inside = false;
        for (const Range& r : ranges)
            inside |= s.addr >= r.addr && s.addr + u32(s.size) <= r.addr + r.len;
        EXPECT_TRUE(inside) << "unexpected store" << s.size * 8 << " of " << std::hex << s.value << " at " << s.addr;
    }
}
