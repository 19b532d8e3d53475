// One recorded frame: what the recording side hands to the render worker.
// The recorder fills it between frame begin and end, as render passes with
// their commands, the frame's operations in the order the worker encodes
// them, and the five byte buffers that view the frame's mapped staging
// buffer. The worker's fields (encoder, callbacks, copy progress) are written
// only on the worker.
#pragma once

#include <webgpu/webgpu_cpp.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lumen/gfx/types.h"
#include "lumen/gpu/efb.h"
#include "lumen/gpu/present_target.h"
#include "lumen/gpu/render_target_layout.h"
#include "lumen/gpu/targets.h"
#include "lumen/gx/byte_reader.h"
#include "lumen/texture/palette_conv_request.h"
#include "lumen/types.h"

namespace lumen::gfx {

struct TextureRef;

namespace readback {
struct Job;
}

// One texture region to fill from the frame's texture-upload bytes (or from
// a buffer of its own). Rows are stored 256-byte aligned.
struct TextureUpload {
    u64 offset = 0;
    u32 bytesPerRow = 0;  // unpadded
    u32 rowsPerImage = 0;
    wgpu::TexelCopyTextureInfo destination{};
    wgpu::Extent3D size{};
    wgpu::Buffer buffer;  // null: the bytes lie in the frame's texture-upload buffer
};

}  // namespace lumen::gfx

namespace lumen::gfx::detail {

enum class CommandType : u32 {
    SetViewport = 0,
    SetScissor = 1,
    Draw = 2,
    CustomDraw = 3,
    DebugMarker = 4,
};

// "SetViewport", "SetScissor", "Draw", "CustomDraw", "DebugMarker".
std::string_view command_type_name(CommandType type);

struct RenderPass;

// Replays one recorded draw: the inline payload into the open pass.
using DrawEncodeFn = void (*)(const void* payload, const wgpu::RenderPassEncoder& encoder, const RenderPass& pass);

constexpr size_t kInlinePayloadSize = 128;
constexpr size_t kInlinePayloadOffset = 16;

// A fixed-size record, so a pass's commands are one flat vector and
// recording a draw allocates nothing once the vector has room. Draw data:
// the encode function, then the payload at 16. Custom draw data: the type
// id, the payload size, then the payload at 16.
struct Command {
    struct alignas(16) Data {
        u8 bytes[kInlinePayloadOffset + kInlinePayloadSize];
    };
    CommandType type = CommandType::DebugMarker;
    Data data;
};
static_assert(sizeof(Command::Data) == 144);
static_assert(sizeof(Command) == 160);

enum AttachmentLoad : u32 {
    kLoadOpUndefined = 0,
    kLoadOpLoad = 1,
    kLoadOpClear = 2,
};
constexpr u32 kStoreOpStore = 1;

struct RenderPass {
    struct ColorAttachment {
        u8 kind = kAttachmentNone;
        u32 format = 0;
        wgpu::Extent3D size{0, 1, 1};
        wgpu::TextureView view;
        wgpu::TextureView resolveTarget;
        f32 clearColor[4] = {};
        u32 loadOp = kLoadOpUndefined;  // 0: clear or load by `clear`
        u32 storeOp = kStoreOpStore;
        bool clear = true;
    };

    std::string name;
    ColorAttachment colorAttachments[8];
    u32 colorCount = 0;
    wgpu::TextureView depthView;
    u32 depthFormat = 0;
    wgpu::Texture colorTexture;  // single-sample: the resolve texture when multisampled
    wgpu::TextureView colorView;
    wgpu::TextureView depthSampleView;
    wgpu::Texture normalTexture;
    u32 sampleCount = 1;

    // An EFB copy that ends the pass.
    std::shared_ptr<TextureRef> copyTarget;
    u32 copyFormat = 6;       // the console's RGBA8
    u32 copyPixelFormat = 1;  // RGBA6 with Z24, the only EFB format with alpha
    ClipRect copySrcRect;
    ClipRect copyDstRect;  // width or height below 1: the whole destination
    Range copyUniform;

    // Snapshots and a display copy taken when the pass ends.
    wgpu::Texture snapshotColor;
    wgpu::TextureView snapshotDepth;
    wgpu::Texture snapshotNormal;
    wgpu::Texture xfbSource;
    wgpu::Texture xfbTarget;
    ClipRect xfbSrcRect;
    u32 xfbDstLine = 0;

    f32 depthClearValue = 1.0f;
    u32 depthLoadOp = kLoadOpUndefined;
    u32 depthStoreOp = kStoreOpStore;
    u32 stencilLoadOp = kLoadOpUndefined;
    u32 stencilStoreOp = 0;
    u32 stencilClearValue = 0;
    std::vector<Command> commands;
    bool clearDepth = true;
    bool hasDepth = true;
    bool hasStencil = false;
    bool hasDraws = false;
    bool skip = false;  // no WebGPU pass is begun; its output is not needed
    bool sealed = false;
    bool externalConsumer = false;  // a present or readback reads the target
    std::vector<tex_palette_conv::ConvRequest> paletteConversions;

    bool has_consumer() const
    {
        return copyTarget || snapshotColor || snapshotDepth || snapshotNormal || xfbTarget || externalConsumer;
    }
    bool has_content() const
    {
        if (hasDraws || clearDepth)
            return true;
        for (u32 i = 0; i < colorCount && i < 8; ++i) {
            if (colorAttachments[i].clear)
                return true;
        }
        return false;
    }
};

struct TextureCopy {
    wgpu::TexelCopyTextureInfo source{};
    wgpu::TexelCopyTextureInfo destination{};
    wgpu::Extent3D size{};
};

struct EncoderTask {
    u64 typeId = 0;
    u8 payload[kInlinePayloadSize] = {};
    u64 size = 0;
};

struct ReadbackTask {
    std::shared_ptr<readback::Job> job;
};

struct ResampleTask {
    webgpu::TextureWithSampler source;
    webgpu::TextureWithSampler target;
    Range uniform;  // a 16-byte resample record in the uniform buffer
};

enum class FrameOpType : u8 {
    Pass = 0,
    TextureCopy = 1,
    EncoderTask = 2,
    Readback = 3,
    Resample = 4,
};

// One step of the frame for the worker, with the fill levels of the byte
// buffers when it was made: everything below them is final.
struct FrameOp {
    FrameOpType type = FrameOpType::Pass;
    u32 index = 0;
    const RenderPass* pass = nullptr;
    const TextureCopy* textureCopy = nullptr;
    const EncoderTask* encoderTask = nullptr;
    const ReadbackTask* readbackTask = nullptr;
    const ResampleTask* resampleTask = nullptr;
    u32 vertexMark = 0;
    u32 uniformMark = 0;
    u32 indexMark = 0;
    u32 storageMark = 0;
    u32 textureDataMark = 0;
    u64 uploadCount = 0;
    std::vector<const TextureUpload*> uploads;
};

// Containers only grow at the back, so pointers into them stay valid for
// the packet's life.
struct FramePacket {
    efb::State efb;
    std::deque<RenderPass> passes;
    std::deque<TextureCopy> textureCopies;
    std::deque<EncoderTask> encoderTasks;
    std::deque<ReadbackTask> readbackTasks;
    std::deque<ResampleTask> resampleTasks;
    std::vector<present::Request> presents;
    std::deque<FrameOp> ops;
    std::deque<TextureUpload> textureUploads;
    ByteBuffer vertices;
    ByteBuffer uniforms;
    ByteBuffer indices;
    ByteBuffer storage;
    ByteBuffer textureData;
    wgpu::CommandEncoder encoder;
    std::vector<std::function<void()>> callbacks;
    u64 frameId = 0;
    u32 frameIndex = 0;
    u64 stagingIndex = 0;
    // Worker side: bytes already copied from staging to the shared buffers.
    u32 copiedVertices = 0;
    u32 copiedUniforms = 0;
    u32 copiedIndices = 0;
    u32 copiedStorage = 0;
    u32 copiedTextureData = 0;
    u64 encodedUploads = 0;
    u32 drawCount = 0;
    u32 mergedDrawCount = 0;
    u32 vertexBytes = 0;
    u32 uniformBytes = 0;
    u32 indexBytes = 0;
    u32 storageBytes = 0;
    u32 textureUploadBytes = 0;
};

}  // namespace lumen::gfx::detail
