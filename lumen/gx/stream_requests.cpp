/*
 * Encodes host requests as extension commands in the FIFO, each a sub-command followed by a fixed
 * payload, so the reader must consume the same fields in the same order and width. Both clears
 * share write_clear. The offscreen calls also publish the FIFO after writing; the others just
 * write.
 */
#include "lumen/gx/stream_requests.h"

#include "lumen/gx/command_stream.h"
#include "lumen/gx/fifo.h"
#include "lumen/lumen.h"

namespace fifo = lumen::gx::fifo;

namespace {

constexpr u8 kClearColor = 1;
constexpr u8 kClearAlpha = 2;
constexpr u8 kClearDepth = 4;
constexpr u8 kClearWholeTarget = 8;

void write_clear(bool whole, bool color, bool alpha, bool depth, GXColor value, u32 depthValue, u32 x, u32 y,
                 u32 width, u32 height)
{
    fifo::write_extension(lumen::gx::GX_LUMEN_CLEAR_EFB);
    // A whole-target clear of colour and depth gives 1 + 4 + 8 = 13. With rectangle, colour and
    // depth value the payload is 1 + 16 + 4 + 4 = 25 bytes.
    fifo::write_u8(static_cast<u8>((color ? kClearColor : 0) | (alpha ? kClearAlpha : 0) |
                                   (depth ? kClearDepth : 0) | (whole ? kClearWholeTarget : 0)));
    for (u32 word : {x, y, width, height})
        fifo::write_u32(word);
    for (u8 channel : {value.r, value.g, value.b, value.a})
        fifo::write_u8(channel);
    fifo::write_u32(depthValue);
}

}  // namespace

void GXCreateFrameBuffer(int width, int height)
{
    fifo::write_extension(lumen::gx::GX_LUMEN_BEGIN_OFFSCREEN);
    fifo::write_u32(static_cast<u32>(width));
    fifo::write_u32(static_cast<u32>(height));
    fifo::publish();
}

void GXRestoreFrameBuffer()
{
    fifo::write_extension(lumen::gx::GX_LUMEN_END_OFFSCREEN);
    fifo::publish();
}

void LumenSetDrawsBlocking(int blocking)
{
    fifo::write_extension(lumen::gx::GX_LUMEN_SET_DRAWS_BLOCKING);
    fifo::write_u8(static_cast<u8>(blocking));
}

void GXClear(bool color, bool alpha, bool depth, GXColor value, u32 depthValue)
{
    // The zero rectangle is still written, to keep the payload one size.
    write_clear(true, color, alpha, depth, value, depthValue, 0, 0, 0, 0);
}

void GXClearSubrect(bool color, bool alpha, bool depth, GXColor value, u32 depthValue, u32 x, u32 y, u32 width,
                    u32 height)
{
    write_clear(false, color, alpha, depth, value, depthValue, x, y, width, height);
}
