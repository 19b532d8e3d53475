// A CPU FIFO and a command processor programmed the way the graphics
// library programs them, the gather pipe fed through the guest's stores, and
// a receiver that records every command the command processor hands on.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "runtime/io.h"
#include "runtime/hw/gx_commands.h"
#include "runtime/hw/gx_fifo.h"
#include "runtime/hw/hw.h"
#include "tests/support/guest_fixture.h"

namespace gxtest {

constexpr u32 kPipe = 0xCC008000;
constexpr u32 kCp = 0xCC000000;
constexpr u32 kBase = 0x00300000;
constexpr u32 kEnd = kBase + 0x1000 - 32;  // the last 32-byte line

// Control bits.
constexpr u16 kRead = 1, kBpEnable = 2, kOverflowIrq = 4, kUnderflowIrq = 8, kLink = 16, kBpIrq = 32;

inline std::vector<std::vector<u8>> s_seen;

inline void record(const u8* bytes, u32 length) { s_seen.emplace_back(bytes, bytes + length); }

inline void cpWrite32(u32 lowOffset, u32 value)
{
    rt::ioWrite(kCp + lowOffset, value & 0xFFFF, 2);
    rt::ioWrite(kCp + lowOffset + 2, value >> 16, 2);
}

inline u32 cpRead32(u32 lowOffset) { return rt::ioRead(kCp + lowOffset + 2, 2) << 16 | rt::ioRead(kCp + lowOffset, 2); }

inline void setControl(u16 control) { rt::ioWrite(kCp + 0x02, control, 2); }

// Both FIFOs on [base, end], both pointers at base, nothing staged or pending.
inline void program(u16 control, u32 base = kBase, u32 end = kEnd)
{
    setControl(0);
    rt::gxResetGatherPipe();
    rt::ioWrite(0xCC00300C, base, 4);
    rt::ioWrite(0xCC003010, end, 4);
    rt::ioWrite(0xCC003014, base, 4);
    cpWrite32(0x20, base);
    cpWrite32(0x24, end);
    cpWrite32(0x28, end - base - 0x400);  // high watermark
    cpWrite32(0x2C, 0x200);              // low watermark
    cpWrite32(0x3C, end);                // breakpoint, out of the way
    cpWrite32(0x34, base);
    cpWrite32(0x38, base);
    setControl(control);
}

inline void send(const std::vector<u8>& bytes)
{
    for (u8 b : bytes)
        rt::ioWrite(kPipe, b, 1);
}

// No-op commands up to the end of the burst being gathered.
inline void padBurst(u32 sent)
{
    for (; sent % 32; ++sent)
        rt::ioWrite(kPipe, 0, 1);
}

struct Bus {
    GuestFixture fx;
    Bus()
    {
        rt::setIoBus(rt::hwRead, rt::hwWrite);
        rt::gxSetSink(record);
        s_seen.clear();
    }
    ~Bus()
    {
        setControl(0);
        rt::gxSetSink(nullptr);
        rt::setIoBus(nullptr, nullptr);
    }
};

inline std::vector<u8> cpLoad(u8 reg, u32 value)
{
    return {0x08, reg, u8(value >> 24), u8(value >> 16), u8(value >> 8), u8(value)};
}

inline std::vector<u8> bpLoad(u8 reg, u32 value) { return {0x61, reg, u8(value >> 16), u8(value >> 8), u8(value)}; }

inline std::vector<u8> operator+(std::vector<u8> a, const std::vector<u8>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace gxtest
