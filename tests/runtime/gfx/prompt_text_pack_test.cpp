// Prompt texts over a pack's block-compressed version: which files qualify,
// the block columns moved, icons encoded as BC7 and decoded back (by the
// test's mode-6 decoder and by Pillow), and the file offered as a virtual
// replacement that the renderer's DDS reader accepts.
#include "runtime/gfx/prompt_text_pack.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "lumen/texture/replacement/dds.h"
#include "lumen/texture/replacement/replacement_name.h"
#include "runtime/gfx/bc7_encode.h"
#include "runtime/gfx/button_icons.h"
#include "runtime/gfx/prompt_text.h"
#include "runtime/gfx/prompt_text_icons.h"
#include "runtime/gfx/texdump.h"
#include "runtime/input/settings.h"
#include "runtime/mods/renderer_replacements.h"
#include "runtime/mods/texture_packs.h"
#include "tests/runtime/gfx/block_reference.h"
#include "tests/runtime/gfx/game_textures.h"
#include "tests/runtime/gfx/gfx_test_support.h"

namespace {

using namespace gfxtest;
using namespace rt::gfx::prompts;
namespace fs = std::filesystem;

// These rely on the order of kPrompts: 224 × 12, 222 × 14, 330 × 14 and 170 × 42 texels.
const Prompt& kPause = kPrompts[0];
const Prompt& kRadio = kPrompts[1];
const Prompt& kCall = kPrompts[2];
const Prompt& kTorture = kPrompts[3];

// Mode-6 blocks of noise, so that every block decodes and differs.
Bytes bc7Blocks(size_t count, u32 seed)
{
    // 64 bytes are the 16 RGBA texels of one block. The seed goes up by one a block, so a block
    // copied from the wrong place does not compare equal.
    Bytes out;
    for (size_t i = 0; i < count; ++i) {
        u8 block[16];
        rt::gfx::bc7::encodeBlock(noise(64, seed + u32(i)).data(), block);
        out.insert(out.end(), block, block + 16);
    }
    return out;
}

// Builds a DDS whose data fits the size and format; extra then adds or, when negative, removes
// bytes at the end without changing the header.
Bytes packFile(u32 width, u32 height, const char* fourCC, u32 dxgi, u32 mips = 1, long extra = 0)
{
    // DXGI formats 97 to 99 are the BC7 ones. They get encoded blocks because tests decode them;
    // the other formats are filled with plain noise.
    const bool bc7 = std::strcmp(fourCC, "DX10") == 0 && dxgi >= 97 && dxgi <= 99;
    // BC1, named either way, has 8-byte blocks.
    const u32 blockBytes = std::strcmp(fourCC, "DXT1") == 0 || dxgi == 71 ? 8 : 16;
    size_t blocks = 0;
    // Each level halves both sides, down to 1, and rounds up to whole blocks: 896 × 48 has 224 *
    // 12 = 2688 blocks, the next level 112 * 6 = 672.
    for (u32 m = 0, w = width, h = height; m < mips; ++m, w = std::max(1u, w / 2), h = std::max(1u, h / 2))
        blocks += size_t((w + 3) / 4) * ((h + 3) / 4);
    Bytes data = bc7 ? bc7Blocks(blocks, width + height) : noise(blocks * blockBytes, width + height);
    // Computed as signed so that a negative extra shortens the data.
    data.resize(size_t(long(data.size()) + extra));
    return ddsFile(width, height, mips, fourCC, dxgi, data);
}

// Runs each file through preparePackDds, where an empty result means that the pack's file is not
// used, then looks closely at what becomes of a file with mip levels.
TEST(PromptPack, WhichFilesQualify)
{
    struct Case {
        const char* name;
        const Prompt& prompt;
        int style;
        Bytes file;
        bool qualifies;
    };
    const Bytes bc7 = packFile(896, 48, "DX10", 98);
    Bytes badMagic = bc7;
    badMagic[0] = 'X';
    // Columns can move without re-encoding only if one game column fills whole 4-texel blocks: 896
    // / 224 = 4 does, 448 / 224 = 2 does not. Both axes must also agree, which 680 × 336 fails
    // with 4 across and 8 down. Any text that needs a drawn icon must be BC7, so BC3 passes only
    // where blocks are just moved. The last file stops at 140 bytes, inside the 148 that the
    // headers take.
    const Case kCases[] = {
        {"BC7 896x48 pause text", kPause, kXbox, packFile(896, 48, "DX10", 98), true},
        {"BC3 pause text, no icon", kPause, kXbox, packFile(896, 48, "DXT5", 0), true},
        {"BC3 radio text", kRadio, kPlayStation, packFile(888, 56, "DXT5", 0), true},
        {"BC1 (DX10) pause text", kPause, kGameCube, packFile(896, 48, "DX10", 71), true},
        {"BC3 under a keyboard style", kPause, kKeysA, packFile(896, 48, "DXT5", 0), false},
        {"BC3 call text: its icon needs BC7", kCall, kXbox, packFile(1320, 56, "DXT5", 0), false},
        {"BC7 call text", kCall, kXbox, packFile(1320, 56, "DX10", 98), true},
        {"448x24: scale 2", kPause, kXbox, packFile(448, 24, "DX10", 98), false},
        {"BC7 torture text", kTorture, kXbox, packFile(680, 168, "DX10", 98), true},
        {"torture text twice as high as wide", kTorture, kXbox, packFile(680, 336, "DX10", 98), false},
        {"BC3 torture text", kTorture, kXbox, packFile(680, 168, "DXT5", 0), false},
        {"RGBA8 (DX10 28)", kPause, kXbox, packFile(896, 48, "DX10", 28), false},
        {"a block short", kPause, kXbox, packFile(896, 48, "DXT5", 0, 1, -1), false},
        {"not a DDS", kPause, kXbox, badMagic, false},
        {"a DX10 header cut short", kPause, kXbox, Bytes(bc7.begin(), bc7.begin() + 140), false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Bytes out = preparePackDds(c.prompt, c.style, c.file);
        EXPECT_EQ(!out.empty(), c.qualifies);
    }

    // Ten levels in: one level out, the header's count set to 1.
    const Bytes mipped = packFile(896, 48, "DX10", 98, 10);
    const Bytes out = preparePackDds(kPause, kXbox, mipped);
    // 148 is the magic, the 124-byte header and the 20-byte DX10 part; after it come the 224 * 12
    // blocks of the largest level alone.
    ASSERT_EQ(out.size(), 148u + 224 * 12 * 16);
    // The mip count is the four bytes from 28. The two comparisons below go around it, so
    // everything else in the headers must come through unchanged.
    EXPECT_EQ(out[28], 1);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 28, mipped.begin()));
    EXPECT_TRUE(std::equal(out.begin() + 32, out.begin() + 148, mipped.begin() + 32));
    const std::optional<lumen::gfx::ConvertedTexture> parsed = lumen::gfx::dds::parse_dds_bytes(out);
    ASSERT_TRUE(parsed) << "the renderer's reader takes it";
    EXPECT_EQ(parsed->mips, 1u);
}

// With no icon to draw, every block of the result must be a byte-for-byte copy of a block in the
// file.
TEST(PromptPack, RunsMoveBlockColumnByBlockColumn)
{
    struct Case {
        const char* name;
        u32 scale;
    };
    for (const Case& c : {Case{"scale 4", 4}, Case{"scale 8", 8}}) {
        SCOPED_TRACE(c.name);
        const Bytes file = packFile(224 * c.scale, 12 * c.scale, "DXT5", 0);
        const Bytes out = preparePackDds(kPause, kXbox, file);
        ASSERT_FALSE(out.empty());
        // At scale 8 a game column is two blocks wide and has to move as a pair, so the image is
        // 448 blocks across.
        const u32 perColumn = c.scale / 4, blocksX = 224 * perColumn;
        // DXT5 has no DX10 part, so the blocks start at 128.
        const auto block = [&](const Bytes& f, u32 by, u32 bx) { return f.data() + 128 + (size_t(by) * blocksX + bx) * 16; };
        int wrong = 0;
        for (u32 by = 0; by < 12 * c.scale / 4; ++by)
            for (u32 x = 0; x < 224; ++x) {
                // The run on the left moves 24 columns to the right and column 0 fills the space
                // it leaves; from 113 on nothing moves. Column 30 comes from 6, and at scale 8 its
                // second block, 61, from block 13.
                const u32 source = x < 24 ? 0 : x < 113 ? x - 24 : x;
                for (u32 k = 0; k < perColumn; ++k)
                    wrong += std::memcmp(block(out, by, x * perColumn + k), block(file, by, source * perColumn + k), 16) != 0;
            }
        EXPECT_EQ(wrong, 0);
    }
}

// Under a keyboard style the text is moved and a key encoded into the gap. Moved columns must
// decode exactly as before, while the key's may differ by the loss of encoding.
TEST(PromptPack, KeysAreWhiteAlphaBc7Blocks)
{
    const Bytes file = packFile(896, 48, "DX10", 98);
    const Bytes out = preparePackDds(kPause, kKeysA, file);
    ASSERT_FALSE(out.empty());
    const auto path = outputDir() / "pack" / "pause_keys_a.dds";
    // Written before decoding, since Pillow reads the file from disk. Its agreement shows that the
    // test's own decoder can be relied on for the checks below.
    putFile(path, out);
    const Bytes decoded = decodeBc7Image(out, 896, 48);
    ASSERT_EQ(decoded, pillowDecode(path)) << "Pillow reads the rewritten file the same";
    const Bytes original = decodeBc7Image(file, 896, 48);

    // Layout A: [0, 46), the Tab key (24 wide), [171, 224), right-aligned.
    const Bytes tab = drawKeyCap("TAB", 1.5, 9.75, 24, 12, 4);
    int worstAlpha = 0, wrong = 0;
    for (u32 y = 0; y < 48; ++y)
        for (u32 x = 0; x < 896; ++x) {
            // At scale 4 a game column is one block wide, so the borders between runs fall on
            // block borders.
            const u32 column = x / 4;
            const Bytes got = texelAt(decoded, 896, x, y);
            if (column >= 147 && column < 171) {
                // The cap was drawn alone, so its x starts at 0 where the key's columns start at
                // 147 * 4 = 588 in the text.
                const Bytes want = texelAt(tab, 96, x - 147 * 4, y);
                worstAlpha = std::max(worstAlpha, std::abs(int(got[3]) - int(want[3])));
                // 254 is allowed because the four channels of a mode-6 endpoint share their lowest
                // bit: an endpoint with alpha 0 needs that bit clear, and its white is then 254.
                wrong += got[0] < 254 || got[1] < 254 || got[2] < 254;
                continue;
            }
            // The left run moves by 101 and ends where the key begins, 101 + 46 = 147; before it
            // column 0 is repeated, and from 171 on the text stays. Column 120 comes from 19.
            const u32 source = column < 101 ? 0 : column < 147 ? column - 101 : column;
            wrong += got != texelAt(original, 896, source * 4 + x % 4, y);
        }
    EXPECT_EQ(wrong, 0);
    // Alpha runs between two endpoints in 16 steps, so a block on a curved or slanted edge cannot
    // hit every value.
    EXPECT_LE(worstAlpha, 10);
}

// The moved texts are covered above; here nothing moves, and blocks are either replaced by the
// drawn buttons or left byte for byte.
TEST(PromptPack, TortureButtonsAreEncodedOverThePack)
{
    const Bytes file = packFile(680, 168, "DX10", 98);
    const Bytes out = preparePackDds(kTorture, kPlayStation, file);
    ASSERT_FALSE(out.empty());
    // The same drawing on an empty canvas serves as the expected picture; it is read only in
    // blocks that the areas touch.
    Bytes canvas(680u * 168 * 4, 0);
    boxIcons(canvas, kTorture, 4, kPlayStation);
    const Bytes decoded = decodeBc7Image(out, 680, 168);
    ASSERT_FALSE(decoded.empty());
    int replaced = 0, wrong = 0;
    for (u32 by = 0; by < 42; ++by)
        for (u32 bx = 0; bx < 170; ++bx) {
            const u32 x0 = bx * 4, y0 = by * 4;
            // True for a block that overlaps an area at all, even by one texel, since a block can
            // only be replaced whole.
            const bool cleared = (x0 + 4 > 576 && x0 < 640 && y0 + 4 > 8 && y0 < 72) ||
                                 (x0 + 4 > 412 && x0 < 640 && y0 + 4 > 76 && y0 < 164);
            // 170 blocks to a row, after the 148 bytes of headers.
            const size_t at = 148 + (size_t(by) * 170 + bx) * 16;
            if (!cleared) {
                wrong += std::memcmp(out.data() + at, file.data() + at, 16) != 0;
                continue;
            }
            ++replaced;
            // A block of one colour comes back within the endpoints' last bit.
            bool flat = true;
            for (u32 i = 1; i < 16; ++i)
                flat &= texelAt(canvas, 680, x0 + i % 4, y0 + i / 4) == texelAt(canvas, 680, x0, y0);
            // Only flat blocks are compared by colour. One with an edge in it loses an amount that
            // this test sets no limit for.
            for (u32 i = 0; flat && i < 16; ++i) {
                const Bytes want = texelAt(canvas, 680, x0 + i % 4, y0 + i / 4);
                const Bytes got = texelAt(decoded, 680, x0 + i % 4, y0 + i / 4);
                for (int ch = 0; ch < 4; ++ch)
                    wrong += std::abs(int(got[ch]) - int(want[ch])) > 1;
            }
        }
    // Guards the overlap test itself: the areas are 16 × 16 and 57 × 22 blocks, 1510 together.
    EXPECT_EQ(replaced, 16 * 16 + 57 * 22);
    EXPECT_EQ(wrong, 0);
    putFile(outputDir() / "pack" / "torture_playstation.dds", out);
}

// Follows a pack's file the whole way: found by its name, picked up when the game's texture is
// taken, and registered for the renderer, or passed over for the game's own picture.
TEST(PromptPack, OfferedAsAVirtualFile)
{
    struct Case {
        const char* name;
        u32 width, height;
        bool used;
    };
    const Case kCases[] = {{"BC7 at 4x", 896, 48, true}, {"BC7 at 2x", 448, 24, false}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Packs, settings and seen prompts last as long as the process, so each case needs a fresh
        // one.
        isolated([&] {
            const GameTexture pause = noiseTexture(kPause, 50);
            const std::string name =
                rt::gfx::texdump::name(9, 224, 12, false, pause.data.data(), pause.tlut.data(), 256) + ".dds";
            const fs::path packs = outputDir() / "prompt_packs" / c.name;
            // Files left by an earlier run would be loaded as well and spoil the count of 1.
            fs::remove_all(packs);
            const Bytes file = packFile(c.width, c.height, "DX10", 98);
            putFile(packs / "GKVEQ9" / name, file);
            // The folder has to be set before texturesInit loads the packs.
            setenv("QX_TEXTURES_DIR", packs.c_str(), 1);
            rt::mods::useRendererReplacements();
            rt::mods::texturesInit();
            ASSERT_EQ(rt::mods::loadedTextureCount(), 1u);

            // Static, so the lambda can read it without a capture.
            static bool s_vtr2 = true;
            rt::gfx::setInputQueries({nullptr, nullptr, nullptr, [] { return s_vtr2; }});
            // The style is chosen before the update and the take, because it decides which layout
            // and icon the text gets. Xbox is also what the expected bytes below are made with.
            rt::settings::get().button_prompts = rt::settings::ButtonPrompts::Xbox;
            rt::gfx::promptTextUpdate();
            // Captured around the take alone, so the log holds what that one call reports.
            testing::internal::CaptureStderr();
            rt::gfx::detail::promptTextTake(0, pause.data.data(), u32(pause.data.size()), 2, pause.tlut.data(), 256);
            const std::string log = testing::internal::GetCapturedStderr();

            // The pack's own replacement may stand under the same key; the priority tells the
            // program's entry from it.
            const std::optional<Entry> e = programEntry(*lumen::texture::parse_replacement_filename(name));
            ASSERT_TRUE(e);
            if (!c.used) {
                EXPECT_EQ(e->kind, 0u) << "the composed picture in memory";
                EXPECT_NE(log.find("VTR2 layout: pause screen prompt " + name +
                                   " seen (the texture pack's is not block-compressed at a multiple of the size: "
                                   "the game's own is used)"),
                          std::string::npos)
                    << log;
                // Leaves this scenario only: the checks below are for the virtual file, which a 2x
                // pack does not get.
                return;
            }
            EXPECT_NE(log.find("VTR2 layout: pause screen prompt " + name + " seen (from the texture pack)"),
                      std::string::npos)
                << log;
            EXPECT_EQ(e->kind, 2u);
            EXPECT_EQ(e->virtualName, "prompt_text/" + name);
            // Data was filled by calling the entry's read, so this compares what the renderer
            // would be given with a fresh conversion of the same file.
            EXPECT_EQ(e->data, preparePackDds(kPause, kXbox, file));
            const auto parsed = lumen::gfx::dds::parse_dds_bytes(e->data);
            ASSERT_TRUE(parsed);
            EXPECT_EQ(parsed->width, 896u);
            EXPECT_EQ(parsed->height, 48u);
            EXPECT_EQ(parsed->format, wgpu::TextureFormat::BC7RGBAUnorm);
            // The dump takes the texture's name without its four-character ending, with a prefix,
            // and must hold the very bytes that were offered.
            const fs::path dumped =
                fs::path(rt::gfx::texdump::directory()) / ("prompt_" + name.substr(0, name.size() - 4) + ".dds");
            EXPECT_EQ(fileBytes(dumped), e->data);
        });
    }
}

}  // namespace
