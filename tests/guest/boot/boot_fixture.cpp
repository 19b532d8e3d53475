// The boot program's test fixture.
#include "tests/guest/boot/boot_fixture.h"

#include <cstdio>

#include "runtime/io.h"

namespace {
// Connects the static handlers for host calls and register accesses to the fixture of the running
// test. Those handlers are plain functions with no object of their own, so they find it through
// this pointer, which the constructor sets and the destructor clears; hence only one BootFixture
// may be alive at a time. Named guest fakes and host fakes both report to noteCall, which gives
// one log with their calls interleaved as they happened.
BootFixture* s_boot = nullptr;
}

const GuestFixture::Call& callOf(const GuestFixture::Fake& fake, size_t n)
{
    // Static, so the returned reference stays valid; ADD_FAILURE doesn't stop the test, and the
    // caller goes on to read this call.
    static const GuestFixture::Call s_none{};
    if (n < fake.calls.size())
        return fake.calls[n];
    ADD_FAILURE() << "the fake at " << std::hex << fake.addr << " has " << std::dec << fake.calls.size()
                  << " calls, no call " << n;
    return s_none;
}

BootFixture::BootFixture()
{
    s_boot = this;
    guest::g_hostStandIn = onHostCall;
}

BootFixture::~BootFixture()
{
    // The hooks go before the pointer, since the handlers use s_boot without a null check.
    guest::g_hostStandIn = nullptr;
    rt::setIoBus(nullptr, nullptr);
    s_boot = nullptr;
}

GuestFixture::Fake& BootFixture::fakeNamed(u32 addr, const char* name, std::function<void(rt::Ctx&)> body)
{
    // The lambda keeps the name as a bare pointer, so the text must outlive the fake; a string
    // literal does. The name is noted before the body runs, so calls made by the body come later
    // in the log.
    Fake& f = fake(addr, [this, name, body = std::move(body)](rt::Ctx& ctx) {
        noteCall(name, ctx);
        if (body)
            body(ctx);
    });
    m_named[addr] = &f;
    return f;
}

GuestFixture::Fake& BootFixture::fakeHost(const guest::HostRoutine& routine, std::function<void(rt::Ctx&)> body)
{
    // Faking a routine again replaces its body but keeps the calls recorded so far.
    auto& slot = m_hostFakes[&routine];
    if (!slot)
        slot = std::make_unique<Fake>();
    slot->body = std::move(body);
    return *slot;
}

void BootFixture::onHostCall(rt::Ctx& ctx, const guest::HostRoutine& routine)
{
    const auto it = s_boot->m_hostFakes.find(&routine);
    // A routine without a fake runs for real and leaves no trace in the log.
    if (it == s_boot->m_hostFakes.end()) {
        routine.body(ctx);
        return;
    }
    Fake& f = *it->second;
    Call c{};
    // Copies r3 to r10 and f1 to f8 before the body runs, because the body may overwrite r3 with
    // its result.
    for (int i = 0; i < 8; ++i) {
        c.r[size_t(i)] = ctx.gpr[3 + i];
        c.f[size_t(i)] = ctx.ps0[1 + i];
    }
    c.lr = ctx.lr;
    f.calls.push_back(c);
    s_boot->noteCall(routine.name, ctx);
    if (f.body)
        f.body(ctx);
}

void BootFixture::noteCall(const std::string& name, const rt::Ctx& ctx)
{
    const auto it = m_noteArgs.find(name);
    if (it == m_noteArgs.end() || it->second == 0) {
        m_order.push_back(name);
        return;
    }
    std::string s = name;
    // With two arguments, r3 = 0x10 and r4 = 0xFF give "name(10,FF)". The longest piece is a
    // separator and eight digits, which fits the buffer.
    for (int i = 0; i < it->second; ++i) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%s%X", i ? "," : "(", ctx.gpr[3 + i]);
        s += buf;
    }
    m_order.push_back(s + ")");
}

void BootFixture::runUntilStopped(rt::GuestFn fn, std::initializer_list<u32> args)
{
    int r = 3;
    for (u32 a : args)
        ctx.gpr[r++] = a;
    try {
        fn(ctx);
        ADD_FAILURE() << "the routine returned";
    } catch (const StopGuest&) {
    }
}

void BootFixture::attachRegisters() { rt::setIoBus(ioRead, ioWrite); }

u32 BootFixture::ioRead(u32 addr, int)
{
    u32 value = 0;
    // When the hook returns false, anything it put in value is dropped and the stored register
    // answers. The access size plays no part.
    if (s_boot->onRead && s_boot->onRead(addr, value))
        return value;
    const auto it = s_boot->regs.find(addr);
    return it == s_boot->regs.end() ? 0 : it->second;
}

void BootFixture::ioWrite(u32 addr, u32 value, int size)
{
    s_boot->ioWrites.push_back({addr, value, size});
    // Stored before the hook runs, so onWrite can replace the value that later reads will see.
    s_boot->regs[addr] = value;
    if (s_boot->onWrite)
        s_boot->onWrite(addr, value);
}

u32 BootFixture::text(const std::string& s)
{
    const u32 at = alloc(u32(s.size()) + 1, 4);
    writeString(at, s.c_str());
    return at;
}

std::string BootFixture::readString(u32 addr) const
{
    std::string s;
    for (u32 c; (c = r8(addr)) != 0; ++addr)
        s += char(c);
    return s;
}
