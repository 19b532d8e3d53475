// The guest fixture with what the boot program's tests add: recording fakes
// for the host routines that stand in for console-library calls, one log of
// every fake call in order, and a register bus for the host routines that
// program hardware.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "guest/common/host_routine.h"
#include "tests/support/guest_fixture.h"

// Thrown by a fake to end a routine that never returns (a thread's loop).
struct StopGuest {};

// A fake's body that returns r3.
inline std::function<void(rt::Ctx&)> returning(u32 r3)
{
    return [r3](rt::Ctx& ctx) { ctx.gpr[3] = r3; };
}

// The n-th recorded call of a fake: a test failure, and a call of zeros, when
// there is none.
const GuestFixture::Call& callOf(const GuestFixture::Fake& fake, size_t n = 0);

// The first n integer arguments (r3...) of a call.
inline std::vector<u32> argsOf(const GuestFixture::Call& call, int n)
{
    return std::vector<u32>(call.r.begin(), call.r.begin() + n);
}

class BootFixture : public GuestFixture {
public:
    BootFixture();
    ~BootFixture();

    // A fake at a guest address that also notes its name in order().
    Fake& fakeNamed(u32 addr, const char* name, std::function<void(rt::Ctx&)> body = {});
    // The fake made by fakeNamed at addr.
    Fake& faked(u32 addr) { return *m_named.at(addr); }
    // Calls of the host routine are recorded, noted in order() and run body
    // instead of the routine.
    Fake& fakeHost(const guest::HostRoutine& routine, std::function<void(rt::Ctx&)> body = {});
    const std::vector<std::string>& order() const { return m_order; }
    // Calls of the fake or host routine of that name are noted with their
    // first n arguments (r3...), in hexadecimal: "VMMapPage(7F123000,80407000,7)".
    void noteArguments(const std::string& name, int n) { m_noteArgs[name] = n; }
    void note(const std::string& text) { m_order.push_back(text); }

    // Calls fn, which ends by a fake throwing StopGuest; the registers are not
    // checked since the routine never returned.
    void runUntilStopped(rt::GuestFn fn, std::initializer_list<u32> args = {});

    // Hardware registers for the host routines: reads answer from regs (0 when
    // absent, or from onRead), writes are logged and stored.
    struct IoWrite {
        u32 addr;
        u32 value;
        int size;
    };
    void attachRegisters();
    std::map<u32, u32> regs;
    std::function<bool(u32 addr, u32& value)> onRead;
    std::function<void(u32 addr, u32 value)> onWrite;
    std::vector<IoWrite> ioWrites;

    // The guest address of a zero-terminated text written into fresh memory.
    u32 text(const std::string& s);
    std::string readString(u32 addr) const;

private:
    static void onHostCall(rt::Ctx& ctx, const guest::HostRoutine& routine);
    void noteCall(const std::string& name, const rt::Ctx& ctx);
    static u32 ioRead(u32 addr, int size);
    static void ioWrite(u32 addr, u32 value, int size);

    std::map<const guest::HostRoutine*, std::unique_ptr<Fake>> m_hostFakes;
    std::map<u32, Fake*> m_named;
    std::map<std::string, int> m_noteArgs;
    std::vector<std::string> m_order;
};
