// The GX bridge's state, shared by its files (command path, textures,
// copies, frames, start-up) and nothing else. Main thread only; it lives
// for the whole process.
#pragma once

#include <bitset>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "runtime/types.h"

namespace rt::gfx::bridge {

constexpr u32 kXfWords = 0x1058;  // XF memory and registers, 0x0000-0x1057
constexpr u32 kArrayCount = 16;   // 12 vertex attribute arrays, 4 indexed-load arrays
constexpr u32 kMapCount = 8;
constexpr u32 kPaletteSlots = 16;

struct ArrayShadow {
    u32 base = 0;    // guest address, 0 = none
    u32 stride = 0;
    u32 sent = 0;    // bytes handed to the renderer for this base, 0 = not sent
};

struct TlutLoad {
    u32 address = 0;
    u32 entries = 0;
    u64 hash = 0;
    bool hashKnown = false;
};

struct MapRecord {
    bool dirty = true;
    s64 frame = -1;
    u32 paletteSlot = 0xFFFFFFFF;
    u32 paletteId = 0;
};

struct PaletteSlot {
    u32 tmem = 0xFFFFFFFF;  // free
    u32 format = 0;
    u32 address = 0;
    u32 entries = 0;
    u32 id = 0;
};

// What makes two texture reads the same texture. Kept as its fields, so
// that two textures never share an identity however their values combine.
struct TextureKey {
    u32 address;
    u32 image0;
    u32 levels;
    bool mipmapped;
    bool operator==(const TextureKey&) const = default;
};

struct TextureKeyHash {
    size_t operator()(const TextureKey& k) const
    {
        u64 h = (u64(k.address) << 32 | k.image0) * 0x9E3779B97F4A7C15ull;
        h ^= (u64(k.levels) << 1 | (k.mipmapped ? 1 : 0)) + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
        return size_t(h);
    }
};

struct TexInfo {
    u32 id = 0;
    u32 revision = 0;
    u64 hash = 0;
    s64 frame = -1;
    u64 hashedTb = 0;  // 0 = never hashed
};

struct CopyDest {
    u32 bytes = 0;
    u32 width = 0;
    u32 height = 0;
    u32 bitsPerPixel = 0;
    u64 hash = 0;
    s64 frame = -1;
};

struct State {
    // Register shadows.
    u32 bp[256] = {};
    std::bitset<256> bpValid;
    u32 bpMask = 0xFFFFFF;
    u32 cp[256] = {};
    std::bitset<256> cpValid;
    u32 xfMem[kXfWords] = {};
    u16 xfBlock[kXfWords] = {};
    u32 xfMtx[256] = {};
    u32 xfVp[6] = {};
    u8 viewportWords = 0;
    u32 xfProj[7] = {};
    u8 projectionWords = 0;
    u32 vcdLo = 0, vcdHi = 0;
    u32 vatA[8] = {}, vatB[8] = {}, vatC[8] = {};
    u32 cpMtxA = 0;
    ArrayShadow arrays[kArrayCount];
    s32 boxOffX = 0, boxOffY = 0;
    bool boxBiasSent = false;
    f32 projShiftX = 0, projShiftY = 0;
    std::unordered_map<u32, TlutLoad> tlutLoads;
    bool screenSpaceWindow = false, fillWindow = false, dropWindow = false, screenSpaceAllWindow = false;

    // Frame counters.
    u64 frameDraws = 0;
    u64 frameWorldDraws = 0;
    bool efbFresh = false;

    // Textures and palettes.
    MapRecord maps[kMapCount];
    PaletteSlot paletteSlots[kPaletteSlots];
    u32 paletteNext = 0;
    std::unordered_map<u64, u32> paletteIds;
    u32 nextPaletteId = 1;
    std::unordered_map<TextureKey, TexInfo, TextureKeyHash> texInfo;
    u32 nextTexId = 1;
    std::unordered_map<u32, CopyDest> copyDests;
    std::unordered_set<u32> dispDests;
    u32 copyChangeLogs = 0;

    // Copies and pictures.
    u32 xfbLines = 0;
    bool hasDisplayCopy = false;
    bool topCopied = false;
    u32 lastPictureDest = 0;
    u32 lastPictureFlips = 0;
    u32 hiddenRun = 0;
    u32 hiddenRuns = 0;
    u32 recopies = 0;
    std::unordered_map<std::string, u32> copyKinds;

    // Frames.
    bool inFrame = false;
    u64 frames = 0;
    u64 vblanks = 0;
    u64 lastPollTb = 0;
    u64 beginTb = 0;
    u64 syncs = 0;
    u64 syncTb = 0;
    u64 arraySends = 0;
    u64 arrayBytes = 0;
};

// Switches, read once (again by resetForTest).
struct Switches {
    bool allowMerge = true;       // off with QX_NO_MERGE
    std::string override;         // QX_GX_OVERRIDE
    bool hasOverride = false;
    bool xfb = true;              // off with QX_NO_XFB
    bool presentAtTexCopy = false;  // QX_NO_XFB=2
    bool copyLog = false;         // QX_COPY_LOG
    bool texLog = false;          // QX_TEX_LOG
    bool testClear = false;       // QX_GFX_TEST
};

State& st();
const Switches& switches();
// Start-up finished: the retrace work and the renderer's controls run.
extern bool s_enabled;
// The renderer decodes the FIFO on its own thread.
extern bool s_gxThread;

// The steps of the command path that live in other files.
void sendScissor();
void sendViewport();
void sendProjection(f32 addX, bool mirror, f32 centre);
void sendArray(u32 array, u32 bytes);
void textureStep();  // the eight texture maps before a draw
void copyExecute(u32 value);
void ensureFrame();
void endFrame();
void pollEvents();

// QX_RESIZE's entries: when (ticks after the first retrace) and the size.
struct Resize {
    u64 ticks;
    int width, height;
};
std::vector<Resize> parseResizeList(const std::string& text);

// Guest texture geometry.
struct TileGeometry {
    u32 width, height, bytes, bitsPerPixel;
};
TileGeometry tileGeometry(u32 format);
u32 levelBytes(u32 format, u32 width, u32 height);

}  // namespace rt::gfx::bridge
