/*
 * Records a frame into its packet: data goes into the packet's buffers, and draws and state
 * changes become commands of the current render pass. The functions share one FrameRecorder, and a
 * null packet in it means that no frame is being recorded. begin_recording opens the EFB pass,
 * finish closes the open pass, and end_recording then gives the packet up, in that order. A closed
 * pass is sealed, wrapped in a frame op that notes how full each buffer is, and queued for the
 * render worker while recording continues. Pushing data outside a frame warns and returns an empty
 * range.
 */
#include "lumen/gpu/recording.h"

#include "lumen/gpu/recorder_state.h"

#include <optional>

#include "lumen/gpu/encode.h"
#include "lumen/gpu/frame.h"
#include "lumen/gpu/pipeline_cache.h"
#include "lumen/gpu/render_worker.h"
#include "lumen/gpu/targets.h"
#include "lumen/gx/fifo.h"
#include "lumen/gx/gx_state.h"
#include "lumen/gx/viewport.h"
#include "lumen/log.h"
#include "lumen/window.h"

namespace lumen::gfx {
namespace {

using detail::Command;
using detail::CommandType;
using detail::FrameOp;
using detail::FrameOpType;
using detail::FramePacket;
using detail::RenderPass;
using detail::FrameRecorder;
using detail::kNoPass;

constexpr Module Log{"lumen::gfx"};
// Initial reservations for a pass's command list, not limits.
constexpr size_t kSplitPassCommands = 2048;
constexpr size_t kColorPassCommands = 128;
// 2^24 - 1, the largest 24-bit depth. In begin_recording a console clear depth of 16777215 becomes
// 0.0 and a depth of 0 becomes 1.0.
constexpr f32 kDepthMax = 16777215.0f;

// Counted by note_dropped_draw and reported in one warning at the end of the frame, rather than
// one for each draw.
u32 s_droppedDraws = 0;
// Bound to the static inside detail::recorder(), so the other recording files work on the same
// state.
FrameRecorder& s_recorder = detail::recorder();
using detail::current_pass;
using detail::record_viewport_and_scissor;

// Packs a value into a command's fixed byte block, with the rest zeroed. The bytes are copied raw,
// so T must be trivially copyable.
template <typename T>
Command::Data command_data(const T& value)
{
    static_assert(sizeof(T) <= sizeof(Command::Data));
    Command::Data data{};
    std::memcpy(data.bytes, &value, sizeof value);
    return data;
}

u32 size32(const ByteBuffer& buffer)
{
    return static_cast<u32>(buffer.size());
}

// Returns true when there is no frame, so callers can leave at once.
bool warn_outside_frame(const char* function)
{
    if (s_recorder.packet)
        return false;
    Log.warn("{}: called outside an active frame", function);
    return true;
}

// Ends the program with the fill levels of the buffers. frame_has_room is the way to find out
// beforehand and drop a draw instead.
[[noreturn]] void buffer_overflow(size_t size)
{
    const FramePacket& p = *s_recorder.packet;
    Log.fatal("frame buffer overflow pushing {} bytes: verts {}/{} indices {}/{} uniforms {}/{} storage {}/{}", size,
              p.vertices.size(), p.vertices.capacity(), p.indices.size(), p.indices.capacity(), p.uniforms.size(),
              p.uniforms.capacity(), p.storage.size(), p.storage.capacity());
}

// The staging views never reallocate, so their capacity is the only limit.
Range push(ByteBuffer& buffer, const u8* data, size_t size, size_t alignment)
{
    // A full alignment is reserved for padding, slightly more than the alignment - 1 bytes it can
    // need. Buffers that own their memory can grow and skip the check.
    if (!buffer.owned() && buffer.capacity() < buffer.size() + size + alignment)
        buffer_overflow(size);
    u64 start = buffer.size();
    if (alignment != 0) {
        // Rounds up with a mask, so the alignment must be a power of two. At size 100 with
        // alignment 256, start becomes 256 and 156 zero bytes fill the gap.
        start = (start + alignment - 1) & ~u64(alignment - 1);
        buffer.append_zeros(start - buffer.size());
    }
    if (size != 0)
        buffer.append(data, size);
    return {static_cast<u32>(start), static_cast<u32>(size)};
}

// Padding is not counted here, whereas push() adds room for it, so the byte counts passed in have
// to cover it.
bool lacks_room(const ByteBuffer& buffer, size_t bytes)
{
    return !buffer.owned() && buffer.capacity() < buffer.size() + bytes;
}

// Appends the record to its container, makes its op and hands it over.
void append_op(FramePacket& packet, FrameOpType type, u32 index)
{
    // The record has to be in its container already, because capture_frame_op takes its address by
    // index.
    packet.ops.push_back(detail::capture_frame_op(packet, type, index));
    detail::enqueue_op(packet, static_cast<u32>(packet.ops.size() - 1));
}

}  // namespace

// Built on first use, which lets the reference at the top of the file be initialized during static
// initialization.
FrameRecorder& detail::recorder()
{
    static FrameRecorder recorder;
    return recorder;
}

RenderPass* detail::current_pass()
{
    FramePacket* packet = s_recorder.packet;
    // kNoPass is the largest u32, so this one comparison covers both no pass and an index out of
    // range.
    if (!packet || s_recorder.currentPass >= packet->passes.size())
        return nullptr;
    return &packet->passes[s_recorder.currentPass];
}

// Writes both commands without comparing them to earlier ones. A new pass needs this, since
// viewport and scissor do not carry over from one render pass to the next.
void detail::record_viewport_and_scissor()
{
    push_command(CommandType::SetViewport, command_data(s_recorder.viewport));
    push_command(CommandType::SetScissor, command_data(s_recorder.scissor));
}

std::string_view detail::command_type_name(CommandType type)
{
    switch (type) {
    case CommandType::SetViewport: return "SetViewport";
    case CommandType::SetScissor: return "SetScissor";
    case CommandType::Draw: return "Draw";
    case CommandType::CustomDraw: return "CustomDraw";
    case CommandType::DebugMarker: return "DebugMarker";
    }
    return "Unknown";
}

void detail::render_clear(const clear::DrawData& data, const wgpu::RenderPassEncoder& encoder,
                          const RenderPass& pass)
{
    clear::render(data, encoder, pass.colorAttachments[0].size);
}

void detail::push_draw(DrawEncodeFn encode, const void* payload, size_t size)
{
    // The encode function's pointer sits at the front and the payload at a fixed offset, the
    // layout last_draw_payload reads back. The payload must fit in kInlinePayloadSize.
    Command::Data data{};
    std::memcpy(data.bytes, &encode, sizeof encode);
    std::memcpy(data.bytes + kInlinePayloadOffset, payload, size);
    push_command(CommandType::Draw, data);
    ++s_recorder.drawCount;
}

// Gives write access to the payload of the newest command, so a caller can extend that draw in
// place. Any command in between, even a scissor change, gives null. The pointer is good only until
// the next command is pushed, which may move the list.
void* detail::last_draw_payload(DrawEncodeFn encode)
{
    RenderPass* pass = current_pass();
    if (!pass || pass->commands.empty())
        return nullptr;
    Command& last = pass->commands.back();
    if (last.type != CommandType::Draw)
        return nullptr;
    DrawEncodeFn recorded;
    std::memcpy(&recorded, last.data.bytes, sizeof recorded);
    // The same encode function means the same payload type, so the caller may interpret the bytes
    // as its own.
    return recorded == encode ? last.data.bytes + kInlinePayloadOffset : nullptr;
}

bool is_offscreen()
{
    return s_recorder.offscreenActive;
}

// Needs a current pass, as does get_render_target_layout; neither tests for null.
bool has_normal_attachment()
{
    const RenderPass& pass = *current_pass();
    for (u32 i = 0; i < pass.colorCount && i < kMaxColorAttachments; ++i) {
        if (pass.colorAttachments[i].kind == kAttachmentNormal)
            return true;
    }
    return false;
}

Extent get_render_target_size()
{
    // The size of the first colour attachment, or the window's render size while no pass is open.
    if (const RenderPass* pass = current_pass())
        return {pass->colorAttachments[0].size.width, pass->colorAttachments[0].size.height};
    const LumenWindowSize size = window::get_window_size();
    return {size.render_width, size.render_height};
}

RenderTargetLayout get_render_target_layout()
{
    const RenderPass& pass = *current_pass();
    RenderTargetLayout layout;
    layout.colorCount = pass.colorCount;
    for (u32 i = 0; i < pass.colorCount && i < kMaxColorAttachments; ++i) {
        const RenderPass::ColorAttachment& a = pass.colorAttachments[i];
        layout.colors[i] = {a.kind, a.format, a.size.width, a.size.height};
    }
    // Format 0 stands for a pass with neither depth nor stencil.
    layout.depthFormat = pass.hasDepth || pass.hasStencil ? pass.depthFormat : 0;
    layout.sampleCount = pass.sampleCount;
    // Runs last because it works on the filled-in layout.
    detail::finalize_render_target_layout(layout);
    return layout;
}

// The pipeline is looked up for the current pass's attachments, so the pass it will be drawn in
// must already be open.
u64 pipeline_ref(const clear::PipelineConfig& config)
{
    return find_pipeline(config, get_render_target_layout(), gx::g_gxState.drawsBlocking);
}

void set_viewport(const webgpu::Viewport& v)
{
    // Skipping repeats relies on the recorder holding what the current pass last recorded. The
    // functions here that open a pass keep this true by calling record_viewport_and_scissor.
    const webgpu::Viewport& last = s_recorder.viewport;
    // A NaN never compares equal, so such a viewport is recorded every time.
    if (v.left == last.left && v.top == last.top && v.width == last.width && v.height == last.height &&
        v.near == last.near && v.far == last.far)
        return;
    detail::push_command(CommandType::SetViewport, command_data(v));
    s_recorder.viewport = v;
}

void set_scissor(const ClipRect& scissor)
{
    // Compares the raw bytes of the rectangle; an unchanged scissor adds no command, which also
    // leaves the previous draw last in the list.
    if (std::memcmp(&scissor, &s_recorder.scissor, sizeof scissor) == 0)
        return;
    detail::push_command(CommandType::SetScissor, command_data(scissor));
    s_recorder.scissor = scissor;
}

bool push_custom_draw(u64 typeId, const void* payload, size_t size)
{
    if (typeId == 0) {
        Log.warn("push_custom_draw: invalid draw type");
        return false;
    }
    if (size > detail::kInlinePayloadSize) {
        Log.warn("push_custom_draw: payload size {} exceeds inline payload size {}", size,
                 detail::kInlinePayloadSize);
        return false;
    }
    if (!payload && size != 0) {
        Log.warn("push_custom_draw: non-zero payload size with null payload");
        return false;
    }
    if (!detail::find_runtime_draw_type(typeId)) {
        Log.warn("push_custom_draw: unregistered draw type {:#x}", typeId);
        return false;
    }
    // GX commands still waiting in the FIFO are decoded first, so this draw lands after them. The
    // pass is tested only afterwards, because decoding can change which pass is current.
    gx::fifo::drain();
    if (!current_pass()) {
        Log.warn("push_custom_draw: called outside an active render pass");
        return false;
    }
    Command::Data data{};
    const u64 size64 = size;
    // Bytes 0 to 7 hold the type id and 8 to 15 the payload size, where push_draw stores its
    // function pointer. The command type tells the two layouts apart.
    std::memcpy(data.bytes, &typeId, 8);
    std::memcpy(data.bytes + 8, &size64, 8);
    if (size != 0)
        std::memcpy(data.bytes + detail::kInlinePayloadOffset, payload, size);
    detail::push_command(CommandType::CustomDraw, data);
    ++s_recorder.drawCount;
    return true;
}

void insert_debug_marker(std::string_view) {}
void push_debug_group(std::string_view) {}
void pop_debug_group() {}

Range push_verts(const u8* data, size_t size, size_t alignment)
{
    if (warn_outside_frame("push_verts"))
        return {};
    return push(s_recorder.packet->vertices, data, size, alignment);
}

Range push_indices(const u8* data, size_t size, size_t alignment)
{
    if (warn_outside_frame("push_indices"))
        return {};
    return push(s_recorder.packet->indices, data, size, alignment);
}

Range push_uniform(const u8* data, size_t size)
{
    if (warn_outside_frame("push_uniform"))
        return {};
    // The offset is used for binding, which WebGPU requires to be aligned to this device limit.
    // With a limit of 256, two 48-byte pushes into an empty buffer start at 0 and 256.
    return push(s_recorder.packet->uniforms, data, size, detail::resources().limits.minUniformBufferOffsetAlignment);
}

Range push_storage(const u8* data, size_t size)
{
    if (warn_outside_frame("push_storage"))
        return {};
    // Storage has its own device limit, which may differ from the uniform one.
    return push(s_recorder.packet->storage, data, size, detail::resources().limits.minStorageBufferOffsetAlignment);
}

bool frame_has_room(size_t vertexBytes, size_t indexBytes, size_t uniformBytes, size_t storageBytes)
{
    const FramePacket* p = s_recorder.packet;
    // Without a frame nothing can overflow; the push functions then warn and return empty ranges.
    if (!p)
        return true;
    return !lacks_room(p->vertices, vertexBytes) && !lacks_room(p->indices, indexBytes) &&
           !lacks_room(p->uniforms, uniformBytes) && !lacks_room(p->storage, storageBytes);
}

void note_dropped_draw()
{
    ++s_droppedDraws;
}

void begin_color_pass(const ColorPassDescriptor& desc)
{
    FramePacket* packet = s_recorder.packet;
    if (!packet) {
        Log.warn("begin_color_pass: called outside an active frame");
        return;
    }
    // An open pass is closed and queued first, which keeps the ops in recording order. It is not
    // reopened when the colour pass ends.
    if (current_pass())
        detail::enqueue_pass(*packet, s_recorder.currentPass);
    RenderPass& pass = packet->passes.emplace_back();
    pass.name = desc.label ? desc.label : "";
    pass.colorCount = 1;
    RenderPass::ColorAttachment& a = pass.colorAttachments[0];
    a.kind = kAttachmentColor;
    a.format = desc.format;
    a.size = desc.size;
    a.view = desc.view;
    a.resolveTarget = desc.resolveTarget;
    a.clearColor[0] = f32(desc.clearColor.r);
    a.clearColor[1] = f32(desc.clearColor.g);
    a.clearColor[2] = f32(desc.clearColor.b);
    a.clearColor[3] = f32(desc.clearColor.a);
    a.loadOp = desc.loadOp;
    a.storeOp = desc.storeOp;
    // The clear flags repeat what the load ops say and must agree with them.
    a.clear = desc.loadOp == detail::kLoadOpClear;
    pass.depthView = desc.depthView;
    pass.depthFormat = desc.depthFormat;
    pass.sampleCount = desc.sampleCount;
    pass.depthClearValue = desc.depthClearValue;
    pass.depthLoadOp = desc.depthLoadOp;
    pass.depthStoreOp = desc.depthStoreOp;
    pass.stencilLoadOp = desc.stencilLoadOp;
    pass.stencilStoreOp = desc.stencilStoreOp;
    pass.stencilClearValue = desc.stencilClearValue;
    pass.clearDepth = desc.depthLoadOp == detail::kLoadOpClear;
    pass.hasDepth = desc.hasDepth;
    pass.hasStencil = desc.hasStencil;
    pass.commands.reserve(kColorPassCommands);
    // The new pass has to be current before the viewport and scissor are recorded, or they would
    // go to the old, sealed one.
    s_recorder.currentPass = static_cast<u32>(packet->passes.size() - 1);
    s_recorder.viewport = {0, 0, f32(desc.size.width), f32(desc.size.height), 0, 1};
    s_recorder.scissor = {0, 0, s32(desc.size.width), s32(desc.size.height)};
    record_viewport_and_scissor();
}

// Leaves no current pass, so commands pushed before another pass opens are dropped with a warning.
void end_color_pass()
{
    if (!current_pass())
        return;
    detail::enqueue_pass(*s_recorder.packet, s_recorder.currentPass);
    s_recorder.currentPass = kNoPass;
}

void finish()
{
    FramePacket* packet = s_recorder.packet;
    if (!packet)
        return;
    // An offscreen section must be closed first; finishing inside one is a fatal error.
    if (s_recorder.offscreenActive)
        Log.fatal("finish called while offscreen rendering is active");
    if (!current_pass())
        return;
    // The last draw's uniform window (4096 bytes from its offset) must lie
    // inside what the worker copies.
    packet->uniforms.append_zeros(kUniformWindow);
    // Comes after the padding, because the op notes the uniform buffer's size as it is made. If
    // the last uniforms start at 8192 and are 600 bytes long, the padded buffer reaches 12888,
    // past the window's end at 12288.
    detail::enqueue_pass(*packet, s_recorder.currentPass);
    s_recorder.currentPass = kNoPass;
}

void detail::prepare_recording()
{
    // The request stays set when enabling fails, so the next call tries again.
    if (s_recorder.normalBufferRequested && webgpu::enable_normal_buffer())
        s_recorder.normalBufferRequested = false;
}

void detail::begin_recording(FramePacket& packet, u64 slot)
{
    // A colour count of 0 means the packet has no EFB state yet. The normal buffer is dealt with
    // before the capture, so that the state is taken after any change to the targets.
    if (packet.efb.layout.colorCount == 0) {
        prepare_recording();
        packet.efb = efb::capture_state();
    }
    // Must be set before set_efb_targets and the viewport recording below, which both reach the
    // packet through the recorder.
    s_recorder.packet = &packet;
    s_recorder.slot = slot;
    reset_frame_pools(slot);
    s_recorder.drawCount = 0;
    s_recorder.mergedDrawCount = 0;
    // Drops a pass left suspended by an earlier frame, whose targets do not belong to this one.
    s_recorder.suspendedEfbPass.reset();

    RenderPass& pass = packet.passes.emplace_back();
    pass.name = "EFB";
    pass.commands.reserve(kSplitPassCommands);
    set_efb_targets(pass);
    const gx::GXState& state = gx::g_gxState;
    std::memcpy(pass.colorAttachments[0].clearColor, state.clearColor, sizeof state.clearColor);
    // Depth is stored reversed: 1 - the console's depth.
    pass.depthClearValue = 1.0f + f32(state.clearDepth) / -kDepthMax;

    // Index 0 is right only because the packet arrives without passes and the EFB pass is its
    // first.
    s_recorder.currentPass = 0;
    // Console state persists between frames, so the pass starts from the logical viewport and
    // scissor in the GX state, mapped to the targets.
    s_recorder.viewport = gx::map_logical_viewport(state.logicalViewport);
    s_recorder.scissor = gx::map_logical_scissor(state.logicalScissor);
    record_viewport_and_scissor();
}

detail::EndedRecording detail::end_recording()
{
    if (s_recorder.offscreenActive)
        Log.fatal("end_frame called while offscreen rendering is active");
    // finish has to run first; a pass still open here was never queued for the worker.
    if (current_pass())
        Log.fatal("end_frame called before finish finalized the current render pass");
    FramePacket* packet = s_recorder.packet;
    if (!packet)
        return {};
    // The totals are taken now, when finish has already added its uniform padding.
    packet->drawCount = s_recorder.drawCount;
    packet->mergedDrawCount = s_recorder.mergedDrawCount;
    packet->vertexBytes = size32(packet->vertices);
    packet->uniformBytes = size32(packet->uniforms);
    packet->indexBytes = size32(packet->indices);
    packet->storageBytes = size32(packet->storage);
    packet->textureUploadBytes = size32(packet->textureData);
    if (s_droppedDraws != 0) {
        const FramePacket& p = *packet;
        Log.warn("frame buffers full: {} draws dropped (verts {}/{} indices {}/{} uniforms {}/{} storage {}/{})",
                 s_droppedDraws, p.vertices.size(), p.vertices.capacity(), p.indices.size(), p.indices.capacity(),
                 p.uniforms.size(), p.uniforms.capacity(), p.storage.size(), p.storage.capacity());
        s_droppedDraws = 0;
    }
    // The arrays' ranges point into this frame's storage buffer.
    for (gx::ArrayState& array : gx::g_gxState.arrays)
        array.range = {};
    // Packet and slot are saved before the recorder is cleared. From then on the push functions
    // treat the frame as over.
    const EndedRecording ended{packet, s_recorder.slot};
    s_recorder.packet = nullptr;
    s_recorder.slot = 0;
    age_offscreen_cache();
    return ended;
}

void detail::shutdown_recording()
{
    release_offscreen_targets();
    release_frame_pools();
    // Resets the whole recorder, which also lets go of its offscreen textures and ends any
    // suppression of the worker.
    s_recorder = FrameRecorder{};
    s_droppedDraws = 0;
}

detail::FramePacket* detail::recording_packet()
{
    return s_recorder.packet;
}

// Counts draws folded into an earlier command; outside a frame it does nothing.
void detail::increment_merged_draw_count()
{
    if (s_recorder.packet)
        ++s_recorder.mergedDrawCount;
}

void detail::push_command(CommandType type, const Command::Data& data)
{
    RenderPass* pass = current_pass();
    // A missing pass loses the command with a warning, but a sealed pass is fatal: the render
    // worker may already be reading its command list.
    if (!pass) {
        Log.warn("Dropping command {}", command_type_name(type));
        return;
    }
    if (pass->sealed)
        Log.fatal("Attempted to append command {} to sealed render pass {}", command_type_name(type),
                  s_recorder.currentPass);
    // Viewport and scissor commands do not count, so a pass holding only those keeps hasDraws
    // false.
    if (type == CommandType::Draw || type == CommandType::CustomDraw)
        pass->hasDraws = true;
    pass->commands.push_back({type, data});
}

void detail::set_efb_targets(RenderPass& pass)
{
    const efb::State& efb = s_recorder.packet->efb;
    const RenderTargetLayout& layout = efb.layout;
    // With two or more samples, draws go to the multisampled colour texture, which resolves into a
    // single-sampled one. With one sample there is no resolve target.
    const bool multisampled = layout.sampleCount >= 2;
    pass.colorCount = layout.colorCount;
    RenderPass::ColorAttachment& color = pass.colorAttachments[0];
    color.kind = kAttachmentColor;
    color.format = layout.colors[0].format;
    color.size = efb.color.size;
    color.view = efb.color.view;
    color.resolveTarget = multisampled ? efb.resolved.view : nullptr;
    // Slot 0 is the colour target. Further slots can only be normals, the one extra texture the
    // EFB state provides here.
    for (u32 i = 1; i < layout.colorCount && i < kMaxColorAttachments; ++i) {
        if (layout.colors[i].kind != kAttachmentNormal)
            Log.fatal("Scene render-target attachment {} has no backing texture", i);
        RenderPass::ColorAttachment& a = pass.colorAttachments[i];
        a.kind = layout.colors[i].kind;
        a.format = layout.colors[i].format;
        a.size = efb.normal.size;
        a.view = efb.normal.view;
    }
    pass.depthView = efb.depth.view;
    pass.depthFormat = layout.depthFormat;
    // Later readers of the pass's colour get the single-sampled image: the resolved texture when
    // multisampling, else the colour target itself. Depth has no resolved copy, so its sample view
    // is the attachment's own.
    pass.colorTexture = multisampled ? efb.resolved.texture : efb.color.texture;
    pass.colorView = multisampled ? efb.resolved.view : efb.color.view;
    pass.depthSampleView = efb.depth.view;
    pass.normalTexture = efb.normal.texture;
    pass.sampleCount = layout.sampleCount;
    pass.hasDepth = true;
    pass.hasStencil = false;
}

void detail::enqueue_pass(FramePacket& packet, u32 passIndex)
{
    // Sealed before the op is queued, since the worker can start on the pass immediately.
    if (passIndex < packet.passes.size())
        packet.passes[passIndex].sealed = true;
    append_op(packet, FrameOpType::Pass, passIndex);
}

// Describes one piece of work together with how much frame data exists for it. An index out of
// range leaves the pointer null, and the queued task then skips the op. The worker follows these
// pointers later, so the records must stay in place while the frame grows.
detail::FrameOp detail::capture_frame_op(FramePacket& packet, FrameOpType type, u32 index)
{
    FrameOp op;
    op.type = type;
    op.index = index;
    switch (type) {
    case FrameOpType::Pass:
        op.pass = index < packet.passes.size() ? &packet.passes[index] : nullptr;
        break;
    case FrameOpType::TextureCopy:
        op.textureCopy = index < packet.textureCopies.size() ? &packet.textureCopies[index] : nullptr;
        break;
    case FrameOpType::EncoderTask:
        op.encoderTask = index < packet.encoderTasks.size() ? &packet.encoderTasks[index] : nullptr;
        break;
    case FrameOpType::Readback:
        op.readbackTask = index < packet.readbackTasks.size() ? &packet.readbackTasks[index] : nullptr;
        break;
    case FrameOpType::Resample:
        op.resampleTask = index < packet.resampleTasks.size() ? &packet.resampleTasks[index] : nullptr;
        break;
    }
    // Fill levels at this moment: whatever the op uses was pushed before it and lies below these
    // marks. Data pushed later belongs to later ops.
    op.vertexMark = size32(packet.vertices);
    op.uniformMark = size32(packet.uniforms);
    op.indexMark = size32(packet.indices);
    op.storageMark = size32(packet.storage);
    op.textureDataMark = size32(packet.textureData);
    op.uploadCount = packet.textureUploads.size();
    // Lists all uploads the packet holds so far, not just those since the last op. With three
    // uploads at one op and two more before the next, the lists have 3 and 5 entries.
    op.uploads.reserve(packet.textureUploads.size());
    for (const TextureUpload& upload : packet.textureUploads)
        op.uploads.push_back(&upload);
    return op;
}

void detail::enqueue_op(FramePacket& packet, u32 opIndex)
{
    // A suppressed op stays in the packet's list but is not sent to the worker.
    if (opIndex >= packet.ops.size() || s_recorder.suppressRenderWorker)
        return;
    // The op is captured by value, since the op list can grow and move while the task waits. The
    // packet is captured by pointer and must outlive the task.
    render_worker::enqueue_encode_pass(packet.frameId, opIndex, [packet = &packet, op = packet.ops[opIndex]] {
        if (!op.pass && !op.textureCopy && !op.encoderTask && !op.readbackTask && !op.resampleTask)
            return;
        encode_op(packet->encoder, *packet, op);
    });
}

// Makes a pass that draws on into the targets of an earlier one. Commands, hasDraws and the seal
// are not copied, so the new pass is empty and can be recorded into.
RenderPass detail::continuation_of(const RenderPass& previous)
{
    RenderPass pass;
    pass.name = s_recorder.offscreenActive ? "Offscreen" : "EFB";
    for (u32 i = 0; i < kMaxColorAttachments; ++i)
        pass.colorAttachments[i] = previous.colorAttachments[i];
    for (u32 i = 0; i < previous.colorCount && i < kMaxColorAttachments; ++i) {
        // Clearing is switched off, for depth below as well, because a second clear would wipe
        // what the earlier pass drew.
        pass.colorAttachments[i].loadOp = kLoadOpUndefined;
        pass.colorAttachments[i].clear = false;
    }
    pass.colorCount = previous.colorCount;
    pass.depthView = previous.depthView;
    pass.depthFormat = previous.depthFormat;
    pass.colorTexture = previous.colorTexture;
    pass.colorView = previous.colorView;
    pass.depthSampleView = previous.depthSampleView;
    pass.normalTexture = previous.normalTexture;
    pass.sampleCount = previous.sampleCount;
    pass.hasDepth = previous.hasDepth;
    pass.hasStencil = previous.hasStencil;
    pass.depthClearValue = 1.0f;
    pass.depthLoadOp = kLoadOpUndefined;
    pass.depthStoreOp = kStoreOpStore;
    pass.stencilLoadOp = 0;
    pass.stencilStoreOp = 0;
    pass.stencilClearValue = 0;
    pass.clearDepth = false;
    return pass;
}

void detail::resume_pass_loading(const RenderPass& previous)
{
    FramePacket& packet = *s_recorder.packet;
    // Built completely before it is added: `previous` may itself be in the packet's pass list,
    // which the push below changes. Sealing and queueing `previous` is left to the caller.
    RenderPass pass = continuation_of(previous);
    pass.commands.reserve(kSplitPassCommands);
    packet.passes.push_back(std::move(pass));
    s_recorder.currentPass = static_cast<u32>(packet.passes.size() - 1);
    // Repeats the recorder's viewport and scissor, so drawing goes on as if the pass had not been
    // split.
    record_viewport_and_scissor();
}

void testing::suppress_render_worker(bool suppress)
{
    // Recording itself is unchanged, so passes and ops can still be inspected in the packet
    // without being encoded.
    s_recorder.suppressRenderWorker = suppress;
}

}  // namespace lumen::gfx

void push_debug_group() {}
void pop_debug_group() {}
