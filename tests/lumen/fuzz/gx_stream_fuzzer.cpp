// Feeds arbitrary byte streams to the GX decoder through the FIFO buffer, from
// the power-on register state, with a sink that touches every byte it is given.
#include <cstdint>
#include <cstdlib>

#include "lumen/config.h"
#include "lumen/gx/fifo.h"
#include "lumen/gx/gx_state.h"
#include "lumen/gx/sink.h"

namespace {

volatile uint32_t s_touched;

void touch(std::span<const u8> bytes)
{
    uint32_t sum = 0;
    for (u8 b : bytes)
        sum += b;
    s_touched = s_touched + sum;
}

bool set_up()
{
    lumen::g_config.log_level = LUMEN_LOG_DEBUG;  // every message is formatted
    lumen::g_config.log_callback = [](LumenLogLevel, const char*, const char*, uint32_t) {};
    lumen::gx::Sink sink = lumen::gx::default_sink();
    sink.draw = [](const lumen::gx::DrawCall& draw) {
        if (draw.vertices.size() != u64(draw.vertexSize) * draw.vertexCount ||
            draw.indices.size() != u64(draw.indexCount) * 2)
            std::abort();
        touch(draw.vertices);
        touch(draw.indices);
    };
    sink.push_debug_group = [](std::string_view label) {
        touch({reinterpret_cast<const u8*>(label.data()), label.size()});
    };
    lumen::gx::set_sink(sink);
    lumen::gx::fifo::init(lumen::gx::fifo::Deferred);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool s_ready = set_up();
    (void)s_ready;
    if (size > 1 << 20)
        return -1;
    lumen::gx::g_gxState = lumen::gx::GXState();
    lumen::gx::fifo::write_data(data, static_cast<u32>(size));
    lumen::gx::fifo::drain();
    return 0;
}
