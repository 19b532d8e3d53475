/*
 * Switches the frame being recorded between the EFB pass and passes that render into textures of
 * their own, and takes snapshots of the current pass. begin_offscreen sets the EFB pass aside, or
 * seals it when something reads it; end_offscreen brings the EFB back with its saved viewport and
 * scissor. resolve_pass picks textures from the current frame slot's pool, attaches them to the
 * pass as snapshot targets and then ends that pass. Offscreen targets come from an LRU cache that
 * outlives the frame, while each pool is rewound by reset_snapshot_pool. All of it works on the
 * shared recorder state and takes no lock.
 */
#include "lumen/gpu/offscreen.h"

#include <vector>

#include "lumen/gpu/frame.h"
#include "lumen/gpu/gpu.h"
#include "lumen/gpu/recorder_state.h"
#include "lumen/gpu/recording.h"
#include "lumen/gpu/targets.h"
#include "lumen/gx/fifo.h"
#include "lumen/log.h"
#include "lumen/texture/format_info.h"
#include "lumen/texture/lru_cache.h"
#include "lumen/texture/tex_copy_conv.h"

namespace lumen::gfx {
namespace {

using detail::FramePacket;
using detail::RenderPass;

constexpr Module Log{"lumen::gfx"};

// The formats are part of the key, so after a change of the colour or depth format the old targets
// no longer match and simply age out. Equality and the hash must cover the same fields.
struct OffscreenCacheKey {
    u32 width = 0;
    u32 height = 0;
    u32 colorFormat = 0;
    u32 depthFormat = 0;
    bool operator==(const OffscreenCacheKey&) const = default;
    template <typename H>
    friend H AbslHashValue(H h, const OffscreenCacheKey& k)
    {
        return H::combine(std::move(h), k.width, k.height, k.colorFormat, k.depthFormat);
    }
};

struct OffscreenCacheEntry {
    webgpu::TextureWithSampler color;
    webgpu::TextureWithSampler depth;
};

// Targets of recurring offscreen effects stay allocated; idle ones go after
// 32 frames, checked every 16.
using OffscreenCache = LruCache<OffscreenCacheKey, OffscreenCacheEntry>;
// The budget of 0x4000000 bytes is 64 MiB, counted by entry_size over colour and depth together.
OffscreenCache g_offscreenCache({.maxBytes = 0x4000000, .maxAge = 32, .ageEviction = true, .ageCheckInterval = 16});

struct PassSnapshotEntry {
    webgpu::TextureWithSampler color;
    webgpu::TextureWithSampler depth;
    webgpu::TextureWithSampler normal;
};

// Entries before next are taken for the frame being recorded; those from next on are free for
// reuse. next does not pass entries.size(): when the two are equal, resolve_pass appends one entry
// first.
struct PassSnapshotPool {
    std::vector<PassSnapshotEntry> entries;
    u64 next = 0;
};

// One pool per frame slot, so a frame's snapshots do not overwrite those of a frame recorded in
// another slot.
PassSnapshotPool g_passSnapshotPools[kFrameSlotCount];

detail::FrameRecorder& rec()
{
    return detail::recorder();
}

// The size charged against the cache budget. It is computed from the key alone, so it also works
// for entries without textures.
u64 entry_size(const OffscreenCacheKey& key)
{
    return calc_texture_size(wgpu::TextureFormat(key.colorFormat), key.width, key.height, 1) +
           calc_texture_size(wgpu::TextureFormat(key.depthFormat), key.width, key.height, 1);
}

// Inserting may leave the cache over its budget; an entry larger than the
// whole budget is not kept (its pass still renders into it).
void cache_insert(const OffscreenCacheKey& key, OffscreenCacheEntry entry)
{
    const u64 size = entry_size(key);
    g_offscreenCache.insert(key, std::move(entry), size, false);
    // At 4 bytes per pixel each for colour and depth, a 4096x4096 pair takes 128 MiB, twice the
    // budget. It is erased before the eviction below; otherwise older entries would be thrown out
    // to make room for one that cannot fit anyway.
    if (size > g_offscreenCache.limits().maxBytes)
        g_offscreenCache.erase(g_offscreenCache.begin());
    g_offscreenCache.evict_to_budget();
}

webgpu::TextureWithSampler make_texture(const char* label, wgpu::TextureUsage usage, u32 width, u32 height,
                                        wgpu::TextureFormat format)
{
    webgpu::TextureWithSampler t;
    t.texture = webgpu::create_texture(label, width, height, format, usage, 1);
    t.view = t.texture.CreateView();
    t.size = {width, height, 1};
    t.format = format;
    return t;
}

// Two offscreen passes of the same size and formats get the same textures, even within one frame.
// That works because each pass starts with a clear; contents that must outlive the pass have to be
// snapshotted with resolve_pass.
OffscreenCacheEntry offscreen_targets(u32 width, u32 height)
{
    const OffscreenCacheKey key{width, height, u32(color_format()), u32(depth_format())};
    if (const OffscreenCache::Iterator hit = g_offscreenCache.find(key); hit != g_offscreenCache.end()) {
        g_offscreenCache.touch(hit);
        return hit->value;
    }
    OffscreenCacheEntry entry;
    entry.color = make_texture("Offscreen Color",
                               wgpu::TextureUsage::CopySrc | wgpu::TextureUsage::CopyDst |
                                   wgpu::TextureUsage::TextureBinding | wgpu::TextureUsage::RenderAttachment,
                               width, height, color_format());
    entry.depth = make_texture("Offscreen Depth",
                               wgpu::TextureUsage::TextureBinding | wgpu::TextureUsage::RenderAttachment, width,
                               height, depth_format());
    // The cache gets a copy of the handles. The textures are reference counted, so the returned
    // entry stays usable even if the insert evicts it at once.
    cache_insert(key, entry);
    return entry;
}

// Seals the offscreen pass but leaves offscreenActive set: begin_offscreen goes straight on to
// another offscreen pass, and end_offscreen clears the flag itself.
void finish_current_offscreen()
{
    FramePacket* packet = rec().packet;
    RenderPass* pass = detail::current_pass();
    if (!packet || !pass)
        Log.fatal("finish_current_offscreen called outside of an active recording frame");
    if (!rec().offscreenActive)
        Log.fatal("finish_current_offscreen called without an active offscreen pass");
    // Nothing copies, snapshots or reads it: it is not encoded at all.
    if (!pass->has_consumer())
        pass->skip = true;
    detail::enqueue_pass(*packet, rec().currentPass);
    rec().offscreenColor = {};
    rec().offscreenDepth = {};
}

}  // namespace

void begin_offscreen(u32 width, u32 height)
{
    if (width == 0 || height == 0)
        Log.fatal("begin_offscreen requires nonzero dimensions ({}x{})", width, height);
    FramePacket* packet = rec().packet;
    RenderPass* current = detail::current_pass();
    if (!packet || !current)
        Log.fatal("begin_offscreen called outside of an active recording frame");

    // Going from one offscreen pass directly to another leaves the suspended EFB pass and the
    // saved viewport and scissor alone, so the later end_offscreen still returns to the EFB state
    // from before the first one.
    if (rec().offscreenActive) {
        finish_current_offscreen();
    } else {
        // A pass with a consumer has to be sealed here, because what it hands on must not include
        // draws made after the offscreen section. suspendedEfbPass then stays empty, which tells
        // end_offscreen to open a loading pass.
        if (current->has_consumer()) {
            detail::enqueue_pass(*packet, rec().currentPass);
        } else {
            // The last pass, unsealed: its commands continue after the offscreen section.
            rec().suspendedEfbPass = std::move(packet->passes.back());
            // The index steps back with the removal so that it matches the list again after the
            // next push. With the EFB pass at index 2, the offscreen pass takes index 2 and the
            // resumed EFB pass index 3.
            packet->passes.pop_back();
            --rec().currentPass;
        }
        rec().savedViewport = rec().viewport;
        rec().savedScissor = rec().scissor;
    }

    const OffscreenCacheEntry targets = offscreen_targets(width, height);
    rec().offscreenColor = targets.color;
    rec().offscreenDepth = targets.depth;

    RenderPass& pass = packet->passes.emplace_back();
    pass.name = "Offscreen";
    pass.colorCount = 1;
    RenderPass::ColorAttachment& a = pass.colorAttachments[0];
    a.kind = kAttachmentColor;
    a.format = u32(targets.color.format);
    a.size = {width, height, 1};
    a.view = targets.color.view;
    a.clear = true;  // starts transparent black
    pass.depthView = targets.depth.view;
    pass.depthFormat = u32(targets.depth.format);
    pass.colorTexture = targets.color.texture;
    pass.colorView = targets.color.view;
    pass.depthSampleView = targets.depth.view;
    pass.sampleCount = 1;
    // Depth is stored reversed, so 0 is the far plane.
    pass.depthClearValue = 0.0f;
    pass.depthStoreOp = detail::kStoreOpStore;
    pass.clearDepth = true;
    pass.hasDepth = true;
    ++rec().currentPass;
    rec().offscreenActive = true;

    // The offscreen pass starts with a viewport and scissor covering its whole target. They are
    // recorded as commands because the new pass does not inherit the state of the previous one.
    rec().viewport = {0, 0, f32(width), f32(height), 0, 1};
    rec().scissor = {0, 0, s32(width), s32(height)};
    detail::record_viewport_and_scissor();
}

void end_offscreen()
{
    // This also checks that a packet and an offscreen pass exist, which the dereference of the
    // packet below relies on.
    finish_current_offscreen();
    rec().offscreenActive = false;
    FramePacket& packet = *rec().packet;
    if (rec().suspendedEfbPass) {
        // It keeps its load operations: a frame's first pass still clears.
        packet.passes.push_back(std::move(*rec().suspendedEfbPass));
        rec().suspendedEfbPass.reset();
    } else {
        // The EFB pass was sealed before the offscreen section, so a new one continues on the same
        // targets. Its clears are switched off to keep what the sealed pass drew.
        RenderPass& pass = packet.passes.emplace_back();
        pass.name = "EFB";
        detail::set_efb_targets(pass);
        for (u32 i = 0; i < pass.colorCount && i < kMaxColorAttachments; ++i) {
            pass.colorAttachments[i].loadOp = detail::kLoadOpUndefined;
            pass.colorAttachments[i].clear = false;
        }
        pass.clearDepth = false;
    }
    ++rec().currentPass;
    detail::set_efb_targets(packet.passes[rec().currentPass]);
    rec().viewport = rec().savedViewport;
    rec().scissor = rec().savedScissor;
    detail::record_viewport_and_scissor();
}

bool create_pass(u32 width, u32 height)
{
    if (width == 0 || height == 0) {
        Log.warn("create_pass: invalid size {}x{}", width, height);
        return false;
    }
    // Commands still in the fifo belong to the pass that is current now, so they are drained
    // before it is replaced. An invalid size returns earlier and leaves the fifo alone.
    gx::fifo::drain();
    if (!rec().packet || !detail::current_pass()) {
        Log.warn("create_pass: called outside an active render pass");
        return false;
    }
    if (rec().offscreenActive) {
        Log.warn("create_pass: an offscreen pass is already active (nesting is unsupported)");
        return false;
    }
    begin_offscreen(width, height);
    return true;
}

bool resolve_pass(const ResolveDesc& desc, ResolvedTargets& out)
{
    // Emptied first, so a caller that ignores a false result does not see textures from an earlier
    // call.
    out = ResolvedTargets{};
    gx::fifo::drain();
    RenderPass* pass = detail::current_pass();
    if (!rec().packet || !pass) {
        Log.warn("resolve_pass: called outside an active render pass");
        return false;
    }
    bool wantDepth = desc.depth;
    // A missing depth snapshot does not fail the call: the other snapshots are still made and the
    // depth members of out stay empty.
    if (wantDepth && !tex_copy_conv::snapshot_depth_supported()) {
        Log.warn("resolve_pass: depth snapshots are unsupported on this device");
        wantDepth = false;
    }
    const u32 width = pass->colorAttachments[0].size.width;
    const u32 height = pass->colorAttachments[0].size.height;
    // Normals are available only if the pass already renders them. Otherwise the request below is
    // noted in the recorder, and this call returns without a normal texture.
    const bool wantNormal = desc.normal && pass->normalTexture;
    if (desc.normal && !rec().offscreenActive && !webgpu::g_normalBuffer.texture && webgpu::g_hasCoreFeatures &&
        sample_count() == 1)
        rec().normalBufferRequested = true;

    if (desc.color || wantDepth || wantNormal) {
        PassSnapshotPool& pool = g_passSnapshotPools[rec().slot % kFrameSlotCount];
        // Each resolve that wants a snapshot takes its own entry: two in one frame use entries 0
        // and 1, and the next frame in this slot starts again at 0.
        if (pool.next == pool.entries.size())
            pool.entries.emplace_back();
        PassSnapshotEntry& entry = pool.entries[pool.next++];
        // Pooled textures are kept as long as the size matches. Colour must match in format too,
        // while depth and normals have fixed formats.
        const auto stale = [&](const webgpu::TextureWithSampler& t) {
            return !t.texture || t.size.width != width || t.size.height != height;
        };
        const wgpu::TextureFormat colorFormat = wgpu::TextureFormat(pass->colorAttachments[0].format);
        if (desc.color && (stale(entry.color) || entry.color.format != colorFormat))
            entry.color = make_texture("Pass Snapshot Color",
                                       wgpu::TextureUsage::CopySrc | wgpu::TextureUsage::CopyDst |
                                           wgpu::TextureUsage::TextureBinding,
                                       width, height, colorFormat);
        // Depth is converted to R32Float by drawing, hence the RenderAttachment usage in place of
        // CopyDst, and the pass is given a view where colour and normals use a texture.
        if (wantDepth && stale(entry.depth))
            entry.depth = make_texture("Pass Snapshot Depth",
                                       wgpu::TextureUsage::CopySrc | wgpu::TextureUsage::TextureBinding |
                                           wgpu::TextureUsage::RenderAttachment,
                                       width, height, wgpu::TextureFormat::R32Float);
        if (wantNormal && stale(entry.normal))
            entry.normal = make_texture("Pass Snapshot Normal",
                                        wgpu::TextureUsage::CopySrc | wgpu::TextureUsage::CopyDst |
                                            wgpu::TextureUsage::TextureBinding,
                                        width, height, wgpu::TextureFormat::RGB10A2Unorm);
        if (desc.color) {
            pass->snapshotColor = entry.color.texture;
            out.color = entry.color.texture;
            out.colorView = entry.color.view;
            out.colorFormat = u32(entry.color.format);
        }
        if (wantDepth) {
            pass->snapshotDepth = entry.depth.view;
            out.depth = entry.depth.texture;
            out.depthView = entry.depth.view;
        }
        if (wantNormal) {
            pass->snapshotNormal = entry.normal.texture;
            out.normal = entry.normal.texture;
            out.normalView = entry.normal.view;
        }
    }
    out.width = width;
    out.height = height;

    // The snapshots must be attached before this point, since end_offscreen skips a pass that has
    // no consumer.
    if (rec().offscreenActive) {
        end_offscreen();
        return true;
    }
    // Unlike an offscreen pass, an EFB pass with draws is kept even when nothing reads it, because
    // the pass that continues it loads the same targets.
    if (!pass->has_consumer() && !pass->has_content())
        pass->skip = true;
    detail::enqueue_pass(*rec().packet, rec().currentPass);
    detail::resume_pass_loading(*pass);
    return true;
}

// Only the counter is rewound; the textures stay for reuse. Later resolves in this slot overwrite
// what earlier ResolvedTargets from it refer to.
void detail::reset_snapshot_pool(u64 slot)
{
    g_passSnapshotPools[slot % kFrameSlotCount].next = 0;
}

void detail::age_offscreen_cache()
{
    g_offscreenCache.age_sweep();
}

void detail::release_offscreen_targets()
{
    g_offscreenCache.clear();
    // The frame counter restarts along with the emptied cache, so ageing begins from zero again.
    g_offscreenCache.set_frame(0);
    for (PassSnapshotPool& pool : g_passSnapshotPools)
        pool = {};
}

// Inserts an entry without textures, which is still charged its full computed size. This exercises
// budget and ageing without a device, but such a key must not be used for a real pass.
void detail::testing::seed_offscreen_cache(u32 width, u32 height, u32 colorFormat, u32 depthFormat)
{
    cache_insert({width, height, colorFormat, depthFormat}, {});
}

detail::testing::OffscreenCacheStats detail::testing::offscreen_cache_stats()
{
    return {g_offscreenCache.total_bytes() - g_offscreenCache.pinned_bytes(),
            g_offscreenCache.count() - g_offscreenCache.pinned_count()};
}

// Looks the key up without the touch that offscreen_targets makes, so a test can ask without
// renewing the entry.
bool detail::testing::is_offscreen_cached(u32 width, u32 height, u32 colorFormat, u32 depthFormat)
{
    return g_offscreenCache.find({width, height, colorFormat, depthFormat}) != g_offscreenCache.end();
}

void detail::testing::set_offscreen_cache_tick(u64 tick)
{
    g_offscreenCache.set_frame(tick);
}

}  // namespace lumen::gfx
