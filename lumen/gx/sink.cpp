/*
 * Holds the one table of functions through which decoded work leaves the decoder, starting with
 * defaults that do nothing or read past their payload. Code reaches it through sink(), and
 * set_sink replaces the whole table at once.
 */
#include "lumen/gx/sink.h"

#include "lumen/vi.h"

namespace lumen::gx {
namespace {

constexpr u64 kCaptureHeaderBytes = 8 + 8 + 4;  // stream, sequence, item count
constexpr u64 kPeekItemBytes = 13;
constexpr u64 kCopyItemBytes = 16;

// Without a readback layer a capture is read past so decoding stays aligned.
void skip_capture(ByteReader& reader, u64 extraBytes, u64 itemBytes)
{
    // Passes stream and sequence, 16 bytes, to reach the item count; a capture of 2 copies is then
    // 16 + 4 + 32 = 52 bytes. Peeks carry one more byte before their items.
    reader.skip(kCaptureHeaderBytes - 4);
    const u32 count = reader.read<u32>();
    reader.skip(extraBytes + u64(count) * itemBytes);
}

}  // namespace

Sink default_sink()
{
    Sink s{};
    s.draw = [](const DrawCall&) {};
    s.clear_draw_cache = [] {};
    s.copy_tex = [](u64, bool) {};
    s.copy_disp = [](bool) {};
    s.clear_efb = [](const EfbClear&) {};
    s.set_viewport = [](const webgpu::Viewport&) {};
    s.set_scissor = [](const gfx::ClipRect&) {};
    s.is_offscreen = [] { return false; };
    s.render_target_size = [] { return vi::configured_fb_size(); };
    s.begin_offscreen = [](u32, u32) {};
    s.end_offscreen = [] {};
    s.push_debug_group = [](std::string_view) {};
    s.pop_debug_group = [] {};
    s.insert_debug_marker = [](std::string_view) {};
    s.capture_peeks = [](ByteReader& reader) { skip_capture(reader, 1, kPeekItemBytes); };
    s.capture_copies = [](ByteReader& reader) { skip_capture(reader, 0, kCopyItemBytes); };
    s.evict_texture_object = [](u32) {};
    s.evict_tlut_object = [](u32) {};
    s.evict_copy_texture = [](u64) {};
    s.invalidate_texture_bindings = [] {};
    return s;
}

namespace detail {
Sink g_sink = default_sink();
}

void set_sink(const Sink& sink)
{
    // A caller that overrides a few functions should start from default_sink(), since
    // set_render_viewport and others call these pointers without a null check.
    detail::g_sink = sink;
}

}  // namespace lumen::gx
