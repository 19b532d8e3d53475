// The host GX API after GXInit, writing into a deferred FIFO over the
// recording GX fixture: what the calls of a test wrote can be compared as
// bytes and then decoded into the GX state.
#pragma once

#include <bit>
#include <string>
#include <vector>

#include "lumen/gx/api/gx_api.h"
#include "lumen/gx/fifo.h"
#include "tests/lumen/gx/gx_fixture.h"

namespace lumen::test {

class GxApiTest : public GxTest {
protected:
    void SetUp() override
    {
        GxTest::SetUp();
        gx::Sink s = gx::sink();
        s.insert_debug_marker = [](std::string_view label) { note("marker " + std::string(label)); };
        gx::set_sink(s);
        gx::fifo::init(gx::fifo::Deferred);
        GXInit(nullptr, 0);
        GXFlush();
        decode();
        recorded() = Recorded();
    }
    void TearDown() override
    {
        gx::fifo::set_draw_done_callback(nullptr);
        gx::fifo::shutdown();
        GxTest::TearDown();
    }

    // The bytes written since the last decode or drop.
    static std::vector<u8> written()
    {
        const u8* data = gx::fifo::get_buffer_data();
        return {data, data + gx::fifo::get_buffer_size()};
    }
    static void drop() { gx::fifo::clear_buffer(); }
    // Decodes what was written, as draw done does.
    static void decode() { gx::fifo::drain(); }

    static u32 f2u(f32 value) { return std::bit_cast<u32>(value); }
};

}  // namespace lumen::test
