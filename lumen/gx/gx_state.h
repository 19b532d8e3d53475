// The renderer's model of the console's graphics registers plus the host
// state the extension commands add. One instance; written only on the thread
// that decodes the GX stream.
#pragma once

#include <absl/container/flat_hash_map.h>

#include <bitset>
#include <memory>
#include <utility>

#include "lumen/gfx/types.h"
#include "lumen/gx/gx_enums.h"
#include "lumen/gx/tev_stage.h"

namespace wgpu {
struct SamplerDescriptor;
}

namespace lumen::gx {

enum DirtyFlags : u8 {
    DirtyPipeline = 1,
    DirtyTextures = 2,
    DirtyUniforms = 4,
    DirtyArrays = 8,
};

constexpr u8 kTexMapMipmap = 0x01;
constexpr u8 kSlotStale = 0x80;

constexpr u32 kTexMapCount = 8;
constexpr u32 kTlutCount = 20;
constexpr u32 kTevStageCount = 16;
constexpr u32 kXfRegisterCount = 0x58;

struct TexMapState {
    u32 mode0 = 0;
    u32 mode1 = 0;
    u32 image0 = 0xFFFFFFFF;
    u32 image3 = 0;
    const u8* data = nullptr;
    u32 width = 0;
    u32 height = 0;
    u32 format = 0xFFFFFFFF;
    u32 tlut = 0;
    u32 id = 0;
    u32 version = 0;
    u8 flags = 0;
};

struct TlutState {
    u32 loadSrc = 0;
    u16 entries = 0;
    const u8* data = nullptr;
    u32 format = 0;
    u32 id = 0;
    u32 version = 0;
    u8 flags = 0;
};

struct ArrayState {
    const u8* data = nullptr;
    u32 size = 0;
    u8 stride = 0;
    u8 littleEndian = 1;
    gfx::Range range;  // where the array went in this frame's storage; size 0 = not yet
};

struct PnMatrix {
    f32 pos[3][4] = {};
    f32 nrm[3][4] = {};
};

struct ColorChannel {
    u32 matSrc = 0;
    u32 ambSrc = 0;
    u32 diffFn = 0;
    u32 attnFn = 2;
    u8 lightingEnabled = 0;
};

struct ChannelColor {
    f32 matColor[4] = {};
    f32 ambColor[4] = {};
    u64 lightMask = 0;
};

struct Light {
    f32 pos[4] = {};
    f32 dir[4] = {};
    f32 color[4] = {};
    f32 cosAtten[4] = {};
    f32 distAtten[4] = {};
};

struct TexGen {
    u32 type = 1;
    u32 src = 21;
    u32 mtx = 60;
    u32 postMtx = 125;
    u8 normalize = 0;
    u8 embossSource = 0;
};

struct TexCoordScale {
    u16 scaleS = 0;
    u16 scaleT = 0;
    u8 biasS = 0;
    u8 biasT = 0;
    u8 cylWrapS = 0;
    u8 cylWrapT = 0;
    u8 lineOffset = 0;
    u8 pointOffset = 0;
};

struct VertexAttrFormat {
    u32 cnt = 0;
    u32 type = 0;
    u8 frac = 0;
};

struct TevSwap {
    u32 r, g, b, a;
};

struct IndStage {
    u32 texCoord = 0;
    u32 texMap = 0;
    u32 scaleS = 0;
    u32 scaleT = 0;
};

struct IndMatrix {
    f32 columns[3][2] = {};
    s8 scaleExp = 0;
    u8 packedScale = 0;
};

struct AlphaCompare {
    u32 comp0 = 7;
    u32 ref0 = 0;
    u32 op = 0;
    u32 comp1 = 7;
    u32 ref1 = 0;
};

struct Placement {
    f32 scaleX = 1;
    f32 scaleY = 1;
    f32 shiftScaleX = 1;
    f32 offsetX = 0;
    f32 offsetY = 0;
};

// The binding of one texture map, `lumen::gfx::TextureBind` to the texture
// layer, which resolves it and defines get_descriptor.
struct BoundTexture {
    std::shared_ptr<gfx::TextureRef> texture;
    TexMapState key;
    u64 generation = 0;

    // The WebGPU sampler for the map's sampler state and its texture.
    wgpu::SamplerDescriptor get_descriptor() const;
};

struct GXState {
    struct CopyTextureKey {
        u64 destination = 0;
        u32 width = 0;
        u32 height = 0;
        u32 format = 0;
        bool operator==(const CopyTextureKey&) const = default;
        template <typename H>
        friend H AbslHashValue(H h, const CopyTextureKey& k)
        {
            return H::combine(std::move(h), k.destination, k.width, k.height, k.format);
        }
    };
    struct CopyTextureRef {
        std::shared_ptr<gfx::TextureRef> texture;
        u32 partialCopies = 0;
        u32 format = 0;
        u32 width = 0;
        u32 height = 0;
        u32 pixelFormat = 0;
        u64 frame = 0;
        u32 copyGeneration = 0;  // raised by every copy into the texture
        CopyTextureKey key;      // what the texture was made for
    };

    GXState();

    // Transform and fog.
    PnMatrix pnMatrices[10];
    u32 currentPnMtx = 0;
    f32 projection[4][4] = {};
    u32 projectionType = 0;
    u32 fogType = 0;
    f32 fogA = 0;
    f32 fogB = 0.5f;
    f32 fogC = 0;
    f32 fogColor[4] = {};
    u16 fogRangeK[10] = {};
    s16 fogRangeCenter = 0;
    bool fogRangeEnabled = false;
    u32 fogParamA = 0;
    u32 fogParamB = 0;
    u32 fogParamBShift = 0;

    // Rasteriser and pixel engine.
    u32 cullMode = 2;
    u8 lineWidth = 0;
    u8 pointSize = 0;
    u32 lineTexOffset = 0;
    u32 pointTexOffset = 0;
    bool lineHalfAspect = false;
    u32 blendMode = 0;
    u32 blendSrcFactor = 4;
    u32 blendDstFactor = 5;
    u32 logicOp = 0;
    u32 depthFunc = 3;
    f32 clearColor[4] = {0, 0, 0, 1};
    u32 clearDepth = 0xFFFFFF;
    u32 pixelFormat = 0;
    u32 zFormat = 0;
    bool zCompLoc = false;
    s32 dstAlpha = 0;
    AlphaCompare alphaCompare;
    f32 colorRegs[4][4] = {};
    f32 kColors[4][4] = {};

    // Lighting.
    ColorChannel colorChannels[4];
    ChannelColor channelColors[4];
    Light lights[8];

    // TEV, textures and texture coordinates.
    TevStage tevStages[kTevStageCount];
    TexMapState texMaps[kTexMapCount];
    TlutState tluts[kTlutCount];
    f32 texMatrices[10][3][4] = {};
    f32 postMatrices[20][3][4] = {};
    TexGen texGens[8];
    TexCoordScale texCoordScale[8];
    u32 vtxDesc[GX_VA_MAX_ATTR] = {};
    VertexAttrFormat vtxFmts[kVertexFormatCount][GX_VA_MAX_ATTR];
    TevSwap tevSwapTable[4] = {{0, 1, 2, 3}, {0, 0, 0, 3}, {1, 1, 1, 3}, {2, 2, 2, 3}};
    IndStage indStages[4];
    IndMatrix indMtx[3];
    ArrayState arrays[GX_VA_MAX_ATTR];

    // HUD placement, depth reference and counts.
    Placement placement;
    u8 hudAnchoring = 0;
    s32 hudWindowSide = 0;
    u8 hudWindowOpening = 0;
    u8 hudAimView = 0;
    u8 noLetterbox = 0;
    u32 displayCopyCount = 0;
    u8 scissorChanged = 0;
    u8 renderScissorOverridden = 0;
    bool drawKeepsStretched = false;
    bool drawKeepsCentred = false;
    bool fitToScreen = false;
    f32 fitOffset[2] = {};
    f32 widenedAspects[8] = {};
    u32 widenedAspectCount = 0;
    u8 letterboxFill = 0;
    f32 colorCorrection = 0;
    f32 xfbScaleX = 1;
    bool zFreeze = false;
    f32 depthPlane[4] = {};
    u32 depthPlaneGeneration = 0;
    f32 nbtBinormal[4] = {};
    f32 nbtTangent[4] = {};
    u32 nbtGeneration = 0;
    bool depthCompare = true;
    bool depthUpdate = true;
    bool colorUpdate = true;
    bool alphaUpdate = true;
    u8 numChans = 0;
    u8 numIndStages = 0;
    u8 numTevStages = 0;
    u8 numTexGens = 0;
    f32 polygonOffset[5] = {};
    s32 viewportPolicy = 0;
    webgpu::Viewport logicalViewport{0, 0, 640, 480, 0, 1};
    webgpu::Viewport renderViewport{0, 0, 640, 480, 0, 1};
    gfx::ClipRect logicalScissor{0, 0, 640, 480};
    gfx::ClipRect renderScissor{0, 0, 640, 480};

    // EFB copies.
    gfx::ClipRect texCopySrc;
    gfx::ClipRect recentCopyRects[8];
    u32 recentCopyRectNext = 0;
    u32 texCopyFormat = 0;
    u32 texCopyWidth = 0;
    u32 texCopyHeight = 0;
    u64 texCopyDest = 0;
    absl::flat_hash_map<u64, CopyTextureRef> copyTextures;
    gfx::ClipRect dispCopySrc{0, 0, 640, 480};
    bool xfbRepeat = false;
    u32 xfbBase = 0;
    s32 dispCopyLine = 0;
    u32 xfbLines = 0;
    bool drawsBlocking = false;

    // Bookkeeping and register shadows.
    BoundTexture boundTextures[kTexMapCount];
    u16 lastVtxSize = 0;
    u32 lastVtxFmt = kVertexFormatCount;  // no valid cache
    u8 dirty = DirtyPipeline | DirtyTextures | DirtyUniforms | DirtyArrays;
    u32 bpRegs[256] = {};
    std::bitset<256> bpWritten;
    u32 cpRegs[256] = {};
    std::bitset<256> cpWritten;
    u32 xfRegs[kXfRegisterCount] = {};
    std::bitset<128> xfWritten;
};

extern GXState g_gxState;

// Releases the texture references and returns every texture map and TLUT slot
// to its defaults, so the next loads count as changes.
void reset_texture_state();

// Marks the texture-map (or TLUT) slots holding this object stale, so an
// identical load afterwards is applied again.
void mark_texture_object_stale(u32 id);
void mark_tlut_object_stale(u32 id);

}  // namespace lumen::gx
