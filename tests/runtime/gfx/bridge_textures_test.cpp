// Texture objects, their identity and revisions, palette slots and ids,
// and the check of EFB-copy memory the game wrote since.
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "runtime/gfx/texture_identity.h"
#include "tests/runtime/gfx/bridge_fixture.h"

using namespace gfxtest;

namespace {

// Checks what the bridge sends ahead of a draw when textures, palettes or EFB copies are involved.
// A test fills guest memory, sets graphics registers through the fixture's helpers and calls
// draw(), which cuts the draw off the emitted bytes and has parse() turn the rest into a Sent
// record. Registers and memory carry over from one draw to the next, so the order of fills, frames
// and draws decides what is announced again. Between two draws of an unpaletted texture,
// nextFrame() is needed if the second is to look at its bytes anew.
struct TextureObject {
    u32 map, width, height, format, slot, mipmapped, id, revision;
    u64 pointer;
};

struct PaletteObject {
    u32 slot, format, entries, id, revision;
    u64 pointer;
};

// What one draw() announced, each list in stream order. An empty list means that nothing of that
// kind was sent.
struct Sent {
    std::vector<TextureObject> textures;
    std::vector<PaletteObject> palettes;
    std::vector<u64> forgotten;  // copy textures dropped
};

// Big-endian whatever the host's byte order. The caller must know that four bytes follow `at`, as
// the size is not checked here.
u32 rd32(const Bytes& b, size_t at) { return u32(b[at]) << 24 | u32(b[at + 1]) << 16 | u32(b[at + 2]) << 8 | b[at + 3]; }
u64 rd64(const Bytes& b, size_t at) { return u64(rd32(b, at)) << 32 | rd32(b, at + 4); }

// The extension commands ahead of a draw, read by their fixed sizes.
Sent parse(const Bytes& b)
{
    Sent sent;
    size_t at = 0;
    // Stops at the first byte that is not 0x50, or when fewer than the three bytes of opcode and
    // sub-command are left.
    while (at + 3 <= b.size() && b[at] == 0x50) {
        const u16 sub = u16(b[at + 1] << 8 | b[at + 2]);
        at += 3;
        // The body is 34 bytes: map 1, pointer 8, four words 16, mipmapped 1, id 4, revision 4.
        // The pointer comes second in the stream but last in the struct, hence the read at + 1 at
        // the end.
        if (sub == 0x0030) {
            sent.textures.push_back({b[at], rd32(b, at + 9), rd32(b, at + 13), rd32(b, at + 17), rd32(b, at + 21),
                                     b[at + 25], rd32(b, at + 26), rd32(b, at + 30), rd64(b, at + 1)});
            at += 34;
        } else if (sub == 0x0031) {
            // 23 bytes: slot 1, pointer 8, format 4, entries 2, id 4, revision 4. The entry count
            // is the one 16-bit field.
            sent.palettes.push_back({b[at], rd32(b, at + 9), u32(b[at + 13] << 8 | b[at + 14]), rd32(b, at + 15),
                                     rd32(b, at + 19), rd64(b, at + 1)});
            at += 23;
        } else if (sub == 0x0034) {
            sent.forgotten.push_back(rd64(b, at));
            at += 8;
        } else if (sub >= 0x0010 && sub <= 0x001F) {
            // Not of interest here, but the size must be right, or the next command would be read
            // from the wrong byte.
            at += 13;
        } else {
            // The length of an unknown command is unknown too, so nothing after it can be read.
            ADD_FAILURE() << "unexpected extension " << sub;
            break;
        }
    }
    return sent;
}

// Width and height are stored less one in ten bits each, the format from bit 20: 16 x 16 in format
// 4 gives 0x403C0F.
u32 image0(u32 width, u32 height, u32 format) { return (width - 1) | (height - 1) << 10 | format << 20; }

class Textures : public BridgeTest {
protected:
    void SetUp() override
    {
        BridgeTest::SetUp();
        // Positions are direct, and the zero format below makes them two unsigned bytes. draw()
        // must therefore put exactly two bytes after its one-vertex command.
        cp(0x50, 1 << 9);
        cp(0x70, 0);
    }

    // Map 0's registers: mipmapped with a trilinear filter and `levels`.
    void texture(u32 address, u32 width, u32 height, u32 format, u32 levels = 1, u32 palette = 0)
    {
        const bool mip = levels > 1;
        bp(0x80, mip ? 2u << 5 : 0);
        // The largest level is in sixteenths from bit 8, so a whole level is 1 << 12: three levels
        // give 0x2000.
        bp(0x84, mip ? (levels - 1) << 12 : 0);
        bp(0x88, image0(width, height, format));
        bp(0x94, address >> 5);
        bp(0x98, palette);
    }
    void paletteLoad(u32 address, u32 tmem, u32 entries)
    {
        // The address goes first because the write to 0x65 starts the load. That register counts
        // in blocks of 16 entries, so `entries` has to be a multiple of 16.
        bp(0x64, address >> 5);
        bp(0x65, tmem | (entries / 16) << 10);
    }
    Sent draw()
    {
        // Drops the output of earlier register writes and draws, so that parse() sees this draw's
        // commands alone.
        out();
        send(Stream().draw(0x90, 0, 1).put8(0).put8(0));
        Bytes b = out();
        // Opcode 1, vertex count 2, vertex 2 bytes. The draw must have been emitted, as its five
        // bytes are taken off unconditionally.
        b.resize(b.size() - 5);  // the draw itself
        return parse(b);
    }
    void nextFrame()
    {
        rt::gfx::bridge::endFrame();
        // Past the sixtieth of a second within which a texture is not hashed again.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    void fill(u32 address, u32 bytes, u8 value)
    {
        for (u32 i = 0; i < bytes; ++i)
            fx.w8(0x80000000 | (address + i), value);
    }
};

// The id stands for the place and shape of a texture, the revision for its contents. A new frame
// announces the texture again even when neither has changed.
TEST_F(Textures, ChangedBytesKeepTheIdAndGetTheNextRevision)
{
    const u32 at = 0x00100000;
    fill(at, 512, 0x11);
    texture(at, 16, 16, 4);
    const Sent first = draw();
    ASSERT_EQ(first.textures.size(), 1u);
    const TextureObject t = first.textures[0];
    EXPECT_EQ(t.pointer, reinterpret_cast<u64>(host(at)));
    EXPECT_EQ(t.width, 16u);
    EXPECT_EQ(t.format, 4u);
    EXPECT_NE(t.id, 0u);
    EXPECT_TRUE(draw().textures.empty());  // unchanged within the frame: nothing sent

    nextFrame();
    const Sent same = draw();
    ASSERT_EQ(same.textures.size(), 1u);
    EXPECT_EQ(same.textures[0].id, t.id);
    EXPECT_EQ(same.textures[0].revision, t.revision);

    nextFrame();
    // Byte 100 of the 512 that 16 x 16 texels of 16 bits take up, so a single changed byte inside
    // the texture is enough.
    fx.w8(0x80000000 | (at + 100), 0x22);
    const Sent changed = draw();
    ASSERT_EQ(changed.textures.size(), 1u);
    EXPECT_EQ(changed.textures[0].id, t.id);
    EXPECT_EQ(changed.textures[0].revision, t.revision + 1);
}

TEST_F(Textures, EveryDifferentReadOfTheSameMemoryIsAnotherTexture)
{
    struct Case {
        const char* name;
        u32 address, image0, levels;
        bool mipmapped;
    };
    const u32 at = 0x00100000;
    const Case kCases[] = {
        {"16x16 RGB565", at, image0(16, 16, 4), 1, false},
        {"other size", at, image0(8, 32, 4), 1, false},
        {"other format", at, image0(16, 16, 5), 1, false},
        {"mipmapped", at, image0(16, 16, 4), 1, true},
        {"two levels", at, image0(16, 16, 4), 2, true},
        // Apart only in bit 24 of the address and in the level count: a key
        // made by mixing the fields into one word would take these as one.
        {"address bit 24, two levels", 0x01001000, image0(8, 8, 6), 2, true},
        {"three levels", 0x00001000, image0(8, 8, 6), 3, true},
    };
    std::set<u32> ids;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        u32 id = 0, revision = 0;
        // Asked directly, without registers or a draw. The memory is left unfilled, since the ids
        // must differ by address, shape and levels whatever the bytes are.
        rt::gfx::textureIdentity(c.address, c.image0, c.mipmapped, c.levels, host(c.address), id, revision);
        EXPECT_NE(id, 0u);
        EXPECT_TRUE(ids.insert(id).second) << "id " << id << " given twice";
    }
}

TEST_F(Textures, TexturesReachingPastMainMemoryAreNotSent)
{
    // The first bytes lie in main memory, the rest of the 64 x 64 RGBA8
    // texture (16 KiB) would not.
    texture(0x01FFFFE0, 64, 64, 6);
    EXPECT_TRUE(draw().textures.empty());
    // Starting at 1 shows that the call itself writes the 0 that means no identity.
    u32 id = 1, revision = 1;
    // Level 0 takes 0x4000 bytes and ends exactly at 0x02000000, so it alone would fit; the 32 x
    // 32 level after it does not.
    rt::gfx::textureIdentity(0x01FFC000, image0(64, 64, 6), true, 2, host(0x01FFC000), id, revision);
    EXPECT_EQ(id, 0u) << "the second level lies past main memory";
}

TEST_F(Textures, PalettesWithEqualBytesShareAnIdAndSlotsGoRoundRobin)
{
    const u32 tex = 0x00100000;
    fill(tex, 256, 0);
    // Seventeen palettes of 16 entries, each at its own TMEM offset; the
    // first and the last two have equal bytes.
    for (u32 p = 0; p < 18; ++p)
        fill(0x00200000 + p * 0x100, 32, u8(p == 0 || p >= 16 ? 0xAA : p));
    std::vector<PaletteObject> sent;
    for (u32 p = 0; p < 18; ++p) {
        SCOPED_TRACE(p);
        paletteLoad(0x00200000 + p * 0x100, p * 8, 16);
        // The texture names its palette by the TMEM offset just loaded, with palette format 2 from
        // bit 10. A different offset each time makes every draw send both objects.
        texture(tex, 16, 16, 9, 1, p * 8 | 2 << 10);
        const Sent s = draw();
        ASSERT_EQ(s.palettes.size(), 1u);
        ASSERT_EQ(s.textures.size(), 1u);
        EXPECT_EQ(s.textures[0].slot, s.palettes[0].slot);
        EXPECT_EQ(s.palettes[0].format, 2u);
        EXPECT_EQ(s.palettes[0].entries, 16u);
        EXPECT_EQ(s.palettes[0].revision, 0u);
        EXPECT_EQ(s.palettes[0].pointer, reinterpret_cast<u64>(host(0x00200000 + p * 0x100)));
        sent.push_back(s.palettes[0]);
    }
    // Slots follow the order of loading, not the contents: palette 16 takes slot 0 and palette 17
    // slot 1, though both carry the id of palette 0.
    for (u32 p = 0; p < 18; ++p)
        EXPECT_EQ(sent[p].slot, p % 16) << p;
    EXPECT_EQ(sent[16].id, sent[0].id);
    EXPECT_EQ(sent[17].id, sent[0].id);
    EXPECT_NE(sent[1].id, sent[0].id);
    EXPECT_NE(sent[2].id, sent[1].id);

    // The same palette load again in the same slot sends nothing new.
    const Sent again = draw();
    EXPECT_TRUE(again.palettes.empty());
    EXPECT_TRUE(again.textures.empty());  // looked at, as paletted maps are on every draw, and unchanged
}

// The hooks below capture nothing, so they reach the running test's vector through this pointer.
// It is valid only while that test runs.
std::vector<std::string>* s_seen = nullptr;

TEST_F(Textures, TexturesAreShownToTheIconsPromptsAndDumps)
{
    std::vector<std::string> seen;
    s_seen = &seen;
    // A copy of the whole table, put back at the end so that later tests do not call these
    // lambdas.
    const rt::gfx::Hooks saved = rt::gfx::hooks();
    rt::gfx::hooks().buttonIconsNoteTexture = [](u32 format, u32 w, u32 h, const u8*, u32 bytes) {
        s_seen->push_back("icons " + std::to_string(format) + " " + std::to_string(w) + "x" + std::to_string(h) + " " +
                          std::to_string(bytes));
    };
    rt::gfx::hooks().promptTextNoteTexture = [](u32 format, u32 w, u32 h, const u8*, u32, u32 paletteFormat,
                                                const u8* palette, u32 entries) {
        s_seen->push_back("prompt " + std::to_string(format) + " " + std::to_string(w) + "x" + std::to_string(h) +
                          (palette ? " palette " + std::to_string(paletteFormat) + " " + std::to_string(entries) : ""));
    };
    rt::gfx::hooks().texdumpDirectory = []() -> const std::string& {
        static const std::string folder = "dumps";
        return folder;
    };
    rt::gfx::hooks().texdumpDump = [](u32 format, u32 w, u32 h, bool, const u8*, u32, const u8* palette, u32) {
        s_seen->push_back("dump " + std::to_string(format) + " " + std::to_string(w) + "x" + std::to_string(h) +
                          (palette ? " with palette" : ""));
    };
    struct Case {
        const char* name;
        u32 width, height, format;
        bool palette;
        std::vector<std::string> expected;
    };
    // Sizes count whole 8 x 8 blocks of 32 bytes for C4 and CMPR: 222 x 14 is 28 x 2 blocks, 1792
    // bytes, and 170 x 42 is 22 x 6 blocks, 4224 bytes. The order of the strings is the order of
    // the calls.
    const Case kCases[] = {
        {"plain", 16, 16, 4, false, {"icons 4 16x16 512", "dump 4 16x16"}},
        {"prompt, C4", 222, 14, 8, true,
         {"icons 8 222x14 1792", "prompt 8 222x14 palette 1 16", "dump 8 222x14 with palette"}},
        {"prompt, CMPR", 170, 42, 14, false, {"icons 14 170x42 4224", "prompt 14 170x42", "dump 14 170x42"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        seen.clear();
        if (c.palette)
            paletteLoad(0x00200000, 0, 16);
        texture(0x00100000, c.width, c.height, c.format, 1, c.palette ? 1 << 10 : 0);
        draw();
        EXPECT_EQ(seen, c.expected);
    }
    rt::gfx::hooks() = saved;
    s_seen = nullptr;
}

TEST_F(Textures, CopyMemoryStaysTheCopyUntilReadWithAnotherShape)
{
    const u32 dest = 0x00300000;
    // A 16 x 16 RGB565 texture copy.
    bp(0x49, 0);
    bp(0x4A, 15 | 15 << 10);
    bp(0x4B, dest >> 5);
    // The write to 0x52 performs the copy, so source, size and destination have to be set before
    // it.
    bp(0x52, 4 << 4);
    ASSERT_EQ(state().copyDests.count(dest), 1u);
    texture(dest, 16, 16, 4);
    const Sent copy = draw();
    ASSERT_EQ(copy.textures.size(), 1u);
    EXPECT_EQ(copy.textures[0].id, 0u) << "copies are the renderer's to identify";

    testing::internal::CaptureStderr();
    nextFrame();
    // Only the first 64 of 512 bytes change. Read with the copy's own shape, the memory still
    // counts as the copy.
    fill(dest, 64, 0x5A);
    EXPECT_TRUE(draw().forgotten.empty());
    EXPECT_EQ(state().copyDests.count(dest), 1u);

    nextFrame();
    fill(dest, 64, 0x6B);
    // 32 x 8 takes the same 512 bytes as 16 x 16, so only the shape tells this read from the copy.
    // The copy is forgotten and the memory gets an ordinary id.
    texture(dest, 32, 8, 4);
    const Sent reused = draw();
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_EQ(reused.forgotten.size(), 1u);
    EXPECT_EQ(reused.forgotten[0], reinterpret_cast<u64>(host(dest)));
    EXPECT_EQ(state().copyDests.count(dest), 0u);
    ASSERT_EQ(reused.textures.size(), 1u);
    EXPECT_NE(reused.textures[0].id, 0u);
    EXPECT_NE(log.find("texture at 00300000 (16x16, 16 bits): memory changed since an EFB copy (16x16, 16 bits) went "
                       "there: still the copy"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("(32x8, 16 bits): memory changed since an EFB copy (16x16, 16 bits) went there: copy dropped"),
              std::string::npos)
        << log;
}

}  // namespace
