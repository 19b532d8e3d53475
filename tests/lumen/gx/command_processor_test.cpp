/*
 * Feeds hand-built command streams to the decoder and checks the GX state, the draws and calls
 * handed to the recording sink, and the log. GxStream builds the bytes, and run() or
 * fifo::process() decodes them. Within a test, state, draws() and calls() carry on from one run to
 * the next, so registers written in one run shape the draws of a later one, and counts include
 * earlier entries. Some tests zero state().dirty by hand before a run to see just the bits that
 * run sets.
 */
#include "lumen/gx/command_processor.h"

#include <cstring>

#include "lumen/gx/command_stream.h"
#include "tests/lumen/gx/gx_fixture.h"

namespace {

using lumen::test::GxStream;
using namespace lumen::gx;

class Decoder : public lumen::test::GxTest {};

// Position XYZ f32 and texture coordinate 0 ST f32, both direct, in format 0.
GxStream textured_quad_setup()
{
    GxStream s;
    // Three position floats and two texture coordinate floats make 12 + 8 = 20 bytes a vertex.
    s.cp(0x50, GX_DIRECT << 9)
        .cp(0x60, GX_DIRECT)
        .cp(0x70, 1 | GX_F32 << 1 | 1 << 21 | GX_F32 << 22)
        .bp(0x00, 1 | 1 << 4)                              // one texgen, one channel, one stage
        .bp(0x28, 0 | 0 << 3 | 1 << 6)                     // stage 0 samples map 0 with coordinate 0
        .bp(0xC0, 8 | 15 << 4 | 15 << 8 | 15 << 12 | 1 << 19)  // colour = texture colour
        .xf(0x1040, {5 << 7});                             // texgen 0 from texture coordinate 0
    return s;
}

TEST_F(Decoder, TexturedQuadBecomesOneDraw)
{
    static const u8 texels[64] = {};
    GxStream s = textured_quad_setup();
    s.ext(GX_LUMEN_LOAD_TEXOBJ).put8(0).put_pointer(texels).put32(4).put32(4).put32(6).put32(0).put8(0).put32(77).put32(1);
    GxStream vertices;
    const float quad[4][5] = {{-1, 1, 0, 0, 0}, {1, 1, 0, 1, 0}, {1, -1, 0, 1, 1}, {-1, -1, 0, 0, 1}};
    for (const auto& v : quad) {
        for (float f : v)
            vertices.putf(f);
    }
    s.draw(GX_QUADS, 0, 4).append(vertices.bytes);
    run(s);

    ASSERT_EQ(draws().size(), 1u);
    const auto& d = draws()[0];
    EXPECT_EQ(d.primitive, GX_QUADS);
    EXPECT_EQ(d.format, 0);
    EXPECT_EQ(d.vertexCount, 4);
    EXPECT_EQ(d.vertexSize, 20u);
    // The sink gets the vertex bytes just as they stood in the stream, still big-endian, and the
    // quad is passed on as GX_QUADS with no indices made for it.
    EXPECT_EQ(d.vertices, vertices.bytes);
    EXPECT_TRUE(d.indices.empty());

    EXPECT_EQ(state().vtxDesc[GX_VA_POS], u32(GX_DIRECT));
    EXPECT_EQ(state().vtxDesc[GX_VA_TEX0], u32(GX_DIRECT));
    EXPECT_EQ(state().vtxFmts[0][GX_VA_POS].cnt, u32(GX_POS_XYZ));
    EXPECT_EQ(state().vtxFmts[0][GX_VA_TEX0].type, u32(GX_F32));
    EXPECT_EQ(state().texMaps[0].data, texels);
    EXPECT_EQ(state().texMaps[0].format, 6u);
    EXPECT_EQ(state().texMaps[0].id, 77u);
    EXPECT_EQ(state().tevStages[0].texMap, 0u);
    EXPECT_EQ(state().tevStages[0].colorArgs[3], 8u);  // d: texture colour
    EXPECT_EQ(state().numTexGens, 1);
    EXPECT_EQ(state().numTevStages, 1);
    // Source row 5 in the XF word is turned into source number 4, texture coordinate 0.
    EXPECT_EQ(state().texGens[0].src, 4u);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(Decoder, VertexSizesFromDescriptorAndFormat)
{
    struct Case {
        const char* name;
        u32 vcdLo, vcdHi, vatA, vatB, vatC;
        u32 size;
    };
    // Nine one-byte matrix indices and a 3-byte u8 position make 12; an f32 NBT is 9 * 4 = 36. An
    // indexed attribute takes just its index, one or two bytes, whatever its format. The exception
    // is bit 31 of the first format word, which gives an NBT three indices: 3 bytes with index8, 6
    // with index16.
    const Case kCases[] = {
        {"nothing", 0, 0, 0, 0, 0, 0},
        {"position xyz f32", 1 << 9, 0, 1 | 4 << 1, 0, 0, 12},
        {"position xy s16", 1 << 9, 0, 0 | 3 << 1, 0, 0, 4},
        {"matrix indices", 0x1FF | 1 << 9, 0, 1, 0, 0, 9 + 3},
        {"normal xyz s8", 1 << 11, 0, 1 << 10, 0, 0, 3},
        {"normal nbt f32", 1 << 11, 0, 1 << 9 | 4 << 10, 0, 0, 36},
        {"colour rgb565, rgba6", 1 << 13 | 1 << 15, 0, 0 << 14 | 4 << 18, 0, 0, 2 + 3},
        {"colour rgba8", 1 << 13, 0, 5 << 14, 0, 0, 4},
        {"tex7 st u16", 0, 1 << 14, 0, 0, 1 << 23 | 2 << 24, 4},
        {"tex4 s u8", 0, 1 << 8, 0, 0 << 27, 0, 1},
        {"index8 position, index16 colour", 2 << 9 | 3 << 13, 0, 0, 0, 0, 3},
        {"index8 normal nbt3", 2 << 11, 0, 1 << 9 | 1u << 31, 0, 0, 3},
        {"index16 normal nbt3", 3 << 11, 0, 1 << 9 | 1u << 31, 0, 0, 6},
        {"index16 normal nbt", 3 << 11, 0, 1 << 9, 0, 0, 2},
        {"all eight texture coordinates st f32", 0, 0x5555, 1 << 21 | 4 << 22,
         1 | 4 << 1 | 1 << 9 | 4 << 10 | 1 << 18 | 4 << 19 | 1 << 27 | 4u << 28,
         1 << 5 | 4 << 6 | 1 << 14 | 4 << 15 | 1 << 23 | 4 << 24, 64},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        run(GxStream().cp(0x50, c.vcdLo).cp(0x60, c.vcdHi).cp(0x72, c.vatA).cp(0x82, c.vatB).cp(0x92, c.vatC));
        // kVertexFormatCount matches no format, so the next call has to work the size out again. A
        // handler that left the old value would give a stale size for the new layout.
        EXPECT_EQ(state().lastVtxFmt, kVertexFormatCount);  // the handlers drop the cached size
        EXPECT_EQ(fifo::calc_vtx_size(2), c.size);
        EXPECT_EQ(state().lastVtxSize, c.size);
        EXPECT_EQ(state().lastVtxFmt, 2u);
    }
    run(GxStream().cp(0x50, 1 << 9).cp(0x72, 7 << 1));
    // Component type 7 has no size, so the result is nullopt, not 0, which is a valid size for an
    // empty descriptor.
    EXPECT_EQ(fifo::calc_vtx_size(2), std::nullopt);
    EXPECT_TRUE(log.contains("GX_VA_POS has component type GXCompType(7)"));
}

TEST_F(Decoder, NopsAndDrawDone)
{
    GxStream nops;
    nops.bytes.assign(37, 0x00);
    // A 0x07 among the zeros must be stepped over as well, without ending the decode.
    nops.bytes[10] = 0x07;
    EXPECT_EQ(fifo::process(nops.data(), nops.size()).consumed, 37u);
    EXPECT_EQ(fifo::process(nops.data(), 0).consumed, 0u);

    GxStream s;
    // Bit 1 of register 0x45 signals draw done. process() returns right after that write, at 2 * 5
    // = 10 bytes, and the caller has to come back with the rest; until then register 0x41 is not
    // written.
    s.bp(0x40, 0x17).bp(0x45, 0x000002).bp(0x41, 0x18);
    const fifo::ProcessResult first = fifo::process(s.data(), s.size());
    EXPECT_EQ(first.consumed, 10u);
    EXPECT_TRUE(first.drawDone);
    EXPECT_FALSE(state().bpWritten.test(0x41));
    const fifo::ProcessResult rest = fifo::process(s.data() + 10, s.size() - 10);
    EXPECT_EQ(rest.consumed, 5u);
    EXPECT_FALSE(rest.drawDone);
    EXPECT_TRUE(state().bpWritten.test(0x41));
}

TEST_F(Decoder, ArrayBaseAndIndexedXfLoad)
{
    float matrices[24];
    for (int i = 0; i < 24; ++i)
        matrices[i] = float(100 + i);
    // Swapped copy for the loads with byte order 0; the host-order floats serve the little-endian
    // load at the end.
    u32 bigEndian[24];
    for (int i = 0; i < 24; ++i)
        bigEndian[i] = __builtin_bswap32(std::bit_cast<u32>(matrices[i]));

    auto arrayBase = [&](const void* data, u32 size, u8 order) {
        return GxStream().ext(0x0010 + 12).put_pointer(data).put32(size).put8(order);
    };
    state().dirty = 0;
    run(arrayBase(bigEndian, sizeof(bigEndian), 0).cp(0xBC, 48));
    EXPECT_EQ(state().dirty, DirtyArrays | DirtyPipeline);  // byte order changed from the default
    EXPECT_EQ(state().arrays[GX_POS_MTX_ARRAY].data, reinterpret_cast<const u8*>(bigEndian));
    state().dirty = 0;
    // The same address, size and order again is no change, so no bit is set.
    run(arrayBase(bigEndian, sizeof(bigEndian), 0));
    EXPECT_EQ(state().dirty, 0);
    // A non-empty range is planted here to show that a changed size resets it.
    state().arrays[GX_POS_MTX_ARRAY].range = {64, 96};
    run(arrayBase(bigEndian, sizeof(bigEndian), 2));  // any value but 1 is big-endian
    EXPECT_EQ(state().dirty, 0);
    run(arrayBase(bigEndian, 48, 0));
    EXPECT_EQ(state().dirty, DirtyArrays);
    EXPECT_EQ(state().arrays[GX_POS_MTX_ARRAY].range.size, 0u);
    // The full 96 bytes are needed again, because matrix 1 covers bytes 48 to 95.
    run(arrayBase(bigEndian, sizeof(bigEndian), 0));

    // XF address 0x018 is 24, and at 12 floats a matrix that is matrix 2. Index 1 with stride 48
    // starts at element 12, so the values run from 112 to 123.
    run(GxStream().indexed_xf(0x20, 1, 12, 0x018));  // matrix 1 of the array into position matrix 2
    EXPECT_EQ(state().pnMatrices[2].pos[0][0], 112);
    EXPECT_EQ(state().pnMatrices[2].pos[2][3], 123);

    run(arrayBase(matrices, sizeof(matrices), 1));
    // 0x024 is 36, the start of matrix 3, and [1][1] is element 5, hence 105.
    run(GxStream().indexed_xf(0x20, 0, 12, 0x024));
    EXPECT_EQ(state().pnMatrices[3].pos[1][1], 105);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(Decoder, TextureAndPaletteObjects)
{
    static const u8 a[4] = {}, b[4] = {};
    auto texobj = [&](const u8* data, u32 id) {
        return GxStream().ext(GX_LUMEN_LOAD_TEXOBJ).put8(3).put_pointer(data).put32(8).put32(8).put32(1).put32(2)
            .put8(1).put32(id).put32(0);
    };
    run(texobj(a, 5));
    EXPECT_EQ(state().texMaps[3].flags, kTexMapMipmap);
    state().dirty = 0;
    // A load equal to what the slot already holds sets no dirty bit.
    run(texobj(a, 5));
    EXPECT_EQ(state().dirty, 0);
    // Eviction goes by object id, not by slot. The stale flag makes the next load count as a
    // change though its fields are the same, and that load clears the flag again.
    run(GxStream().ext(GX_LUMEN_EVICT_TEXOBJ).put32(5));
    EXPECT_EQ(state().texMaps[3].flags, kTexMapMipmap | kSlotStale);
    run(texobj(a, 5));
    EXPECT_EQ(state().dirty, DirtyTextures);
    EXPECT_EQ(state().texMaps[3].flags, kTexMapMipmap);

    state().dirty = 0;
    run(GxStream().ext(GX_LUMEN_SET_TEXOBJ_DATA).put8(3).put_pointer(b));
    EXPECT_EQ(state().texMaps[3].data, b);
    // Replacing just the data resets the id to 0, so the slot is no longer tied to object 5.
    EXPECT_EQ(state().texMaps[3].id, 0u);
    EXPECT_EQ(state().dirty, DirtyTextures);

    auto tlut = [&](u32 id, u32 version) {
        return GxStream().ext(GX_LUMEN_LOAD_TLUT).put8(19).put_pointer(a).put32(1).put16(16).put32(id).put32(version);
    };
    // Three loads give two invalidations: the first is new, the second repeats it, and the third
    // has a new version. Slot 19 is the highest one accepted.
    run(tlut(9, 0).append(tlut(9, 0).bytes).append(tlut(9, 1).bytes));
    EXPECT_EQ(calls(), (std::vector<std::string>{"evict_texobj 5", "invalidate_bindings", "invalidate_bindings"}));
    EXPECT_EQ(state().tluts[19].entries, 16);
    EXPECT_EQ(state().tluts[19].version, 1u);
}

TEST_F(Decoder, SizedAndIndexedDraws)
{
    run(GxStream().cp(0x50, GX_DIRECT << 9).cp(0x71, 1 | GX_F32 << 1));  // format 1: 12-byte vertices
    GxStream v36;
    for (int i = 0; i < 9; ++i)
        v36.putf(float(i));
    // The low three bits of the primitive byte choose the vertex format, here 1. A size of zero is
    // valid and draws nothing.
    run(GxStream().ext(GX_LUMEN_DRAW_SIZED).put8(GX_TRIANGLES | 1).put32(0));
    EXPECT_TRUE(draws().empty());
    // The vertex count is not sent but derived: 36 bytes / 12 = 3.
    run(GxStream().ext(GX_LUMEN_DRAW_SIZED).put8(GX_TRIANGLES | 1).put32(36).append(v36.bytes));
    ASSERT_EQ(draws().size(), 1u);
    EXPECT_EQ(draws()[0].vertexCount, 3);
    EXPECT_EQ(draws()[0].vertices, v36.bytes);

    // The order is vertex count, index count, 16-bit little-endian indices, then big-endian
    // vertices. The BP write behind them would be misread if a length were off by one byte; 0x1B
    // holds depth function 5 in bits 1-3.
    GxStream indexed;
    indexed.ext(GX_LUMEN_DRAW_INDEXED).put8(GX_TRIANGLES | 1).put16(3).put32(6);
    for (u8 i : {0, 1, 2, 2, 1, 0})
        indexed.put8(i).put8(0);  // little-endian
    indexed.append(v36.bytes).bp(0x40, 0x1B);
    run(indexed);
    ASSERT_EQ(draws().size(), 2u);
    EXPECT_EQ(draws()[1].indexCount, 6u);
    EXPECT_EQ(draws()[1].indices, (std::vector<u8>{0, 0, 1, 0, 2, 0, 2, 0, 1, 0, 0, 0}));
    EXPECT_EQ(draws()[1].vertices, v36.bytes);
    EXPECT_EQ(state().depthFunc, 5u);

    // With an index count of zero the three vertices still have to be stepped over, or the BP
    // write that sets depth function 2 would not be found.
    run(GxStream().ext(GX_LUMEN_DRAW_INDEXED).put8(GX_TRIANGLES | 1).put16(3).put32(0).append(v36.bytes).bp(0x40, 0x15));
    EXPECT_EQ(draws().size(), 2u);  // bytes consumed, nothing drawn
    EXPECT_EQ(state().depthFunc, 2u);
}

TEST_F(Decoder, DrawsBelowTheirMinimumAreConsumed)
{
    run(GxStream().cp(0x50, GX_DIRECT << 9).cp(0x70, 0 | GX_U8 << 1));  // 2-byte vertices
    // Quads need four vertices and lines two, so both draws are dropped, but their 4 and 2 data
    // bytes must still be skipped. The point arriving as 0, 7 shows that the decoder stayed in
    // step.
    run(GxStream().draw(GX_QUADS, 0, 2).put16(0).put16(0).draw(GX_LINES, 0, 1).put16(0).draw(GX_POINTS, 0, 1).put16(7));
    ASSERT_EQ(draws().size(), 1u);
    EXPECT_EQ(draws()[0].primitive, GX_POINTS);
    EXPECT_EQ(draws()[0].vertices, (std::vector<u8>{0, 7}));
}

TEST_F(Decoder, HostRequestsGoToTheSink)
{
    GxStream s;
    // The flag byte 0x0D has bit 1 clear, which is the a=false in the recorded call.
    s.ext(GX_LUMEN_CLEAR_EFB).put8(0x0D).put32(1).put32(2).put32(3).put32(4).put8(0x11).put8(0x22).put8(0x33).put8(0x44)
        .put32(0xFFFFFF);
    s.ext(GX_LUMEN_PUSH_DEBUG_GROUP).put16(5).put8('h').put8('e').put8('l').put8('l').put8('o');
    s.ext(GX_LUMEN_POP_DEBUG_GROUP);
    s.ext(GX_LUMEN_SET_RENDER_SCISSOR).put32(1).put32(2).put32(30).put32(40);
    // The address is held in the state until the write to register 0x52 triggers the copy; the
    // sink then sees one copy_tex call.
    s.ext(GX_LUMEN_SET_TEX_COPY_ADDR).put64(0xABCD).bp(0x52, 0);
    // The capture commands carry counted lists of records and add no entry to calls(). Their whole
    // length has to be consumed, or the XFB target behind them would be misread.
    s.ext(GX_LUMEN_CAPTURE_PEEKS).put64(1).put64(2).put32(2).put8(2);
    for (int i = 0; i < 2; ++i)
        s.put64(i).put8(1).put16(3).put16(4);
    s.ext(GX_LUMEN_CAPTURE_COPIES).put64(1).put64(3).put32(1).put64(9).put64(0xABCD);
    s.ext(GX_LUMEN_SET_XFB_TARGET).put32(0x80100000).put8(1);
    run(s);
    EXPECT_EQ(calls(), (std::vector<std::string>{"clear_efb 1 2 3 4 whole=true c=true a=false z=true 11223344 ffffff",
                                                 "push hello", "pop", "scissor 1 2 30 40", "copy_tex abcd false"}));
    EXPECT_EQ(state().renderScissor, (lumen::gfx::ClipRect{1, 2, 30, 40}));
    EXPECT_EQ(state().xfbBase, 0x80100000u);
    EXPECT_TRUE(state().xfbRepeat);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(Decoder, ChangeComparedSubcommands)
{
    auto fill = [](u8 on, float x) { return GxStream().ext(GX_LUMEN_SET_FILL_WINDOW).put8(on).putf(x).putf(0); };
    state().dirty = 0;
    // All of these values equal the starting state, so none may set a bit.
    run(fill(0, 0).ext(GX_LUMEN_SET_SCREEN_SPACE_2D).put8(0).ext(GX_LUMEN_SET_DRAWS_BLOCKING).put8(0));
    EXPECT_EQ(state().dirty, 0);
    run(fill(1, 0.25f));
    EXPECT_EQ(state().dirty, DirtyUniforms);
    EXPECT_EQ(state().fitOffset[0], 0.25f);
    state().dirty = 0;
    // The first NaN replaces 0.25 and would count as a change anyway; it is the second run that
    // compares NaN with NaN.
    run(fill(1, std::numeric_limits<float>::quiet_NaN()));
    state().dirty = 0;
    run(fill(1, std::numeric_limits<float>::quiet_NaN()));
    EXPECT_EQ(state().dirty, DirtyUniforms);  // a NaN never compares equal
    state().dirty = 0;
    run(GxStream().ext(GX_LUMEN_SET_SCREEN_SPACE_2D).put8(2).ext(GX_LUMEN_SET_DRAWS_BLOCKING).put8(1));
    EXPECT_TRUE(state().drawKeepsCentred);
    EXPECT_EQ(state().dirty, DirtyUniforms | DirtyPipeline);
    state().dirty = 0;
    GxStream offset;
    offset.ext(GX_LUMEN_SET_POLYGON_OFFSET);
    for (float f : {1.0f, 2.0f, 0.0f, 0.0f, 0.0f})
        offset.putf(f);
    run(offset);
    EXPECT_EQ(state().dirty, DirtyPipeline);
    state().dirty = 0;
    // The same five floats again must not cause another pipeline change.
    run(offset);
    EXPECT_EQ(state().dirty, 0);
    EXPECT_EQ(state().polygonOffset[1], 2.0f);
}

// Malformed commands: each is logged, nothing outside the GX state is
// touched, and decoding goes on after it when the stream can still be followed.
TEST_F(Decoder, BadInputIsLoggedAndSkipped)
{
    static const u8 small[16] = {};
    struct Case {
        const char* name;
        GxStream stream;
        // Expected part of the log text. Its numbers follow from the row: the load past the array
        // starts at 1 * 36 = 36 of 16 bytes, and the index written as 0x0100 is read little-endian
        // as 1.
        const char* message;
        // Whether the marker write to register 0x40 is reached, that is, whether decoding carries
        // on after the bad command.
        bool continues;
        bool marker = true;  // a BP write after the bad command
    };
    // The rows that stop decoding have a command whose length is unknown or runs past the end; in
    // the others the length is known, so it can be skipped. For the vertex data row, two 6-byte CP
    // writes and a 3-byte draw header put the data at position 15. It needs 3 * 12 = 36 bytes, and
    // 4 plus the 5-byte marker are there.
    const Case kCases[] = {
        {"unknown opcode", GxStream().put8(0x18), "unknown opcode 0x18 at pos 0", false},
        {"cut-off BP load", GxStream().put8(0x61).put16(0x4000), "Reader overrun: need 4 bytes at offset 1, have 2", false,
         false},
        {"projection matrix missing", GxStream().ext(GX_LUMEN_SET_PROJECTION_FULL), "Reader overrun: need 64 bytes at offset 3, have 5", false},
        {"XF load longer than the range", GxStream().put8(0x10).put32(0xFFFF1000).put32(0), "Reader overrun", false},
        {"vertex data past the range", GxStream().cp(0x50, 1 << 9).cp(0x70, 1 | 4 << 1).draw(GX_TRIANGLES, 0, 3).put32(0),
         "draw vertex data overrun: need 36 bytes at pos 15, have 9", false},
        {"unsupported vertex format", GxStream().cp(0x50, 1 << 9).cp(0x70, 7 << 1).draw(GX_TRIANGLES, 0, 3),
         "unsupported attribute format", false},
        {"draw of primitive 0x88", GxStream().cp(0x50, 1 << 9).cp(0x70, 0).draw(0x88, 0, 3).put16(0).put16(0).put16(0),
         "unsupported primitive type 136", true},
        {"texture map 8", GxStream().ext(GX_LUMEN_LOAD_TEXOBJ).put8(8).put64(0).put32(0).put32(0).put32(0).put32(0)
                              .put8(0).put32(0).put32(0),
         "texture map 8 out of range", true},
        {"texture data map 200", GxStream().ext(GX_LUMEN_SET_TEXOBJ_DATA).put8(200).put64(1), "texture map 200 out of range",
         true},
        {"TLUT slot 20", GxStream().ext(GX_LUMEN_LOAD_TLUT).put8(20).put64(0).put32(0).put16(0).put32(0).put32(0),
         "TLUT slot 20 out of range", true},
        {"indexed load from unmapped array", GxStream().indexed_xf(0x38, 0, 1, 0x600),
         "indexed XF load from unmapped array 24", true},
        {"indexed load past the array",
         GxStream().ext(0x0010 + 13).put_pointer(small).put32(16).put8(0).cp(0xBD, 36).indexed_xf(0x28, 1, 9, 0x400),
         "indexed XF load outside array 22: offset=36, size=36, array size=16", true},
        {"sized draw not whole vertices",
         GxStream().cp(0x50, 1 << 9).cp(0x70, 1 | 4 << 1).ext(GX_LUMEN_DRAW_SIZED).put8(0x90).put32(40).put32(0).put32(0)
             .put32(0).put32(0).put32(0).put32(0).put32(0).put32(0).put32(0).put32(0),
         "GX_LUMEN_DRAW_SIZED: 40 bytes is not a whole number of size-12 vertices", true},
        {"indexed draw of quads", GxStream().cp(0x50, 1 << 9).cp(0x70, 0).ext(GX_LUMEN_DRAW_INDEXED).put8(0x80).put16(1)
                                      .put32(1).put16(0).put16(0),
         "primitive must be GX_TRIANGLES, got 128", true},
        {"index beyond the vertices", GxStream().cp(0x50, 1 << 9).cp(0x70, 0).ext(GX_LUMEN_DRAW_INDEXED).put8(0x90)
                                          .put16(1).put32(3).put16(0).put16(0).put16(0x0100).put16(0),
         "index 1 of a 1-vertex draw", true},
        {"unknown sub-command", GxStream().ext(0x0777), "Unknown Lumen subcommand: 0777", true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Runs the fixture's set-up again for each row. A 0x40 bit left by an earlier row would
        // let a later one pass without its own marker being decoded.
        SetUp();
        GxStream s = c.stream;
        // Behind the cut-off BP load a marker would supply the bytes that load lacks, so that row
        // goes without.
        if (c.marker)
            s.bp(0x40, 0x15);
        const fifo::ProcessResult r = fifo::process(s.data(), s.size());
        // Even when decoding stops early the whole range counts as consumed, so a caller does not
        // come back to the bad bytes.
        EXPECT_EQ(r.consumed, s.size());
        EXPECT_TRUE(log.contains(c.message)) << (log.lines().empty() ? "" : log.lines().back().message);
        EXPECT_EQ(state().bpWritten.test(0x40), c.continues);
        EXPECT_TRUE(draws().empty());
        log.clear();
    }
}

TEST_F(Decoder, UnknownOpcodeDumpsTheBytesAroundIt)
{
    GxStream s;
    // Positions 0 to 4 are no-ops, so decoding gets as far as the 0x7A at position 5.
    for (u8 i = 0; i < 30; ++i)
        s.put8(i == 5 ? 0x7A : 0);
    fifo::process(s.data(), s.size());
    ASSERT_EQ(log.lines().size(), 2u);
    // The dump comes before the message. It ends 16 bytes past the opcode, 5 + 16 = 21, starts no
    // earlier than position 0, and marks the opcode with brackets.
    EXPECT_EQ(log.lines()[0].message,
              "  hex dump (pos 0-21): 00 00 00 00 00[7a] 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(log.lines()[1].message, "command_processor: unknown opcode 0x7A at pos 5");
}

}  // namespace
