// Debug groups and markers of the host GX API: labels that reach the GPU
// frame through the decoder.
#include <cstring>

#include "lumen/gx/api/gx_api.h"
#include "lumen/gx/command_stream.h"
#include "lumen/gx/fifo.h"
#include "lumen/log.h"

using namespace lumen::gx;

namespace {

constexpr lumen::Module Log{"lumen::gx"};
constexpr size_t kMaxLabelBytes = 0xFFFF;

// A big-endian u16 length and the bytes, without terminator.
void write_label(u16 subcommand, const char* label)
{
    size_t length = std::strlen(label);
    if (length > kMaxLabelBytes) {
        Log.warn("Debug marker size over u16 max, truncating");
        length = kMaxLabelBytes;
    }
    fifo::write_extension(subcommand);
    fifo::write_u16(static_cast<u16>(length));
    fifo::write_data(label, static_cast<u32>(length));
}

}  // namespace

void GXPushDebugGroup(const char* label)
{
    write_label(GX_LUMEN_PUSH_DEBUG_GROUP, label);
}

void GXPopDebugGroup()
{
    fifo::write_extension(GX_LUMEN_POP_DEBUG_GROUP);
}

void GXInsertDebugMarker(const char* label)
{
    write_label(GX_LUMEN_INSERT_DEBUG_MARKER, label);
}
