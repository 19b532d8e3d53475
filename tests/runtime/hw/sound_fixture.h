// Helpers of the sound tests: the register bus, a booted DSP, voice
// parameter blocks and sample data in ARAM, command lists in guest memory.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "runtime/io.h"
#include "runtime/hw/dsp.h"
#include "runtime/hw/hw.h"
#include "runtime/hw/voice.h"
#include "tests/support/guest_fixture.h"

struct SoundBus {
    SoundBus() { rt::setIoBus(rt::hwRead, rt::hwWrite); }
    ~SoundBus() { rt::setIoBus(nullptr, nullptr); }
};

inline u16 dspRead16(u32 offset) { return u16(rt::ioRead(0xCC005000 + offset, 2)); }
inline void dspWrite16(u32 offset, u32 value) { rt::ioWrite(0xCC005000 + offset, value, 2); }

// Reads the DSP-to-CPU mail on show as the guest does (high half, then low).
inline u32 readMailFromDsp()
{
    const u32 high = dspRead16(0x04);
    return high << 16 | dspRead16(0x06);
}

inline void sendMailToDsp(u32 mail)
{
    dspWrite16(0x00, mail >> 16);
    dspWrite16(0x02, mail & 0xFFFF);
}

// Resets the DSP, releases the halt and runs the upload handshake, leaving
// the sound program running with no mail on show.
inline void bootDsp()
{
    dspWrite16(0x0A, 0x0005);  // reset, halt
    dspWrite16(0x0A, 0x0000);
    readMailFromDsp();  // the boot ROM's ready mail
    for (u32 mail : {0x80F3A001u, 0x00010000u, 0x80F3C002u, 0u, 0x80F3A002u, 0x2000u, 0x80F3B002u, 0u, 0x80F3D001u,
                     0x0010u})
        sendMailToDsp(mail);
    readMailFromDsp();
    dspWrite16(0x0A, 0x0080);  // acknowledge the DSP interrupt
}

// An AX or MusyX voice parameter block built in host order.
struct VoiceBlock {
    u16 w[rt::voice::kAxWords] = {};

    VoiceBlock& set(int word, u32 value)
    {
        w[word] = u16(value);
        return *this;
    }
    VoiceBlock& setAddr(int word, u32 value)
    {
        w[word] = u16(value >> 16);
        w[word + 1] = u16(value);
        return *this;
    }
    void write(GuestFixture& fx, u32 at, int words = rt::voice::kAxWords) const
    {
        for (int i = 0; i < words; ++i)
            fx.w16(at + 2 * u32(i), w[i]);
    }

    // A running PCM16 voice at unity gain and envelope, resampling off.
    static VoiceBlock pcm16(u32 start, u32 end)
    {
        VoiceBlock v;
        v.set(rt::voice::kState, 1).set(rt::voice::kSrcType, 2).set(rt::voice::kFormat, rt::voice::kPcm16);
        v.set(rt::voice::kGain, 0x800).set(rt::voice::kEnvVolume, 0x8000);
        v.setAddr(rt::voice::kCurAddr, start).setAddr(rt::voice::kEndAddr, end).setAddr(rt::voice::kLoopAddr, start);
        v.setAddr(rt::voice::kRatio, 0x10000);
        return v;
    }
};

inline u16 readWord(const GuestFixture& fx, u32 block, int word) { return u16(fx.r16(block + 2 * u32(word))); }

// PCM16 samples written big-endian at ARAM sample address `at`.
inline void aramPcm16(u32 at, const std::vector<s16>& samples)
{
    u8* aram = rt::aramBase();
    for (size_t i = 0; i < samples.size(); ++i) {
        aram[(at + i) * 2] = u8(u16(samples[i]) >> 8);
        aram[(at + i) * 2 + 1] = u8(samples[i]);
    }
}

// A command list assembled as big-endian halfwords and words.
struct CommandList {
    std::vector<u8> bytes;

    CommandList& h(u32 v)
    {
        bytes.push_back(u8(v >> 8));
        bytes.push_back(u8(v));
        return *this;
    }
    CommandList& w(u32 v) { return h(v >> 16).h(v & 0xFFFF); }
    void write(GuestFixture& fx, u32 at) const { fx.write(at, bytes.data(), bytes.size()); }
};

inline void writeS32s(GuestFixture& fx, u32 at, const std::vector<s32>& values)
{
    for (size_t i = 0; i < values.size(); ++i)
        fx.w32(at + 4 * u32(i), u32(values[i]));
}

inline s32 readS32(const GuestFixture& fx, u32 at) { return s32(fx.r32(at)); }
inline s16 readS16(const GuestFixture& fx, u32 at) { return s16(fx.r16(at)); }
