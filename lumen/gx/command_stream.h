// The GX command stream as the renderer accepts it: the console's big-endian
// command format plus opcode 0x50, a big-endian u16 sub-command and its
// payload, through which host code passes what the console format cannot say.
#pragma once

#include "lumen/types.h"

namespace lumen::gx {

// Opcodes with their low three bits cleared.
enum Opcode : u8 {
    kOpNop = 0x00,
    kOpLoadCp = 0x08,
    kOpLoadXf = 0x10,
    kOpLoadIndexedA = 0x20,  // position matrices
    kOpLoadIndexedB = 0x28,  // normal matrices
    kOpLoadIndexedC = 0x30,  // texture matrices
    kOpLoadIndexedD = 0x38,  // lights
    kOpCallDisplayList = 0x40,
    kOpInvalidateVertexCache = 0x48,
    kOpExtension = 0x50,
    kOpLoadBp = 0x60,
    kOpDrawFirst = 0x80,
};

// BP register whose write (draw done) ends a decoded range.
constexpr u8 kBpDrawDone = 0x45;

enum Subcommand : u16 {
    GX_LUMEN_SET_RENDER_VIEWPORT = 0x0001,
    GX_LUMEN_SET_RENDER_SCISSOR = 0x0002,
    GX_LUMEN_SET_PROJECTION_FULL = 0x0003,
    GX_LUMEN_LOAD_ARRAYBASE = 0x0010,  // + array 0..15
    GX_LUMEN_LOAD_ARRAYBASE_LAST = 0x001F,
    GX_LUMEN_PUSH_DEBUG_GROUP = 0x0020,
    GX_LUMEN_POP_DEBUG_GROUP = 0x0021,
    GX_LUMEN_INSERT_DEBUG_MARKER = 0x0022,
    GX_LUMEN_LOAD_TEXOBJ = 0x0030,
    GX_LUMEN_LOAD_TLUT = 0x0031,
    GX_LUMEN_EVICT_TEXOBJ = 0x0032,
    GX_LUMEN_EVICT_TLUT = 0x0033,
    GX_LUMEN_EVICT_COPY_TEXTURE = 0x0034,
    GX_LUMEN_SET_TEX_COPY_SRC = 0x0035,
    GX_LUMEN_SET_TEX_COPY_DST = 0x0036,
    GX_LUMEN_SET_TEX_COPY_ADDR = 0x0037,
    GX_LUMEN_SET_TEXOBJ_DATA = 0x0038,
    GX_LUMEN_BEGIN_OFFSCREEN = 0x0039,
    GX_LUMEN_END_OFFSCREEN = 0x003A,
    GX_LUMEN_SET_DISP_COPY_SRC = 0x003B,
    GX_LUMEN_SET_DISP_COPY_LINES = 0x003C,
    GX_LUMEN_SET_SCREEN_SPACE_2D = 0x003D,
    GX_LUMEN_SET_FILL_WINDOW = 0x003E,
    GX_LUMEN_DRAW_SIZED = 0x0040,
    GX_LUMEN_DRAW_INDEXED = 0x0041,
    GX_LUMEN_SET_DRAWS_BLOCKING = 0x0042,
    GX_LUMEN_SET_XFB_TARGET = 0x0043,
    GX_LUMEN_CAPTURE_PEEKS = 0x0050,
    GX_LUMEN_CAPTURE_COPIES = 0x0051,
    GX_LUMEN_CLEAR_EFB = 0x0052,
    GX_LUMEN_SET_POLYGON_OFFSET = 0x1000,
};

}  // namespace lumen::gx
