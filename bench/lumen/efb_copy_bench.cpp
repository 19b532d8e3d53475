// An EFB copy of a whole 640 x 528 frame read back in the console's tiled
// RGBA8 layout, on the CPU Vulkan adapter: the copy pass, the pack program,
// the transfer, the mapping and the copy out of the mapped range. Real time
// is per frame, from frame begin to the bytes in the caller's buffer.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "lumen/config.h"
#include "lumen/draw/draw_path.h"
#include "lumen/draw/efb_copy.h"
#include "lumen/gpu/frame.h"
#include "lumen/gpu/gpu.h"
#include "lumen/gpu/readback.h"
#include "lumen/gpu/readback_commands.h"
#include "lumen/gpu/recording.h"
#include "lumen/gx/command_processor.h"
#include "lumen/gx/fifo.h"
#include "lumen/gx/gx_state.h"
#include "lumen/texture/tex_copy_conv.h"
#include "lumen/texture/texture_backend.h"
#include "lumen/texture/texture_cache.h"
#include "tests/lumen/gpu/renderer.h"

namespace {

namespace gfx = lumen::gfx;
namespace gx = lumen::gx;
using namespace std::chrono_literals;

// Every pass issues one copy and a capture of it, decodes the queued FIFO bytes inside an open
// frame, ends the frame, then polls until the bytes for that pass arrive. The texture backend and
// the sink are installed first, because decoding the copy goes through them. One stream, one
// source and one destination buffer are reused by all passes, and a running sequence number tells
// their results apart.
constexpr u32 kWidth = 640;
constexpr u32 kHeight = 528;
constexpr u32 kRgba8 = 6;

void decode_fifo()
{
    // Copied before the buffer is cleared, so the range handed to process stays valid while it is
    // decoded.
    const std::vector<u8> bytes(gx::fifo::get_buffer_data(), gx::fifo::get_buffer_data() + gx::fifo::get_buffer_size());
    gx::fifo::clear_buffer();
    // An empty buffer decodes nothing; otherwise process must consume at least one byte per call
    // or the loop would not end.
    for (u32 at = 0; at < bytes.size();)
        at += gx::fifo::process(bytes.data() + at, u32(bytes.size()) - at).consumed;
}

void BM_EfbCopyReadback640x528(benchmark::State& state)
{
    lumen::g_config.log_level = LUMEN_LOG_WARNING;
    gx::g_gxState = gx::GXState();
    const std::string why = lumen::test::bring_up_renderer({LUMEN_SURFACE_HEADLESS, kWidth, kHeight, 1.0f, nullptr, 0});
    if (!why.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    gfx::TextureBackend textures;
    textures.device = lumen::webgpu::g_device;
    textures.needs_conversion = gfx::tex_copy_conv::needs_conversion;
    gfx::set_texture_backend(textures);
    gx::Sink sink = gx::default_sink();
    gx::texture::connect_sink(sink);
    gx::connect_draw_path(sink);
    gx::connect_efb_copies(sink);
    gx::set_sink(sink);

    gx::GXState& s = gx::g_gxState;
    s.viewportPolicy = 2;  // the copy is 1:1 with the render target
    s.logicalScissor = {0, 0, s32(kWidth), s32(kHeight)};
    s.texCopySrc = {0, 0, s32(kWidth), s32(kHeight)};
    s.texCopyWidth = kWidth;
    s.texCopyHeight = kHeight;
    s.texCopyFormat = kRgba8;
    // The address is what counts here: copy_tex takes it as the destination and source carries the
    // same one, which ties the capture to this copy.
    static const u8 kDest = 0;
    const u64 stream = gfx::readback::create_stream();
    const LumenReadbackCopySrc source{1, u64(&kDest)};
    // Four bytes per texel: 640 * 528 * 4 = 1,351,680. Both sides are multiples of the 4-texel
    // tile, so no padding is needed.
    std::vector<u8> bytes(size_t(kWidth) * kHeight * 4);
    LumenReadbackDest dest{1, bytes.data(), u32(bytes.size()), false};
    const gfx::SubmitFunction submit = lumen::test::submit_frame();
    u64 sequence = 0;
    for (auto _ : state) {
        if (!gfx::begin_frame()) {
            state.SkipWithError("no staging buffer was mapped");
            break;
        }
        gx::copy_tex(&kDest, false);
        gx::readback::capture_copies(stream, &source, 1);
        decode_fifo();
        gfx::finish();
        gfx::end_frame(submit);
        gfx::synchronize();
        ++sequence;
        // A successful get does not say which pass the bytes belong to, so the sequence is
        // compared too. The order matters: latest is dereferenced once get has succeeded.
        while (!gx::readback::get(stream, &dest, 1) || gfx::readback::latest(stream)->sequence != sequence)
            gfx::wait_for_gpu_progress(50us);
    }
    state.SetBytesProcessed(s64(state.iterations()) * s64(bytes.size()));
    // The texture cache goes first, while its backend and the device are still in place.
    gx::texture::shutdown();
    gfx::set_texture_backend({});
    lumen::test::shut_down_renderer();
    gx::set_sink(gx::default_sink());
}
BENCHMARK(BM_EfbCopyReadback640x528)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
