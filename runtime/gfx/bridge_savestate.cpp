// Chunk "GFX ": the BP, CP and XF shadows, the palette loads and two marker
// windows, in the host's byte order as the arrays are held; no length
// field, the reader knows every size.
#include "runtime/gfx/bridge_savestate.h"

#include <algorithm>
#include <vector>

#include "runtime/gfx/bridge_state.h"
#include "runtime/gfx/fifo_writer.h"
#include "runtime/gfx/gx_bridge.h"
#include "runtime/gfx/radio_picture.h"
#include "runtime/gfx/texture_identity.h"
#include "runtime/gfx/widescreen.h"
#include "runtime/input/settings.h"
#include "runtime/log.h"
#include "runtime/state.h"

namespace rt::gfx {
namespace {

using bridge::State;
using bridge::st;

// Saves the bridge's register shadows and rebuilds the renderer from them. bridgeSaveState and
// bridgeLoadState must handle the same fields in the same order and sizes, as nothing in the chunk
// marks them. Loading only fills State; bridgeAfterLoad must run afterwards to send the registers
// through onCommand again as if the guest had written them, and to drop what was remembered about
// the old picture.
constexpr u32 kPaletteLoadBytes = 12;

// Four 64-bit words, the lowest register in bit 0: register 0x45 (69) is bit 5 of the second word.
// getSet depends on this layout.
void putSet(state::Writer& w, const std::bitset<256>& set)
{
    for (u32 word = 0; word < 4; ++word) {
        u64 bits = 0;
        for (u32 b = 0; b < 64; ++b)
            if (set.test(word * 64 + b))
                bits |= u64(1) << b;
        w.value(bits);
    }
}

void getSet(state::Reader& r, std::bitset<256>& set)
{
    set.reset();
    for (u32 word = 0; word < 4; ++word) {
        u64 bits = 0;
        r.value(bits);
        for (u32 b = 0; b < 64; ++b)
            if (bits >> b & 1)
                set.set(word * 64 + b);
    }
}

// Registers that must not run again after a load: tokens, copies, palette
// loads, the bridge's markers and the mask.
bool replayed(u32 reg)
{
    // For example, 0x52 would execute a copy again, and 0xFE is the mask, which bridgeAfterLoad
    // puts back by itself.
    switch (reg) {
    case 0x45:
    case 0x47:
    case 0x48:
    case 0x52:
    case 0x64:
    case 0x65:
    case 0x66:
    case 0x67:
    case 0x7E:
    case 0xFE: return false;
    default: return true;
    }
}

// Values go out high byte first, as in the guest's command stream, whatever the host's byte order.
void replayCp(u32 reg, u32 value)
{
    const u8 cmd[6] = {0x08, u8(reg), u8(value >> 24), u8(value >> 16), u8(value >> 8), u8(value)};
    onCommand(cmd, sizeof cmd);
}

void replayBp(u32 reg, u32 value)
{
    const u8 cmd[5] = {0x61, u8(reg), u8(value >> 16), u8(value >> 8), u8(value)};
    onCommand(cmd, sizeof cmd);
}

// The header holds the count less one, so count must be at least 1. A matrix of 12 words makes a
// command of 53 bytes with 11 in its length field.
void replayXf(u32 address, const u32* words, u32 count)
{
    std::vector<u8> cmd(5 + 4 * count);
    cmd[0] = 0x10;
    cmd[1] = u8((count - 1) >> 8);
    cmd[2] = u8(count - 1);
    cmd[3] = u8(address >> 8);
    cmd[4] = u8(address);
    for (u32 k = 0; k < count; ++k)
        for (u32 b = 0; b < 4; ++b)
            cmd[5 + 4 * k + b] = u8(words[k] >> (24 - 8 * b));
    onCommand(cmd.data(), u32(cmd.size()));
}

}  // namespace

void bridgeSaveState(state::Writer& w)
{
    const State& s = st();
    w.tag("GFX ");
    w.put(s.bp, sizeof s.bp);
    putSet(w, s.bpValid);
    w.value(s.bpMask);
    w.put(s.cp, sizeof s.cp);
    putSet(w, s.cpValid);
    w.put(s.xfMem, sizeof s.xfMem);
    w.put(s.xfBlock, sizeof s.xfBlock);
    w.value(u64(s.tlutLoads.size()));
    for (const auto& [tmem, load] : s.tlutLoads) {
        w.value(tmem);
        w.value(load.address);
        w.value(load.entries);
    }
    w.value(u8(s.screenSpaceWindow ? 1 : 0));
    w.value(u8(s.fillWindow ? 1 : 0));
}

void bridgeLoadState(state::Reader& r)
{
    State& s = st();
    r.tag("GFX ");
    r.get(s.bp, sizeof s.bp);
    getSet(r, s.bpValid);
    r.value(s.bpMask);
    r.get(s.cp, sizeof s.cp);
    getSet(r, s.cpValid);
    r.get(s.xfMem, sizeof s.xfMem);
    r.get(s.xfBlock, sizeof s.xfBlock);
    u64 count = 0;
    r.value(count);
    s.tlutLoads.clear();
    // The count is checked against the bytes left before the loop, by division so that a huge
    // value cannot overflow: 30 bytes left allow 2 entries. A count too large marks the read as
    // failed and loads no palettes.
    if (count > r.remaining() / kPaletteLoadBytes) {
        r.ok = false;
        count = 0;
    }
    for (u64 i = 0; i < count; ++i) {
        u32 tmem = 0;
        bridge::TlutLoad load;
        r.value(tmem);
        r.value(load.address);
        r.value(load.entries);
        s.tlutLoads[tmem] = load;
    }
    u8 screenSpace = 0, fill = 0;
    r.value(screenSpace);
    r.value(fill);
    s.screenSpaceWindow = screenSpace != 0;
    s.fillWindow = fill != 0;
    // The mirrors of the XF shadow follow it.
    std::copy(s.xfMem, s.xfMem + 256, s.xfMtx);
    // The end pointers are exclusive: six viewport words from 0x101A, then seven projection words
    // from 0x1020.
    std::copy(s.xfMem + 0x101A, s.xfMem + 0x1020, s.xfVp);
    std::copy(s.xfMem + 0x1020, s.xfMem + 0x1027, s.xfProj);
}

// Replays CP first, then XF, then BP, and finally the scissor, viewport and projection, which are
// derived from those registers. Does nothing while the bridge is off.
void bridgeAfterLoad()
{
    if (!bridge::s_enabled)
        return;
    State& s = st();
    bridge::dropRadioPicture();
    const u32 savedMask = s.bpMask;
    // The saved mask may cover only some bits. It is opened for the replay so that each register
    // arrives whole, and restored once the BP loop is done.
    s.bpMask = 0xFFFFFF;
    s.viewportWords = 0;
    s.projectionWords = 0;
    s.projShiftX = s.projShiftY = 0;
    s.boxOffX = s.boxOffY = 0;
    s.boxBiasSent = false;
    for (u32 reg = 0; reg < 256; ++reg)
        if (s.cpValid.test(reg))
            replayCp(reg, s.cp[reg]);
    // In the blocks the guest wrote, so a matrix arrives whole.
    for (u32 a = 0; a < bridge::kXfWords; ++a) {
        // Holds the length of the block that began at this address, 0 where none did. The count is
        // cut so that a block cannot run past the end of the shadow.
        const u32 n = s.xfBlock[a];
        if (n == 0)
            continue;
        const u32 count = std::min(n, bridge::kXfWords - a);
        const std::vector<u32> words(s.xfMem + a, s.xfMem + a + count);
        replayXf(a, words.data(), count);
    }
    for (u32 reg = 0; reg < 256; ++reg)
        if (s.bpValid.test(reg) && replayed(reg))
            replayBp(reg, s.bp[reg] & 0xFFFFFF);
    // Corners the guest never wrote would clip everything away.
    if (s.bpValid.test(0x20) || s.bpValid.test(0x21))
        bridge::sendScissor();
    bridge::sendViewport();
    bridge::sendProjection(0, false, 0);
    // The mask is set in State and written straight to the renderer, after all other registers,
    // since it would affect any that followed.
    if (savedMask != 0xFFFFFF) {
        s.bpMask = savedMask;
        const u8 mask[5] = {0x61, 0xFE, u8(savedMask >> 16), u8(savedMask >> 8), u8(savedMask)};
        writeBytes(mask, sizeof mask);
    }
    for (bridge::ArrayShadow& a : s.arrays)
        a.sent = 0;
    for (bridge::PaletteSlot& slot : s.paletteSlots)
        slot = bridge::PaletteSlot();
    forceTextureRecheck();
    // The tiles' records start again; tiling itself follows its setting.
    setMenuTiling(false);
    setMenuTiling(settings::get().tile_menus);
    // Forgets the picture from before the load: the next display copy is then not taken for a
    // repeat, nor compared with an old destination and flip count and hidden.
    s.efbFresh = false;
    s.hiddenRun = 0;
    s.lastPictureFlips = 0;
    s.lastPictureDest = 0;
    logf("state", "renderer state replayed");
}

}  // namespace rt::gfx
