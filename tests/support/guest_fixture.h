// A clean guest machine for testing recompiled functions without a disc:
// fresh memory per case, records at chosen guest addresses, window pages
// backed directly, recording fakes by guest address, a call helper that
// checks the registers every guest function must preserve, and a recorder
// of guest stores.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

#include "runtime/ctx.h"
#include "runtime/functable.h"

class GuestFixture {
public:
    static constexpr u32 kHeapBase = 0x80400000;
    static constexpr u32 kHeapEnd = 0x81800000;
    static constexpr u32 kStackTop = 0x81F00000;
    static constexpr u32 kReturnAddress = 0x80003100;  // a recognisable LR

    struct Call {
        std::array<u32, 8> r;       // r3-r10
        std::array<double, 8> f;    // f1-f8
        u32 lr;
        u32 arg(int n) const { return r[size_t(n)]; }
    };

    struct Fake {
        u32 addr = 0;
        std::vector<Call> calls;
        std::function<void(rt::Ctx&)> body;
        Fake& returns(u32 r3)
        {
            body = [r3](rt::Ctx& c) { c.gpr[3] = r3; };
            return *this;
        }
    };

    struct Store {
        u32 addr;
        u32 value;
        int size;
    };

    struct Range {
        u32 addr;
        u32 len;
    };

    GuestFixture();
    ~GuestFixture();
    GuestFixture(const GuestFixture&) = delete;
    GuestFixture& operator=(const GuestFixture&) = delete;

    rt::Ctx& ctx;

    // Memory, by guest address, big-endian, through the full access rule.
    u32 alloc(u32 size, u32 align = 8);
    void w8(u32 a, u32 v);
    void w16(u32 a, u32 v);
    void w32(u32 a, u32 v);
    void wf(u32 a, float v);
    void wd(u32 a, double v);
    void write(u32 a, const void* bytes, size_t n);
    void writeString(u32 a, const char* text);
    u32 r8(u32 a) const;
    u32 r16(u32 a) const;
    u32 r32(u32 a) const;
    float rf(u32 a) const;
    double rd(u32 a) const;
    std::vector<u8> read(u32 a, size_t n) const;

    // Backs the window pages covering [addr, addr + len) with zeroed host pages.
    void backWindow(u32 addr, u32 len);

    // Calls of the guest function at addr, direct or dispatched, are recorded
    // and run body (nothing by default) instead of the function.
    Fake& fake(u32 addr, std::function<void(rt::Ctx&)> body = {});

    // Sets r3... and f1... and calls fn; fails the test when r1, r2, r13-r31,
    // f14-f31 or CR2-CR4 differ afterwards.
    void call(rt::GuestFn fn, std::initializer_list<u32> args = {}, std::initializer_list<double> fargs = {});

    void recordStores();
    const std::vector<Store>& stores() const { return m_stores; }
    // Fails for every recorded store that lies outside all the ranges.
    void expectWritesOnly(std::initializer_list<Range> ranges) const;

private:
    static void onOverride(rt::Ctx& ctx, u32 addr);
    static void onStore(u32 addr, u32 value, int size);

    u32 m_heap = kHeapBase;
    std::vector<std::unique_ptr<Fake>> m_fakes;
    std::vector<std::unique_ptr<u8[]>> m_pages;
    std::vector<Store> m_stores;
};
