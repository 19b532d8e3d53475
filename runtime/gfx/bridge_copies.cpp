// EFB copies: texture copies announced to the renderer and remembered, so
// that textures read from their memory resolve as copies; display copies
// into the XFB, which decide when a picture is complete and the renderer's
// frame ends.
#include <xxhash.h>

#include <algorithm>
#include <cstdio>

#include "runtime/gfx/bridge_state.h"
#include "runtime/gfx/display_settings.h"
#include "runtime/gfx/fifo_writer.h"
#include "runtime/gfx/gx_bridge.h"
#include "runtime/gfx/widescreen.h"
#include "runtime/hw/vi.h"
#include "runtime/log.h"
#include "runtime/mem.h"

namespace rt::gfx::bridge {
namespace {

// Carries out the guest's EFB copies. copyExecute sorts a copy into display or texture, asks the
// VI where a display copy lands, and decides whether it completes a picture and whether that
// picture is shown. prepareCopy then writes the announcement and, for a texture copy, records the
// destination; forwardCopy sends the copy command itself, which must come after its announcement.
// The flags about the last picture live in the shared State, and endFrame resets some of them, so
// the place of the endFrame calls matters.
constexpr u32 kDisplayCopy = 1u << 14;
constexpr u32 kClear = 1u << 11;
constexpr u32 kHalf = 1u << 9;
// A game that keeps copying into an XFB the VI does not show still gets a
// picture now and then, and a frame this busy is always shown.
constexpr u32 kHiddenRunLimit = 120;
constexpr u64 kAlwaysShownDraws = 40'000;

struct Source {
    u32 x, y, width, height;
};

// Two 10-bit fields each for the corner and the size; the size is stored less one, so 639 means
// 640 pixels.
Source copySource()
{
    const State& s = st();
    return {s.bp[0x49] & 0x3FF, s.bp[0x49] >> 10 & 0x3FF, (s.bp[0x4A] & 0x3FF) + 1, (s.bp[0x4A] >> 10 & 0x3FF) + 1};
}

// The format's top bit is bit 3 of the value and its low three are bits 4 to 6: 0x48 gives 12,
// which is 0x2C in the colour table. The depth test comes first and so wins over the intensity
// bits; a number beyond a table takes a fixed fallback.
u32 copyFormat(u32 value)
{
    const u32 f = (value >> 3 & 1) << 3 | (value >> 4 & 7);
    if ((st().bp[0x43] & 7) == 3) {
        static constexpr u32 kDepth[13] = {0x30, 0x11, 0x16, 0x13, 0x16, 0x16, 0x16, 0x16, 0x11, 0x39, 0x3A, 0x13, 0x3C};
        return f < 13 ? kDepth[f] : 0x16;
    }
    if ((value >> 15 & 3) == 3) {
        static constexpr u32 kIntensity[7] = {0, 1, 2, 3, 1, 1, 0x26};
        return f < 7 ? kIntensity[f] : 1;
    }
    static constexpr u32 kColour[13] = {0x20, 0x28, 0x22, 0x23, 4, 5, 6, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C};
    return f < 13 ? kColour[f] : 6;
}

// Formats not listed count as 16 bits.
u32 copyBits(u32 format)
{
    switch (format) {
    case 0:
    case 8:
    case 14:
    case 0x20:
    case 0x30: return 4;
    case 1:
    case 2:
    case 9:
    case 0x11:
    case 0x22:
    case 0x27:
    case 0x28:
    case 0x29:
    case 0x2A:
    case 0x39:
    case 0x3A: return 8;
    case 6:
    case 0x16:
    case 0x26: return 32;
    default: return 16;
    }
}

// Rounds both sides up to whole tiles, since a partial tile still takes its full 32 or 64 bytes:
// 10x10 at 16 bits is 3 x 3 tiles of 32 bytes, 288 in all.
u32 tiledBytes(u32 width, u32 height, u32 bits)
{
    const u32 tileW = bits == 4 ? 8 : bits == 8 ? 8 : 4;
    const u32 tileH = bits == 4 ? 8 : 4;
    const u32 tileBytes = bits == 32 ? 64 : 32;
    return (width + tileW - 1) / tileW * ((height + tileH - 1) / tileH) * tileBytes;
}

u32 copyDestination() { return (st().bp[0x4B] << 5) & 0x1FFFFFE0; }

void prepareCopy(u32 value)
{
    State& s = st();
    const Source src = copySource();
    // A display copy needs only its destination noted and its source announced; the record of
    // texture copies is left alone.
    if (value & kDisplayCopy) {
        s.dispDests.insert(copyDestination());
        aur(kExtDispCopySource);
        for (u32 v : {src.x, src.y, src.width, src.height})
            writeU32(v);
        return;
    }
    const bool half = value & kHalf;
    const u32 w = half ? (src.width + 1) / 2 : src.width;
    const u32 h = half ? (src.height + 1) / 2 : src.height;
    const u32 format = copyFormat(value);
    const u32 dest = copyDestination();
    if (switches().copyLog) {
        char kind[64];
        std::snprintf(kind, sizeof kind, "%08X %ux%u %d %u", dest, w, h, half ? 1 : 0, format);
        const u32 count = ++s.copyKinds[kind];
        if (count <= 3 || count % 1000 == 0) {
            logf("gfx", "texture copy src %u,%u %ux%u%s -> %08X format %u%s (%llu draws in the frame; copy %u of its kind)",
                 src.x, src.y, src.width, src.height, half ? " half" : "", dest, format,
                 (value & kClear) ? ", clear" : "", static_cast<unsigned long long>(s.frameDraws), count);
        }
    }
    // The byte count only grows while a destination is reused, so a small copy over a larger one
    // still hashes the whole of the larger range.
    CopyDest& copy = s.copyDests[dest];
    const u32 bits = copyBits(format);
    const u32 own = tiledBytes(w, h, bits);
    copy.width = w;
    copy.height = h;
    copy.bitsPerPixel = bits;
    copy.bytes = std::max(copy.bytes, own);
    // When the remembered range yields no pointer, the record shrinks to this copy's own size and
    // tries again; without a pointer the hash is 0.
    const u8* data = physPtr(dest, copy.bytes);
    if (!data) {
        copy.bytes = own;
        data = physPtr(dest, own);
    }
    copy.hash = data ? XXH3_64bits(data, copy.bytes) : 0;
    copy.frame = s64(s.frames);
    aur(kExtTexCopySource);
    for (u32 v : {src.x, src.y, src.width, src.height})
        writeU32(v);
    aur(kExtTexCopyDest);
    writeU32(w);
    writeU32(h);
    writeU32(format);
    writeU8(half ? 1 : 0);
    aur(kExtTexCopyMemory);
    writePointer(physPtr(dest, own));
}

// A BP write of register 0x52: the opcode, the register and the 24-bit value, high byte first.
void forwardCopy(u32 value)
{
    const u8 cmd[5] = {0x61, 0x52, u8(value >> 16), u8(value >> 8), u8(value)};
    writeBytes(cmd, sizeof cmd);
}

}  // namespace

void copyExecute(u32 v)
{
    State& s = st();
    const Switches& sw = switches();
    seamBlendIfPending();
    const bool display = v & kDisplayCopy;
    const bool clear = v & kClear;
    bool inXfb = false, repeat = false, presented = false, hidden = false;
    u32 line = 0, lines = 0;
    u32 dest = 0, stride = 0;
    if (display) {
        dest = (s.bp[0x4B] & 0xFFFFFF) * 32;
        stride = (s.bp[0x4D] & 0x3FF) * 32;
        inXfb = viLocateCopy(dest, stride, &line, &lines);
        const Source src = copySource();
        if (inXfb) {
            // efbFresh says that the EFB still holds the picture last completed. With no draw
            // since, a further copy can only repeat it, so it neither ends the frame nor touches
            // the hidden-picture counts.
            if (s.efbFresh && s.frameDraws == 0) {
                repeat = true;
                if (++s.recopies == 1 || sw.copyLog)
                    logf("gfx", "display copy to %08X of the picture just shown (nothing drawn since): not shown again",
                         dest);
            } else {
                const bool completes = line + src.height >= lines || (line == 0 && s.topCopied);
                if (line == 0)
                    s.topCopied = true;
                if (completes) {
                    const u32 flips = viFlipCount();
                    // Hidden needs all of these at once: same destination as the last picture, no
                    // flip since, not the front buffer, and both limits unreached. After 120
                    // hidden pictures in a row the next is presented and the run starts again.
                    hidden = dest == s.lastPictureDest && flips == s.lastPictureFlips && dest != viFrontBuffer() &&
                             s.hiddenRun < kHiddenRunLimit && s.frameDraws < kAlwaysShownDraws;
                    presented = !hidden;
                    s.lastPictureDest = dest;
                    s.lastPictureFlips = flips;
                    if (hidden) {
                        if (s.hiddenRun == 0 && (++s.hiddenRuns == 1 || sw.copyLog))
                            logf("gfx", "pictures copied into an XFB the VI does not show (%08X, no flip since the last "
                                        "one): not presented", dest);
                        ++s.hiddenRun;
                    } else {
                        s.hiddenRun = 0;
                    }
                }
            }
        }
        if (sw.copyLog) {
            logf("gfx", "display copy src %u,%u %ux%u stride %u -> %08X: %s line %u of %u (%llu draws in the frame)",
                 src.x, src.y, src.width, src.height, stride, dest, inXfb ? "XFB" : "not in XFB", line, lines,
                 static_cast<unsigned long long>(s.frameDraws));
        }
    }
    // Ending the frame here puts this texture copy at the start of the next one.
    if (!display && sw.presentAtTexCopy) {
        endFrame();
        ensureFrame();
    }
    if (display && !inXfb) {
        // Memory that is no XFB: the game reads the picture back as a texture.
        const u32 asTexture = v & ~kDisplayCopy;
        // With the display bit removed, prepareCopy takes its texture path and records the
        // destination, so later texture reads can find it.
        prepareCopy(asTexture);
        forwardCopy(asTexture);
        fifo::publish();
        if (clear)
            s.efbFresh = false;
        return;
    }
    // A clear empties the EFB, so nothing is left to repeat. A partial or repeated copy without a
    // clear leaves the flag as it was.
    if (presented || hidden || clear)
        s.efbFresh = !clear;
    // Without the XFB switch the frame ends before the copy is written, and the copy goes into the
    // new frame. With it, the frame ends after the copy, at the bottom of this method.
    if (presented && !sw.xfb) {
        endFrame();
        ensureFrame();
    }
    if (display) {
        if (lines != s.xfbLines) {
            s.xfbLines = lines;
            applyLetterboxFill();
        }
        // Set after the possible endFrame above, which resets it.
        s.hasDisplayCopy = true;
        aur(kExtXfbTarget);
        writeU32(dest - stride * line);
        writeU8(repeat ? 1 : 0);
        aur(kExtDispCopyLines);
        writeU32(line);
        writeU32(lines);
    }
    prepareCopy(v);
    forwardCopy(v);
    fifo::publish();
    if (presented && sw.xfb)
        endFrame();
}

}  // namespace rt::gfx::bridge

namespace rt::gfx {
u32 xfbLines() { return bridge::st().xfbLines; }
}  // namespace rt::gfx
