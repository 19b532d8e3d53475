// Mix buffers, rear records and output blocks of the sound programs.
#include "runtime/hw/sound_mix.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "runtime/mem.h"
#include "runtime/watch.h"

namespace rt::sound {

// Moves mix buffers between the emulated sound programs and guest memory, and keeps host-side
// records of detail the guest format cannot hold. RearUploads pairs a rear signal written by
// upload with the one takeBack later reads at the same address, while OutputBlocks recognises a
// finished stereo block by its bytes. Both keep eight entries and reuse them in turn. ListMail is
// a separate two-step state machine for receiving command lists, and its progress goes into save
// states.
s16 clamp16(s64 v) { return s16(std::clamp<s64>(v, -32768, 32767)); }

bool writeBuffers(u32 address, const Buffer* src, int count, const char* who)
{
    const u32 bytes = u32(count) * kSingleBytes;
    u8* p = physPtr(address & 0x1FFFFFF, bytes);
    if (!p)
        return false;
    for (int b = 0; b < count; ++b)
        for (int k = 0; k < kFrameSamples; ++k, p += 4)
            access::storeBE<4>(p, u32(src[b][k]));
    if (who)
        watchHost(address, bytes, who);
    return true;
}

bool readBuffers(u32 address, Buffer* dst, int count, bool add)
{
    const u8* p = physPtr(address & 0x1FFFFFF, u32(count) * kSingleBytes);
    if (!p)
        return false;
    for (int b = 0; b < count; ++b) {
        for (int k = 0; k < kFrameSamples; ++k, p += 4) {
            const u32 v = access::loadBE<4>(p);
            // The sum is taken unsigned so that overflow wraps instead of being undefined.
            dst[b][k] = add ? s32(u32(dst[b][k]) + v) : s32(v);
        }
    }
    return true;
}

bool RearUploads::upload(u32 up, const MixBuses& buses, const char* who)
{
    // Guest memory comes first, so a failed write leaves the records unchanged.
    if (!writeBuffers(up, &buses.bus[kAuxBL], 2, who))
        return false;
    RearUpload* used = nullptr;
    // A known address refreshes its own record, which keeps takeBack from finding an outdated
    // duplicate; a new address takes the next slot and replaces what was there.
    for (RearUpload& r : record)
        if (r.address == up)
            used = &r;
    if (!used) {
        used = &record[next];
        next = (next + 1) & 7;
    }
    used->address = up;
    std::memcpy(used->auxB, &buses.bus[kAuxBL], sizeof used->auxB);
    std::memcpy(used->side, buses.auxBSide, sizeof used->side);
    std::memcpy(used->back, buses.auxBBack, sizeof used->back);
    return true;
}

bool RearUploads::takeBack(u32 back, MixBuses& buses, Rear& into) const
{
    const u8* p = physPtr(back & 0x1FFFFFF, kLrBytes);
    if (!p)
        return false;
    const RearUpload* found = nullptr;
    for (const RearUpload& r : record)
        if (r.address == back)
            found = &r;
    for (int c = 0; c < 2; ++c) {
        s32* main = buses.bus[c == 0 ? kMainL : kMainR];
        for (int k = 0; k < kFrameSamples; ++k, p += 4) {
            const s32 r = s32(access::loadBE<4>(p));
            main[k] = c == 0 ? s32(u32(main[k]) + u32(r)) : s32(u32(main[k]) - u32(r));
            into.rear[c][k] = s32(u32(into.rear[c][k]) + u32(r));
            // The comparison is made per sample and channel, so an effect that alters part of the
            // buffer costs only those samples their split.
            if (found && found->auxB[c][k] == r) {
                into.side[c][k] += found->side[c][k];
                into.back[c][k] += found->back[c][k];
            } else {
                into.side[c][k] += f32(r);
            }
        }
    }
    return true;
}

OutputBlock& OutputBlocks::take(u32 address)
{
    OutputBlock& b = slot[next];
    // The mask wraps 7 to 0 and relies on the array having eight slots.
    next = (next + 1) & 7;
    b.address = address;
    return b;
}

const s16* OutputBlocks::find(const u8* block, u32 frames) const
{
    if (frames != kFrameSamples)
        return nullptr;
    // An empty slot must not match, whatever bytes its copy holds.
    for (const OutputBlock& b : slot)
        if (b.address && std::memcmp(b.copy, block, kStereoBytes) == 0)
            return &b.frames[0][0];
    return nullptr;
}

void writeStereo(u8* out, const Buffer& l, const Buffer& r, OutputBlock& slot)
{
    for (int k = 0; k < kFrameSamples; ++k) {
        access::storeBE<2>(out + 4 * k, u16(clamp16(l[k])));
        access::storeBE<2>(out + 4 * k + 2, u16(clamp16(r[k])));
    }
    // The copy is taken after clamping and byte swapping, since find compares raw output bytes.
    std::memcpy(slot.copy, out, kStereoBytes);
}

double levelDb(double sumOfSquares)
{
    if (sumOfSquares == 0)
        return -120;
    // 1073741824 is 32768 squared, so a constant level of 32768 gives 0 dB and a tenth of it gives
    // -20 dB.
    return 10 * std::log10(sumOfSquares / 8000 / 1073741824.0);
}

bool ListMail::take(u32 mail, bool& ignored)
{
    ignored = false;
    // The flag is tested before the value, so an address whose high half happens to be 0xBABE is
    // still taken as an address.
    if (expectList) {
        expectList = false;
        ++lists;
        return true;
    }
    if ((mail >> 16) == 0xBABE) {
        pendingSize = mail & 0xFFFF;
        expectList = true;
    } else {
        ignored = true;
    }
    return false;
}

std::string ListMail::takeStats()
{
    char text[80];
    std::snprintf(text, sizeof text, "%llu lists, %llu voice frames", static_cast<unsigned long long>(lists),
                  static_cast<unsigned long long>(voices));
    lists = voices = 0;
    return text;
}

void ListMail::save(state::Writer& w, const char (&tag)[5]) const
{
    w.tag(tag);
    w.value(pendingSize);
    w.value(u8(expectList));
}

void ListMail::load(state::Reader& r, const char (&tag)[5])
{
    r.tag(tag);
    r.value(pendingSize);
    u8 expect = 0;
    r.value(expect);
    expectList = expect != 0;
}

}  // namespace rt::sound
