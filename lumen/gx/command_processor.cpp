/*
 * Decodes a range of big-endian graphics commands into changes to the shared g_gxState and calls
 * on the sink. process reads an opcode, passes the reader to the code for that command, and stops
 * at the first failed read, at an unknown opcode or at a draw-done write. State commands read
 * their operands first and test the reader before storing them, so a truncated one stores nothing.
 * Draws need a byte size per vertex, which calc_vtx_size derives from the current descriptors and
 * formats and caches in the state, so stream order matters.
 */
#include "lumen/gx/command_processor.h"

#include <algorithm>

#include "lumen/gx/byte_reader.h"
#include "lumen/gx/command_stream.h"
#include "lumen/gx/gx_state.h"
#include "lumen/gx/register_handlers.h"
#include "lumen/gx/sink.h"
#include "lumen/gx/viewport.h"
#include "lumen/log.h"

namespace lumen::gx::fifo {
namespace {

constexpr Module Log{"lumen::gx::fifo"};
// draw_prim takes a 16-bit vertex count, so draw_sized refuses anything larger before it narrows
// its quotient.
constexpr u32 kMaxDrawVertices = 65535;

GXState& st()
{
    return g_gxState;
}

// Host pointers travel in the stream as 64-bit values written by host code.
const u8* host_pointer(u64 address, u32& size)
{
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    // A fuzzed stream's pointers are arbitrary: they are folded into a scratch
    // arena, so what gets exercised is the bounds checks behind them.
    constexpr u64 kArenaSize = 1 << 16;
    static u8 s_arena[kArenaSize];
    // Null stays null, so the callers' null checks are still reached.
    if (address == 0)
        return nullptr;
    // Address 0x1FFF0 with size 64 folds to offset 0xFFF0, where 16 bytes of the arena are left,
    // so size is cut to 16.
    const u64 offset = address % kArenaSize;
    size = static_cast<u32>(std::min<u64>(size, kArenaSize - offset));
    return s_arena + offset;
#else
    (void)size;
    return reinterpret_cast<const u8*>(static_cast<uintptr_t>(address));
#endif
}

// " 00 11 [22] 33": the bytes [first, last] with the one at `marked` bracketed.
std::string hex_dump(const u8* data, u64 first, u64 last, u64 marked)
{
    std::string text;
    for (u64 i = first; i <= last; ++i)
        text += i == marked ? fmt::format("[{:02x}]", data[i]) : fmt::format(" {:02x}", data[i]);
    return text;
}

void log_unknown_opcode(const ByteReader& reader, u64 position)
{
    // The dump builds a string for each byte, work that is wasted when errors are not logged.
    if (!Log.admits(LUMEN_LOG_ERROR))
        return;
    const u8* data = reader.data();
    // Up to 16 bytes on either side of the opcode, cut at the ends of the range: position 20 in a
    // 30-byte range dumps bytes 4 to 29. hex_dump includes its last byte, hence the - 1.
    const u64 first = position >= 16 ? position - 16 : 0;
    const u64 last = std::min(position + 17, reader.size()) - 1;
    Log.error("  hex dump (pos {}-{}):{}", first, last, hex_dump(data, first, last, position));
    Log.error("command_processor: unknown opcode 0x{:02X} at pos {}", data[position], position);
}

// The vertex data of a draw run past the range: the rest of it is dropped.
void handle_draw_overrun(u64 needed, ByteReader& reader)
{
    const u64 p = reader.position();
    const u64 size = reader.size();
    // The bracketed byte is p - 3, which for a plain draw is its opcode, followed by two count
    // bytes. A smaller p would wrap the unsigned subtraction. With p = 40 and size 60 the dump
    // covers bytes 21 to 59 and brackets byte 37.
    if (Log.admits(LUMEN_LOG_ERROR) && p >= 3) {
        const u64 first = p - 3 < 17 ? 0 : p - 19;
        const u64 last = std::min(p + 29, size) - 1;
        Log.error("  hex dump around draw cmd (pos {}-{}):{}", first, last,
                  hex_dump(reader.data(), first, last, p - 3));
    }
    Log.error("draw vertex data overrun: need {} bytes at pos {}, have {}", needed, p, size - p);
    // fail() moves the position to the end, so the position has to be saved and reported before
    // this call.
    reader.fail();
}

std::optional<u32> vertex_size(GXVtxFmt format)
{
    // calc_vtx_size stores format and size together, and only when it succeeds, so a run of draws
    // in one format is measured once and a rejected format is measured again each time.
    if (format == st().lastVtxFmt)
        return st().lastVtxSize;
    return calc_vtx_size(format);
}

// draw_prim drops a draw with fewer vertices than this without a message. Primitives not listed,
// including unsupported ones, count as needing three.
u32 minimum_vertices(u8 primitive)
{
    switch (primitive) {
    case GX_LINES:
    case GX_LINESTRIP: return 2;
    case GX_POINTS: return 1;
    default: return 3;
    }
}

bool primitive_supported(u8 primitive)
{
    switch (primitive) {
    case GX_QUADS:
    case GX_TRIANGLES:
    case GX_TRIANGLESTRIP:
    case GX_TRIANGLEFAN:
    case GX_LINES:
    case GX_LINESTRIP:
    case GX_POINTS: return true;
    default: return false;
    }
}

// Consumes the draw's vertex bytes and hands the draw on.
void draw_prim(u8 primitive, GXVtxFmt format, u16 vertexCount, ByteReader& reader)
{
    const std::optional<u32> size = vertex_size(format);
    // Without a vertex size the end of the draw is unknown and the next command cannot be found,
    // so the reader is failed rather than moved on.
    if (!size) {
        Log.error("draw with vertex format {}: unsupported attribute format; the rest of the range is dropped",
                  format);
        reader.fail();
        return;
    }
    const u64 bytes = u64(*size) * vertexCount;
    if (!reader.has(bytes)) {
        handle_draw_overrun(bytes, reader);
        return;
    }
    // The bytes are consumed before the draw is judged, so one that is too short or of an
    // unsupported primitive still leaves the reader at the next command.
    const std::span<const u8> vertices = reader.take(bytes);
    if (vertexCount < minimum_vertices(primitive))
        return;
    if (!primitive_supported(primitive)) {
        Log.error("unsupported primitive type {}", primitive);
        return;
    }
    // The empty index span and zero index count mark a draw without indices. The vertices are a
    // view into the range being decoded, not a copy.
    sink().draw({static_cast<GXPrimitive>(primitive), format, vertexCount, *size, vertices, {}, 0});
}

void load_indexed_xf(u8 opcode, ByteReader& reader)
{
    const u16 index = reader.read<u16>();
    const u16 descriptor = reader.read<u16>();
    if (!reader.ok())
        return;
    // The opcode counts arrays in steps of 8: kOpLoadIndexedA itself selects GX_POS_MTX_ARRAY, and
    // an opcode 16 higher selects the array two after it. The mask drops the low three bits.
    const u32 attr = GX_POS_MTX_ARRAY + ((opcode & 0xF8) - kOpLoadIndexedA) / 8;
    const ArrayState& array = st().arrays[attr];
    const u64 offset = u64(array.stride) * index;
    // The top four bits hold the word count less one and the low twelve the XF address: 0xB00C
    // means 12 words at address 0x00C.
    const u32 count = (descriptor >> 12) + 1;
    const u32 address = descriptor & 0xFFF;
    if (!array.data) {
        Log.error("indexed XF load from unmapped array {}", attr);
        return;
    }
    // The first comparison keeps the subtraction from wrapping. With an array of 100 bytes and
    // offset 64, 36 bytes are left: 9 words fit and 10 are refused. The operands are already
    // consumed, so only this load is lost.
    if (array.size < offset || array.size - offset < 4 * count) {
        Log.error("indexed XF load outside array {}: offset={}, size={}, array size={}", attr, offset, 4 * count,
                  array.size);
        return;
    }
    // The words come from the array, not the stream, so their byte order is the one
    // load_array_base recorded for that array.
    copy_xf_data(address, array.data + offset, count,
                 array.littleEndian ? WordOrder::LittleEndian : WordOrder::BigEndian);
}

// Reads in stream order and does not test the reader itself: after an overrun the remaining fields
// are zero, so callers check ok() before they use the result.
gfx::ClipRect read_rect(ByteReader& reader)
{
    gfx::ClipRect r;
    r.x = reader.read<s32>();
    r.y = reader.read<s32>();
    r.width = reader.read<s32>();
    r.height = reader.read<s32>();
    return r;
}

// Marks state dirty only when the value differs, so repeating a command costs no rebuild. A
// floating-point NaN compares unequal even to itself and is stored and marked each time.
template <typename T>
void set_changed(T& field, T value, u8 dirtyBits)
{
    if (!(field == value)) {
        field = value;
        st().dirty |= dirtyBits;
    }
}

void load_array_base(u16 subcommand, ByteReader& reader)
{
    const u64 pointer = reader.read<u64>();
    u32 size = reader.read<u32>();
    const u8 littleEndian = reader.read<u8>() == 1 ? 1 : 0;
    if (!reader.ok())
        return;
    // This has to come before the comparison below, because it may shrink size and the array keeps
    // the shrunken value.
    const u8* data = host_pointer(pointer, size);
    // Subcommands count up from GX_LUMEN_LOAD_ARRAYBASE as attributes do from GX_VA_POS.
    // decode_extension has already checked both ends of the subcommand range.
    ArrayState& array = st().arrays[subcommand - GX_LUMEN_LOAD_ARRAYBASE + GX_VA_POS];
    if (array.data == data && array.size == size && array.littleEndian == littleEndian)
        return;
    st().dirty |= DirtyArrays;
    // Moving or resizing an array marks only the arrays; a change of byte order marks the pipeline
    // too. The test must run before the new order is stored.
    if (array.littleEndian != littleEndian)
        st().dirty |= DirtyPipeline;
    array.data = data;
    array.size = size;
    array.littleEndian = littleEndian;
    // The range went with the old pointer, size or byte order, so it is emptied, as process does
    // on a vertex cache invalidation.
    array.range = {};
}

void load_texture_object(ByteReader& reader)
{
    const u8 map = reader.read<u8>();
    const u8* data = reinterpret_cast<const u8*>(static_cast<uintptr_t>(reader.read<u64>()));
    const u32 width = reader.read<u32>();
    const u32 height = reader.read<u32>();
    const u32 format = reader.read<u32>();
    const u32 tlut = reader.read<u32>();
    const bool mipmap = reader.read<u8>() != 0;
    const u32 id = reader.read<u32>();
    const u32 version = reader.read<u32>();
    if (!reader.ok())
        return;
    // The map is checked only after every operand has been read, so a bad one costs this command
    // alone and the reader stays in step.
    if (map >= kTexMapCount) {
        Log.error("GX_LUMEN_LOAD_TEXOBJ: texture map {} out of range", map);
        return;
    }
    TexMapState& slot = st().texMaps[map];
    // A stale slot is reloaded even when every field matches. Without this, loading the same
    // object again after an eviction could be taken for a repeat and skipped.
    const bool stale = (slot.flags & kSlotStale) != 0;
    if (!stale && slot.data == data && slot.width == width && slot.height == height && slot.format == format &&
        slot.tlut == tlut && slot.id == id && slot.version == version &&
        ((slot.flags & kTexMapMipmap) != 0) == mipmap)
        return;
    slot.data = data;
    slot.width = width;
    slot.height = height;
    slot.format = format;
    slot.tlut = tlut;
    slot.id = id;
    slot.version = version;
    // Assigning the whole byte also clears the stale mark.
    slot.flags = mipmap ? kTexMapMipmap : 0;
    st().dirty |= DirtyTextures;
}

void load_tlut(ByteReader& reader)
{
    const u8 index = reader.read<u8>();
    const u8* data = reinterpret_cast<const u8*>(static_cast<uintptr_t>(reader.read<u64>()));
    const u32 format = reader.read<u32>();
    const u16 entries = reader.read<u16>();
    const u32 id = reader.read<u32>();
    const u32 version = reader.read<u32>();
    if (!reader.ok())
        return;
    if (index >= kTlutCount) {
        Log.error("GX_LUMEN_LOAD_TLUT: TLUT slot {} out of range", index);
        return;
    }
    TlutState& slot = st().tluts[index];
    const bool stale = (slot.flags & kSlotStale) != 0;
    if (!stale && slot.data == data && slot.format == format && slot.entries == entries && slot.id == id &&
        slot.version == version)
        return;
    // The comparison needs the slot's old id and version, so it comes before they are overwritten.
    // A change of data, format or entry count alone, or a stale slot reloaded with the same id and
    // version, does not invalidate the bindings.
    if (slot.id != id || slot.version != version)
        sink().invalidate_texture_bindings();
    slot.data = data;
    slot.format = format;
    slot.entries = entries;
    slot.id = id;
    slot.version = version;
    // Only the stale bit is cleared here; the slot's other flags are kept, unlike in
    // load_texture_object.
    slot.flags &= static_cast<u8>(~kSlotStale);
    st().dirty |= DirtyTextures;
}

// Skips a draw's payload of known size, or drops the range when it is not there.
void skip_payload(ByteReader& reader, u64 bytes)
{
    if (!reader.has(bytes)) {
        handle_draw_overrun(bytes, reader);
        return;
    }
    reader.skip(bytes);
}

void draw_sized(ByteReader& reader)
{
    const u8 primitive = reader.read<u8>();
    const u32 bytes = reader.read<u32>();
    // Zero bytes means no payload follows, so there is nothing to skip or draw.
    if (!reader.ok() || bytes == 0)
        return;
    const GXVtxFmt format = primitive & 7;
    const std::optional<u32> size = vertex_size(format);
    // The test for a zero size must come before the remainder, which would divide by it. With
    // 12-byte vertices, 96 bytes make 8 vertices while 100 are rejected. The payload length is in
    // the command, so even an unknown vertex size lets decoding go on after it.
    if (!size || *size == 0 || bytes % *size != 0) {
        Log.error("GX_LUMEN_DRAW_SIZED: {} bytes is not a whole number of size-{} vertices", bytes, size.value_or(0));
        skip_payload(reader, bytes);
        return;
    }
    if (bytes / *size > kMaxDrawVertices) {
        Log.error("GX_LUMEN_DRAW_SIZED: too many vertices ({})", bytes / *size);
        skip_payload(reader, bytes);
        return;
    }
    // The low three bits gave the format and the rest is the primitive. draw_prim looks up the
    // vertex size again, which the cache filled above answers.
    draw_prim(primitive & 0xF8, format, static_cast<u16>(bytes / *size), reader);
}

void draw_indexed(ByteReader& reader)
{
    const u8 primitive = reader.read<u8>();
    const u16 vertexCount = reader.read<u16>();
    const u32 indexCount = reader.read<u32>();
    if (!reader.ok())
        return;
    const GXVtxFmt format = primitive & 7;
    const std::optional<u32> size = vertex_size(format);
    if (!size) {
        Log.error("GX_LUMEN_DRAW_INDEXED: vertex format {} has an unsupported attribute format", format);
        // The vertex bytes cannot be measured without a size, so the next command is out of reach.
        reader.fail();
        return;
    }
    const u64 indexBytes = u64(indexCount) * 2;
    const u64 vertexBytes = u64(vertexCount) * *size;
    if ((primitive & 0xF8) != GX_TRIANGLES) {
        Log.error("GX_LUMEN_DRAW_INDEXED: primitive must be GX_TRIANGLES, got {}", primitive & 0xF8);
        // Both payload lengths are known by now, so the draw can be stepped over and the commands
        // after it still run.
        skip_payload(reader, indexBytes + vertexBytes);
        return;
    }
    // Indices come first in the stream, then vertices. If the first take fails, the second returns
    // an empty span without another message, so one check covers both.
    const std::span<const u8> indices = reader.take(indexBytes);
    const std::span<const u8> vertices = reader.take(vertexBytes);
    if (!reader.ok() || indexCount == 0)
        return;
    for (u32 i = 0; i < indexCount; ++i) {
        // Indices are little-endian, unlike the operands around them: bytes 34 12 make 0x1234.
        const u16 index = static_cast<u16>(indices[2 * i] | (indices[2 * i + 1] << 8));
        // Every index is checked before the draw is handed on, so the sink gets none beyond the
        // vertices supplied. One bad index drops the whole draw, but its bytes are already
        // consumed.
        if (index >= vertexCount) {
            Log.error("GX_LUMEN_DRAW_INDEXED: index {} of a {}-vertex draw; the draw is skipped", index, vertexCount);
            return;
        }
    }
    sink().draw({GX_TRIANGLES, format, vertexCount, *size, vertices, indices, indexCount});
}

void clear_efb(ByteReader& reader)
{
    const u8 flags = reader.read<u8>();
    EfbClear clear;
    clear.rect = read_rect(reader);
    // The flags are independent bits: 5 clears colour and depth inside the rectangle, and adding 8
    // asks for the whole target.
    clear.wholeTarget = (flags & 8) != 0;
    clear.color = (flags & 1) != 0;
    clear.alpha = (flags & 2) != 0;
    clear.depth = (flags & 4) != 0;
    clear.value.r = reader.read<u8>();
    clear.value.g = reader.read<u8>();
    clear.value.b = reader.read<u8>();
    clear.value.a = reader.read<u8>();
    clear.depthValue = reader.read<u32>();
    // All reads are done by now, so an overrun anywhere in the command, even in the depth value,
    // suppresses the clear.
    if (reader.ok())
        sink().clear_efb(clear);
}

void decode_extension(ByteReader& reader)
{
    const u16 subcommand = reader.read<u16>();
    if (!reader.ok())
        return;
    GXState& s = st();
    // Array loads take up a run of subcommand values, one per attribute, so they are matched as a
    // range ahead of the switch.
    if (subcommand >= GX_LUMEN_LOAD_ARRAYBASE && subcommand <= GX_LUMEN_LOAD_ARRAYBASE_LAST) {
        load_array_base(subcommand, reader);
        return;
    }
    switch (subcommand) {
    case GX_LUMEN_SET_RENDER_VIEWPORT: {
        webgpu::Viewport v;
        // The order of this list is the order of the floats in the stream.
        for (f32* field : {&v.left, &v.top, &v.width, &v.height, &v.near, &v.far})
            *field = reader.read<f32>();
        if (reader.ok())
            set_render_viewport(v);
        break;
    }
    case GX_LUMEN_SET_RENDER_SCISSOR: {
        const gfx::ClipRect r = read_rect(reader);
        if (reader.ok())
            set_render_scissor(r);
        break;
    }
    case GX_LUMEN_SET_PROJECTION_FULL: {
        const std::span<const u8> words = reader.take(16 * 4);
        if (!reader.ok())
            break;
        // The matrix arrives row by row: word 6 lands in projection[1][2].
        for (int i = 0; i < 16; ++i)
            s.projection[i / 4][i % 4] = ByteReader::load<f32>(words.data() + 4 * i);
        // The matrix just stored did not come through XF registers 0x20 to 0x26, so they no longer
        // count as written.
        for (u32 reg = 0x20; reg <= 0x26; ++reg)
            s.xfWritten.reset(reg);
        s.dirty |= DirtyUniforms;
        break;
    }
    case GX_LUMEN_PUSH_DEBUG_GROUP: {
        // The label is a view into the command range and is not null-terminated.
        const std::string_view label = reader.read_string();
        if (reader.ok())
            sink().push_debug_group(label);
        break;
    }
    case GX_LUMEN_POP_DEBUG_GROUP: sink().pop_debug_group(); break;
    case GX_LUMEN_INSERT_DEBUG_MARKER: {
        const std::string_view label = reader.read_string();
        if (reader.ok())
            sink().insert_debug_marker(label);
        break;
    }
    case GX_LUMEN_LOAD_TEXOBJ: load_texture_object(reader); break;
    case GX_LUMEN_LOAD_TLUT: load_tlut(reader); break;
    case GX_LUMEN_EVICT_TEXOBJ: {
        const u32 id = reader.read<u32>();
        if (!reader.ok())
            break;
        mark_texture_object_stale(id);
        sink().evict_texture_object(id);
        break;
    }
    case GX_LUMEN_EVICT_TLUT: {
        const u32 id = reader.read<u32>();
        if (!reader.ok())
            break;
        mark_tlut_object_stale(id);
        sink().evict_tlut_object(id);
        break;
    }
    case GX_LUMEN_EVICT_COPY_TEXTURE: {
        const u64 address = reader.read<u64>();
        if (reader.ok())
            sink().evict_copy_texture(address);
        break;
    }
    case GX_LUMEN_SET_TEX_COPY_SRC: {
        const gfx::ClipRect r = read_rect(reader);
        if (reader.ok())
            s.texCopySrc = r;
        break;
    }
    case GX_LUMEN_SET_TEX_COPY_DST: {
        const u32 width = reader.read<u32>();
        const u32 height = reader.read<u32>();
        const u32 format = reader.read<u32>();
        reader.skip(1);  // the mipmap byte
        // The skipped byte counts as an operand too: if it is missing, the width, height and
        // format are not stored.
        if (!reader.ok())
            break;
        s.texCopyWidth = width;
        s.texCopyHeight = height;
        s.texCopyFormat = format;
        break;
    }
    case GX_LUMEN_SET_TEX_COPY_ADDR: {
        const u64 address = reader.read<u64>();
        if (reader.ok())
            s.texCopyDest = address;
        break;
    }
    case GX_LUMEN_SET_TEXOBJ_DATA: {
        const u8 map = reader.read<u8>();
        const u8* data = reinterpret_cast<const u8*>(static_cast<uintptr_t>(reader.read<u64>()));
        if (!reader.ok())
            break;
        if (map >= kTexMapCount) {
            Log.error("GX_LUMEN_SET_TEXOBJ_DATA: texture map {} out of range", map);
            break;
        }
        TexMapState& slot = s.texMaps[map];
        // Only the data pointer is replaced; size and format stay. Zeroing id and version drops
        // the old identity, so a later full load with a nonzero id or version is not taken for a
        // repeat.
        if (slot.data != data) {
            slot.data = data;
            slot.id = 0;
            slot.version = 0;
            s.dirty |= DirtyTextures;
        }
        break;
    }
    case GX_LUMEN_BEGIN_OFFSCREEN: {
        const u32 width = reader.read<u32>();
        const u32 height = reader.read<u32>();
        if (reader.ok())
            sink().begin_offscreen(width, height);
        break;
    }
    case GX_LUMEN_END_OFFSCREEN: sink().end_offscreen(); break;
    case GX_LUMEN_SET_DISP_COPY_SRC: {
        const gfx::ClipRect r = read_rect(reader);
        if (reader.ok())
            s.dispCopySrc = r;
        break;
    }
    case GX_LUMEN_SET_DISP_COPY_LINES: {
        const s32 line = reader.read<s32>();
        const u32 lines = reader.read<u32>();
        if (!reader.ok())
            break;
        s.dispCopyLine = line;
        s.xfbLines = lines;
        break;
    }
    case GX_LUMEN_SET_SCREEN_SPACE_2D: {
        const u8 mode = reader.read<u8>();
        if (!reader.ok())
            break;
        // Mode 1 sets the first flag, mode 2 the second, and any other value clears both, so they
        // are never set together.
        set_changed(s.drawKeepsStretched, mode == 1, DirtyUniforms);
        set_changed(s.drawKeepsCentred, mode == 2, DirtyUniforms);
        break;
    }
    case GX_LUMEN_SET_FILL_WINDOW: {
        const bool enable = reader.read<u8>() != 0;
        const f32 x = reader.read<f32>();
        const f32 y = reader.read<f32>();
        if (!reader.ok())
            break;
        set_changed(s.fitToScreen, enable, DirtyUniforms);
        set_changed(s.fitOffset[0], x, DirtyUniforms);
        set_changed(s.fitOffset[1], y, DirtyUniforms);
        break;
    }
    case GX_LUMEN_DRAW_SIZED: draw_sized(reader); break;
    case GX_LUMEN_DRAW_INDEXED: draw_indexed(reader); break;
    case GX_LUMEN_SET_DRAWS_BLOCKING: {
        const bool blocking = reader.read<u8>() != 0;
        if (reader.ok())
            set_changed(s.drawsBlocking, blocking, DirtyPipeline);
        break;
    }
    case GX_LUMEN_SET_XFB_TARGET: {
        const u32 base = reader.read<u32>();
        const bool repeat = reader.read<u8>() != 0;
        if (!reader.ok())
            break;
        s.xfbBase = base;
        s.xfbRepeat = repeat;
        break;
    }
    // The sink reads this command's operands itself, so it must leave the reader at the next
    // command; process checks for an overrun afterwards.
    case GX_LUMEN_CAPTURE_PEEKS: sink().capture_peeks(reader); break;
    case GX_LUMEN_CAPTURE_COPIES: sink().capture_copies(reader); break;
    case GX_LUMEN_CLEAR_EFB: clear_efb(reader); break;
    case GX_LUMEN_SET_POLYGON_OFFSET: {
        f32 values[5];
        for (f32& value : values)
            value = reader.read<f32>();
        // All five values are read before any is stored, so a short command cannot leave a mix of
        // old and new offsets.
        if (!reader.ok())
            break;
        for (int i = 0; i < 5; ++i)
            set_changed(s.polygonOffset[i], values[i], DirtyPipeline);
        break;
    }
    default: Log.error("Unknown Lumen subcommand: {:04X}", subcommand); break;
    }
}

}  // namespace

// Sums what each attribute takes up in the stream: a direct one its components, an indexed one
// only its index. A 16-bit indexed position and a 16-bit indexed GX_NRM_NBT3 normal give 2 + 6 = 8
// bytes. The result is empty if an attribute cannot be measured, and 0 if none is enabled.
std::optional<u32> calc_vtx_size(GXVtxFmt format)
{
    GXState& s = st();
    const VertexAttrFormat* formats = s.vtxFmts[format];
    u32 size = 0;
    for (u32 a = GX_VA_PNMTXIDX; a <= GX_VA_TEX7; ++a) {
        const GXAttr attr = static_cast<GXAttr>(a);
        const VertexAttrFormat& f = formats[attr];
        // This count gives the normal three separate indices, so it takes 3 or 6 bytes where other
        // indexed attributes take 1 or 2.
        const bool threeIndices = attr == GX_VA_NRM && f.cnt == GX_NRM_NBT3;
        switch (s.vtxDesc[attr]) {
        case GX_NONE: break;
        case GX_DIRECT:
            // The check comes before the size helpers are called, so they are given only supported
            // combinations.
            if (!attribute_format_supported(attr, f.cnt, f.type)) {
                Log.error("vertex format {}: {} has component type {} and count {}", format, attr,
                          static_cast<GXCompType>(f.type), static_cast<GXCompCnt>(f.cnt));
                return std::nullopt;
            }
            size += comp_type_size(attr, static_cast<GXCompType>(f.type)) *
                    comp_cnt_count(attr, static_cast<GXCompCnt>(f.cnt));
            break;
        case GX_INDEX8: size += threeIndices ? 3 : 1; break;
        case GX_INDEX16: size += threeIndices ? 6 : 2; break;
        default:
            Log.error("vertex format {}: {} has descriptor {}", format, attr, static_cast<GXAttrType>(s.vtxDesc[attr]));
            return std::nullopt;
        }
    }
    // Stored only on success: a rejected format returns earlier and leaves the previous pair for
    // vertex_size to use.
    s.lastVtxSize = static_cast<u16>(size);
    s.lastVtxFmt = format;
    return size;
}

void clear_draw_cache()
{
    sink().clear_draw_cache();
}

// Returns how many bytes were dealt with and whether a draw-done stopped decoding. Every other
// ending reports the full length, even when the rest of the range was dropped, so the caller does
// not come back to a broken tail.
ProcessResult process(const u8* data, u32 length)
{
    if (length == 0)
        return {};
    ByteReader reader(data, length);
    GXState& s = st();
    while (reader.position() < length) {
        const u64 position = reader.position();
        const u8 opcode = reader.read<u8>();
        // The low three bits are not part of the command: for draws they carry the vertex format.
        switch (opcode & 0xF8) {
        case kOpNop: break;
        case kOpLoadCp: {
            // One register byte, then a 32-bit value.
            const std::span<const u8> operands = reader.take(5);
            if (reader.ok())
                handle_cp(operands[0], ByteReader::load<u32>(operands.data() + 1));
            break;
        }
        case kOpLoadXf: {
            const u32 header = reader.read<u32>();
            // The upper half of the header is the word count less one and the lower half the
            // address: 0x000B0000 is 12 words, or 48 bytes, for address 0.
            const std::span<const u8> words = reader.take(u64((header >> 16) + 1) * 4);
            if (reader.ok())
                handle_xf(static_cast<u16>(header & 0xFFFF), words);
            break;
        }
        case kOpLoadIndexedA:
        case kOpLoadIndexedB:
        case kOpLoadIndexedC:
        case kOpLoadIndexedD: load_indexed_xf(opcode, reader); break;
        case kOpCallDisplayList:
            // The list is not run, but its 8 operand bytes must still be passed over or they would
            // be decoded as commands.
            reader.skip(8);
            Log.warn("Ignoring nested GX_CMD_CALL_DL");
            break;
        case kOpInvalidateVertexCache:
            for (ArrayState& array : s.arrays)
                array.range = {};
            s.dirty |= DirtyArrays;
            break;
        case kOpExtension: decode_extension(reader); break;
        case kOpLoadBp: {
            const u32 value = reader.read<u32>();
            if (!reader.ok())
                break;
            handle_bp(value);
            // The register is in the top byte. The write is handled first, then decoding stops
            // just past it, so the caller can resume at the returned position.
            if ((value >> 24) == kBpDrawDone)
                return {static_cast<u32>(reader.position()), true};
            break;
        }
        default:
            // Draw opcodes fill the range from kOpDrawFirst up, so they are caught here instead of
            // by a case for each.
            if (opcode >= kOpDrawFirst) {
                const u16 count = reader.read<u16>();
                if (reader.ok())
                    draw_prim(opcode & 0xF8, opcode & 7, count, reader);
                break;
            }
            // The length of an unknown command cannot be told, so the rest of the range is given
            // up.
            log_unknown_opcode(reader, position);
            return {length, false};
        }
        // One check here covers every command above: a handler only has to return on a failed
        // read, and decoding ends.
        if (!reader.ok())
            return {length, false};
    }
    return {length, false};
}

}  // namespace lumen::gx::fifo
