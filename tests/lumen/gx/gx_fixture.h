// A fresh GX state per test, a sink that records what the decoder hands on,
// and the log lines of the test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lumen/gx/command_processor.h"
#include "lumen/gx/gx_state.h"
#include "lumen/gx/sink.h"
#include "tests/lumen/gx_stream.h"
#include "tests/lumen/log_capture.h"

namespace lumen::test {

// The vectors hold copies of the vertex and index ranges, so a test can inspect them after the
// decoder has moved on. The sink fills this struct by position, so the field order must match the
// initializer in SetUp.
struct RecordedDraw {
    GXPrimitive primitive;
    GXVtxFmt format;
    u16 vertexCount;
    u32 vertexSize;
    std::vector<u8> vertices;
    std::vector<u8> indices;
    u32 indexCount;
};

// Draws and other calls are kept in separate lists, so the order between a draw and a call is not
// recorded.
struct Recorded {
    std::vector<RecordedDraw> draws;
    std::vector<std::string> calls;  // everything else, in order
};

// The sink lambdas capture nothing and reach the record through this one shared instance, which
// SetUp empties before each test.
inline Recorded& recorded()
{
    static Recorded r;
    return r;
}

class GxTest : public testing::Test {
protected:
    void SetUp() override
    {
        gx::g_gxState = gx::GXState();
        recorded() = Recorded();
        // Starting from the default sink keeps a valid handler in the members not replaced below.
        gx::Sink s = gx::default_sink();
        s.draw = [](const gx::DrawCall& d) {
            recorded().draws.push_back({d.primitive, d.format, d.vertexCount, d.vertexSize,
                                        {d.vertices.begin(), d.vertices.end()},
                                        {d.indices.begin(), d.indices.end()}, d.indexCount});
        };
        // The address is printed in hex without a prefix, so 0x1234 reads "copy_tex 1234 true" in
        // the expected strings.
        s.copy_tex = [](u64 dest, bool clear) { note(fmt::format("copy_tex {:x} {}", dest, clear)); };
        s.copy_disp = [](bool clear) { note(fmt::format("copy_disp {}", clear)); };
        s.clear_efb = [](const gx::EfbClear& c) {
            note(fmt::format("clear_efb {} {} {} {} whole={} c={} a={} z={} {:02x}{:02x}{:02x}{:02x} {:x}", c.rect.x,
                             c.rect.y, c.rect.width, c.rect.height, c.wholeTarget, c.color, c.alpha, c.depth, c.value.r,
                             c.value.g, c.value.b, c.value.a, c.depthValue));
        };
        s.set_viewport = [](const webgpu::Viewport& v) {
            note(fmt::format("viewport {} {} {} {} {} {}", v.left, v.top, v.width, v.height, v.near, v.far));
        };
        s.set_scissor = [](const gfx::ClipRect& r) {
            note(fmt::format("scissor {} {} {} {}", r.x, r.y, r.width, r.height));
        };
        s.push_debug_group = [](std::string_view label) { note(fmt::format("push {}", label)); };
        s.pop_debug_group = [] { note("pop"); };
        s.evict_texture_object = [](u32 id) { note(fmt::format("evict_texobj {}", id)); };
        s.invalidate_texture_bindings = [] { note("invalidate_bindings"); };
        gx::set_sink(s);
    }
    void TearDown() override { gx::set_sink(gx::default_sink()); }

    static void note(std::string call) { recorded().calls.push_back(std::move(call)); }
    static const std::vector<RecordedDraw>& draws() { return recorded().draws; }
    static const std::vector<std::string>& calls() { return recorded().calls; }

    // Decodes the whole stream, as the FIFO does across draw-done stops.
    static void run(const GxStream& stream)
    {
        u32 at = 0;
        while (at < stream.size()) {
            const gx::fifo::ProcessResult r = gx::fifo::process(stream.data() + at, stream.size() - at);
            // A decoder that consumed nothing would loop here forever. The assertion only leaves
            // run(), so the calling test carries on with its own checks.
            ASSERT_GT(r.consumed, 0u);
            at += r.consumed;
        }
    }

    // This is a reference to the live global, so tests can preset fields or clear dirty before a
    // run.
    static gx::GXState& state() { return gx::g_gxState; }

    // googletest builds a new fixture object for each test, so the captured lines start afresh
    // too.
    LogCapture log;
};

}  // namespace lumen::test
