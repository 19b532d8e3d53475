// Replacement button icons: the drawn faces, the four icons registered per
// controller family and binding, and the prompt texture rebuilt from the
// game's texture or from a pack's DDS.
#include "runtime/gfx/button_icons.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "lumen/input/gamepad.h"
#include "lumen/pad/controls.h"
#include "lumen/pad/port_assignment.h"
#include "lumen/pad/profiles.h"
#include "runtime/gfx/button_icons_draw.h"
#include "runtime/gfx/button_icons_pack.h"
#include "runtime/gfx/rgba_image.h"
#include "runtime/gfx/texdump.h"
#include "runtime/input/settings.h"
#include "runtime/mods/renderer_replacements.h"
#include "runtime/mods/texture_packs.h"
#include "tests/lumen/input/virtual_pad.h"
#include "tests/runtime/gfx/block_reference.h"
#include "tests/runtime/gfx/gfx_test_support.h"

namespace {

using namespace gfxtest;
using rt::settings::ButtonPrompts;
namespace fs = std::filesystem;
namespace buttons = rt::gfx::buttons;

// Checks the replacement button pictures from drawing to registration. The drawing tests sample
// single texels of drawButton(), and the icon tests use its output as the expected data of the
// registered entries, found by the hash, size and format of the game's texture. A changed setting
// or binding reaches the entries through buttonIconsUpdate(), so tests call that before looking.
// The prompt tests then hand over texture bytes directly and compare the rebuilt picture with an
// enlarged copy of the game's texture or with a pack's file.
constexpr u64 kIconHashes[4] = {0x5327238285151B94ull, 0x3CA89F012E4CB21Bull, 0xF9AF139AD390DB09ull,
                                0xFFD2BF4300EED61Aull};
constexpr u64 kPromptHash = 0x8CE44BB872A52261ull;
// 608 x 48 in 8 x 8 blocks of 32 bytes: 76 x 6 blocks, 14592 bytes.
constexpr u32 kPromptBytes = 608 / 8 * 6 * 32;

// Changes the setting alone. Registered entries stay as they are until the next
// buttonIconsUpdate().
void setPrompts(ButtonPrompts p) { rt::settings::get().button_prompts = p; }

TEST(ButtonDraw, FacesAreDiscsWithTheirGlyphs)
{
    struct Case {
        u32 style, face;
        float gx, gy;  // a point on the glyph, in glyph units
    };
    // Each point must lie on a stroke. Style 1, face 1 is a ring, so its point is 0.45 to the
    // right of the centre, where the ring runs, and not in its empty middle.
    const Case kCases[] = {
        {0, 0, -0.20f, 0}, {0, 1, -0.29f, 0.25f}, {0, 2, 0, 0},     {0, 3, 0, 0.30f},
        {1, 0, 0, 0},      {1, 1, 0.45f, 0},      {1, 2, 0, -0.40f}, {1, 3, 0, 0.36f},
    };
    for (const Case& c : kCases) {
        const buttons::Face& f = buttons::kFaces[c.style * 4 + c.face];
        SCOPED_TRACE(f.name);
        const Bytes image = buttons::drawButton(c.face, c.style, 128);
        ASSERT_EQ(image.size(), 128u * 128 * 4);
        // The corner is about 88 pixels from the centre. The next point is 62 straight above it,
        // so the disc must also leave a margin at the edge of the image.
        EXPECT_EQ(texelAt(image, 128, 2, 2)[3], 0) << "outside the disc";
        EXPECT_EQ(texelAt(image, 128, 64, 2)[3], 0);

        // On the stroke the glyph covers everything below it.
        const Bytes glyph = texelAt(image, 128, u32(64 + c.gx * 58.88f), u32(64 + c.gy * 58.88f));
        // Style 0 has the same near-white glyph on each face, while style 1 puts the face's colour
        // into the glyph and keeps the disc dark.
        const Bytes expected = c.style == 0
                                   ? Bytes{247, 247, 247, 255}
                                   : Bytes{u8(std::lround(f.r * 255.0)), u8(std::lround(f.g * 255.0)),
                                           u8(std::lround(f.b * 255.0)), 255};
        EXPECT_EQ(glyph, expected);

        // Low on the disc, away from the glyph: Xbox discs take the face's
        // colour, PlayStation discs are near black.
        const Bytes disc = texelAt(image, 128, 64, 112);
        EXPECT_EQ(disc[3], 255);
        if (c.style == 0) {
            const float channels[3] = {f.r, f.g, f.b};
            // The strongest channel is looked up instead of naming a colour, so the check holds
            // for each of the four faces.
            const int strongest = int(std::max_element(channels, channels + 3) - channels);
            for (int ch = 0; ch < 3; ++ch) {
                if (ch != strongest) {
                    EXPECT_GT(disc[strongest], disc[ch]);
                }
            }
        } else {
            EXPECT_LT(disc[0], 60);
            EXPECT_LE(disc[0], disc[2]);
        }
    }
}

TEST(ButtonPromptStyle, FromTheSettingAndThePort1Controller)
{
    struct Case {
        const char* name;
        ButtonPrompts setting;
        bool playStationPad;
        int style;
    };
    // The fixed settings are paired with the opposite kind of pad, to show that the pad counts
    // only under Auto. A style of -1 means that the game's own icons stay.
    const Case kCases[] = {
        {"gamecube", ButtonPrompts::GameCube, true, -1}, {"playstation", ButtonPrompts::PlayStation, false, 1},
        {"xbox", ButtonPrompts::Xbox, true, 0},          {"auto, PlayStation pad", ButtonPrompts::Auto, true, 1},
        {"auto, other pad", ButtonPrompts::Auto, false, 0},
    };
    // Static because the query lambda captures nothing, yet must see the value of the current
    // case.
    static bool s_playStation = false;
    rt::gfx::setInputQueries({[] { return s_playStation; }, nullptr, nullptr, nullptr});
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        setPrompts(c.setting);
        s_playStation = c.playStationPad;
        EXPECT_EQ(rt::gfx::buttonPromptStyle(), c.style);
    }
    // Queries and setting are global, so both go back to their defaults for the tests that follow.
    rt::gfx::setInputQueries({});
    setPrompts(ButtonPrompts::Auto);
}

// faces[i] is the face expected on the i-th icon, in the order GameCube A, B, X, Y. Faces count 0
// south, 1 east, 2 west, 3 north.
void expectIcons(u32 style, const u32 (&faces)[4])
{
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const std::vector<Entry> found = entries(sourceKey(kIconHashes[i], 32, 32, 6));
        // Exactly one entry: after a change of style the old icon must be gone, not just outranked
        // by the new one.
        ASSERT_EQ(found.size(), 1u);
        const Entry& e = found[0];
        EXPECT_EQ(e.priority, 1000);
        EXPECT_EQ(e.kind, 0u);
        EXPECT_EQ(e.width, 128u);
        EXPECT_EQ(e.height, 128u);
        EXPECT_EQ(e.mips, 1u);
        EXPECT_EQ(e.format, 0x46u);
        EXPECT_EQ(e.label, style == 1 ? "PlayStation button" : "Xbox button");
        // The whole picture is compared, so a right label over the wrong face would still fail.
        EXPECT_EQ(e.data, buttons::drawButton(faces[i], style, 128));
    }
}

void expectNoIcons()
{
    for (u64 hash : kIconHashes)
        EXPECT_TRUE(entries(sourceKey(hash, 32, 32, 6)).empty());
}

TEST(ButtonIcons, RegisteredPerControllerFamily)
{
    isolated([] {
        testing::internal::CaptureStderr();
        setPrompts(ButtonPrompts::Xbox);
        rt::gfx::buttonIconsUpdate();
        // Without a controller GameCube A, B, X, Y are the usual south, west,
        // east and north faces.
        expectIcons(0, {0, 2, 1, 3});
        // An update without a change must leave the entry alone. Registering the same picture
        // again would show up as a new id.
        const u64 firstId = entries(sourceKey(kIconHashes[0], 32, 32, 6))[0].id;
        rt::gfx::buttonIconsUpdate();
        EXPECT_EQ(entries(sourceKey(kIconHashes[0], 32, 32, 6))[0].id, firstId) << "nothing changed";

        // From Xbox to GameCube to PlayStation, so the test covers both taking the icons away and
        // registering them afresh.
        setPrompts(ButtonPrompts::GameCube);
        rt::gfx::buttonIconsUpdate();
        expectNoIcons();
        setPrompts(ButtonPrompts::PlayStation);
        rt::gfx::buttonIconsUpdate();
        expectIcons(1, {0, 2, 1, 3});
        const std::string log = testing::internal::GetCapturedStderr();
        // The faces are named in the order of the GameCube buttons, which is why B and X appear
        // swapped against the usual A B X Y.
        EXPECT_NE(log.find("button prompts: Xbox (GameCube A/B/X/Y show A X B Y)"), std::string::npos) << log;
        EXPECT_NE(log.find("button prompts: GameCube"), std::string::npos);
        EXPECT_NE(log.find("button prompts: PlayStation (GameCube A/B/X/Y show cross square circle triangle)"),
                  std::string::npos);

        // The first update wrote the previews a person can look at.
        for (u32 style = 0; style < 2; ++style)
            for (u32 face = 0; face < 4; ++face) {
                const fs::path file = fs::path(QX_GFX_OUTPUT) / "buttons" /
                                      ((style ? "playstation_" : "xbox_") +
                                       std::string(buttons::kFaces[style * 4 + face].name) + ".png");
                const std::optional<Image> png = readPng(file);
                ASSERT_TRUE(png) << file;
                EXPECT_EQ(png->rgba, buttons::drawButton(face, style, 128));
            }
    });
}

// Bindings of the controller in port 1 decide the face shown on each icon, and a button not bound
// to a face falls back to its usual one.
TEST(ButtonIcons, TheBoundFaceButtonIsShown)
{
    isolated([] {
        lumen::gamepad::initialize();
        // The pad lives as long as this pointer, and its events are pumped before it is put into
        // the port.
        std::unique_ptr<lumen::test::VirtualPad> pad = lumen::test::VirtualPad::attach({});
        ASSERT_NE(pad, nullptr) << SDL_GetError();
        lumen::test::pump_events();
        ASSERT_TRUE(lumen::pad::set_port_controller(0, pad->source()));
        ASSERT_EQ(lumen::pad::port_controller(0), pad->source());

        const lumen::pad::ProfileTarget target{lumen::pad::ProfileTarget::Kind::Controller, pad->source()};
        using lumen::binding::Binding;
        using lumen::binding::PhysicalInput;
        // GameCube B on the east face, X on the north one; Y on a shoulder
        // only, which is no face, so Y keeps its usual north face.
        const auto bound = [](s32 button) {
            // Button numbers are SDL's: 1 east, 3 north, 9 the left shoulder.
            Binding b;
            b.input = PhysicalInput{0, PhysicalInput::GamepadButton{button}};
            return std::vector<Binding>{b};
        };
        ASSERT_TRUE(lumen::pad::set_binding(target, lumen::pad::controls()[lumen::pad::kB], bound(1)));
        ASSERT_TRUE(lumen::pad::set_binding(target, lumen::pad::controls()[lumen::pad::kX], bound(3)));
        ASSERT_TRUE(lumen::pad::set_binding(target, lumen::pad::controls()[lumen::pad::kY], bound(9)));
        setPrompts(ButtonPrompts::Xbox);
        rt::gfx::buttonIconsUpdate();
        // A is untouched and stays south. X and Y both show north, so two icons may carry the same
        // face.
        expectIcons(0, {0, 1, 3, 3});
    });
}

// Noise of the right size but with a different hash, so buttonIconsNoteTexture() passes it over.
// The tests hand it to buttonIconsTakePrompt() instead, which takes it without that check.
Bytes promptTexture() { return noise(kPromptBytes, 77); }

TEST(ButtonIconsPrompt, RebuiltFromTheGamesTexture)
{
    isolated([] {
        testing::internal::CaptureStderr();
        setPrompts(ButtonPrompts::Xbox);
        rt::gfx::buttonIconsUpdate();
        const Bytes data = promptTexture();
        // Only the texture of the right hash is taken.
        rt::gfx::buttonIconsNoteTexture(14, 608, 48, data.data(), u32(data.size()));
        EXPECT_FALSE(programEntry(sourceKey(kPromptHash, 608, 48, 14)));

        rt::gfx::detail::buttonIconsTakePrompt(data.data(), u32(data.size()));
        const std::optional<Entry> e = programEntry(sourceKey(kPromptHash, 608, 48, 14));
        ASSERT_TRUE(e);
        EXPECT_EQ(e->width, 2432u);
        EXPECT_EQ(e->height, 192u);
        EXPECT_EQ(e->format, 0x46u);
        EXPECT_EQ(e->label, "Xbox prompt");

        Bytes game;
        // The expected picture is built by the same steps, decoding and enlarging four times, so
        // that what the rebuild painted is the only difference left.
        ASSERT_TRUE(rt::gfx::texdump::decodeRgba(14, 608, 48, data.data(), 0, nullptr, 0, game));
        const Bytes base = rt::gfx::enlargeBilinear(game.data(), 608, 48, 4);
        // Two columns left of the painted area, on its first row: the background colour that
        // covers the old button.
        const Bytes fill = texelAt(base, 2432, 46, 68);
        // Painted over: columns 48-171, rows 68-171; the button: 83 × 104 at (68, 68).
        const auto painted = [](u32 x, u32 y) { return x >= 48 && x < 172 && y >= 68 && y < 172; };
        const auto button = [](u32 x, u32 y) { return x >= 68 && x < 151 && y >= 68 && y < 172; };
        // Counted instead of checked one by one, as a failure could otherwise print hundreds of
        // thousands of lines.
        int wrong = 0;
        for (u32 y = 0; y < 192; ++y)
            for (u32 x = 0; x < 2432; ++x) {
                // The button's own pixels are left to the disc check below. Around it the fill
                // must show in columns 48-67 and 151-171.
                if (button(x, y))
                    continue;
                const Bytes want = painted(x, y) ? fill : texelAt(base, 2432, x, y);
                wrong += texelAt(e->data, 2432, x, y) != want;
            }
        EXPECT_EQ(wrong, 0);
        // GameCube X shows Xbox B: a red disc, opaque, in the button's place.
        const Bytes disc = texelAt(e->data, 2432, 109, 162);
        EXPECT_EQ(disc[3], 255);
        EXPECT_GT(disc[0], disc[1] + 60);
        EXPECT_GT(disc[0], disc[2] + 60);
        rt::gfx::texdump::writePng((outputDir() / "button_prompt_xbox.png").string(), 2432, 192, e->data.data());

        // Back to the game's own buttons: the rebuilt prompt must go too, not only the four icons.
        setPrompts(ButtonPrompts::GameCube);
        rt::gfx::buttonIconsUpdate();
        EXPECT_FALSE(programEntry(sourceKey(kPromptHash, 608, 48, 14)));
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("button prompts: 608x48 prompt texture rebuilt (2432x192) with Xbox B"), std::string::npos)
            << log;
    });
}

// A DXT1 file of one colour: every block has both endpoints equal.
Bytes solidDxt1(u32 width, u32 height, u16 colour)
{
    // Four bytes of magic and a header of 124. Fields not set below stay 0.
    Bytes file(128, 0);
    std::copy_n("DDS ", 4, file.begin());
    // DDS fields are little-endian, so the low byte goes first.
    const auto put32 = [&](size_t at, u32 v) {
        for (int i = 0; i < 4; ++i)
            file[at + i] = u8(v >> (8 * i));
    };
    put32(4, 124);
    put32(12, height);
    put32(16, width);
    put32(28, 1);
    put32(76, 32);
    put32(80, 4);
    std::copy_n("DXT1", 4, file.begin() + 84);
    // Sides are rounded up to whole 4 x 4 blocks: 600 x 48 gives 150 x 12. The zero index bytes
    // make each texel take the first endpoint, which stays opaque although equal endpoints select
    // the mode with a transparent index.
    for (u32 i = 0; i < (width + 3) / 4 * ((height + 3) / 4); ++i)
        file.insert(file.end(), {u8(colour), u8(colour >> 8), u8(colour), u8(colour >> 8), 0, 0, 0, 0});
    return file;
}

TEST(ButtonIconsPrompt, APackDdsAtAWholeMultipleIsTheBase)
{
    struct Case {
        const char* name;
        u32 width, height;
        u32 baseWidth, baseHeight;
    };
    // 1216 x 96 is twice 608 x 48 and is used at its own size. 600 is no multiple of 608, so the
    // game's texture is enlarged four times to 2432 x 192 instead.
    const Case kCases[] = {
        {"1216 x 96 from the pack", 1216, 96, 1216, 96},
        {"600 x 48 ignored", 600, 48, 2432, 192},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        isolated([&] {
            const fs::path packs = fs::path(QX_GFX_OUTPUT) / "packs" / c.name;
            // Files of an earlier run would otherwise add to the count of loaded textures.
            fs::remove_all(packs);
            putFile(packs / "GKVEQ9" / "tex1_608x48_8ce44bb872a52261_14.dds", solidDxt1(c.width, c.height, 0x8410));
            // Has to be set before texturesInit(), which loads the pack from this folder.
            setenv("QX_TEXTURES_DIR", packs.c_str(), 1);
            rt::mods::useRendererReplacements();
            rt::mods::texturesInit();
            // The 600 x 48 file is loaded as well. It is turned down only later, as a base for the
            // prompt.
            ASSERT_EQ(rt::mods::loadedTextureCount(), 1u);

            testing::internal::CaptureStderr();
            setPrompts(ButtonPrompts::PlayStation);
            rt::gfx::buttonIconsUpdate();
            const Bytes data = promptTexture();
            rt::gfx::detail::buttonIconsTakePrompt(data.data(), u32(data.size()));
            const std::optional<Entry> e = programEntry(sourceKey(kPromptHash, 608, 48, 14));
            ASSERT_TRUE(e);
            EXPECT_EQ(e->width, c.baseWidth);
            EXPECT_EQ(e->height, c.baseHeight);
            EXPECT_EQ(e->label, "PlayStation prompt");
            const std::string log = testing::internal::GetCapturedStderr();
            if (c.baseWidth == c.width) {
                // 0x8410: 16/31, 32/63, 16/31 of full scale.
                EXPECT_EQ(texelAt(e->data, e->width, 0, 0), (Bytes{132, 130, 132, 255}));
                EXPECT_NE(log.find("button prompts: tex1_608x48_8ce44bb872a52261_14.dds from the texture pack"),
                          std::string::npos)
                    << log;
            } else {
                EXPECT_EQ(log.find("from the texture pack"), std::string::npos);
            }
        });
    }
}

TEST(ButtonIconsPrompt, PackDxtFilesDecodeAsPillowDecodesThem)
{
    struct Case {
        const char* name;
        const char* fourCC;
        u32 width, height, blockBytes;
    };
    const Case kCases[] = {
        {"DXT1", "DXT1", 24, 12, 8},
        {"DXT5", "DXT5", 16, 8, 16},
        {"DXT1 of a partial block", "DXT1", 6, 5, 8},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Partial blocks are stored whole: 6 x 5 takes 2 x 2 blocks, 32 bytes, of which the
        // decoder must cut off the surplus texels.
        const u32 blocks = (c.width + 3) / 4 * ((c.height + 3) / 4);
        const fs::path path = outputDir() / "dxt" / (std::string(c.name) + ".dds");
        putFile(path, ddsFile(c.width, c.height, 1, c.fourCC, 0, noise(blocks * c.blockBytes, c.width)));
        const std::optional<buttons::PackImage> ours = buttons::readDxtFile(path.string());
        ASSERT_TRUE(ours);
        const Bytes pillow = pillowDecode(path);
        // Equal sizes are required first, because the loop below indexes both images.
        ASSERT_EQ(pillow.size(), ours->rgba.size());
        // Pillow interpolates in integers, this decoder in floating point.
        int worst = 0;
        for (size_t i = 0; i < pillow.size(); ++i)
            worst = std::max(worst, std::abs(int(pillow[i]) - int(ours->rgba[i])));
        EXPECT_LE(worst, 1);
    }
    // Too short, another format, a side of 0.
    const fs::path bad = outputDir() / "dxt" / "bad.dds";
    // 8 x 8 in DXT1 needs four blocks of 8 bytes, so 31 is one byte short. The other two have data
    // enough and must fail on their headers.
    for (const Bytes& file : {ddsFile(8, 8, 1, "DXT1", 0, Bytes(31)), ddsFile(8, 8, 1, "DX10", 98, Bytes(64)),
                              ddsFile(0, 8, 1, "DXT5", 0, Bytes(64))}) {
        putFile(bad, file);
        EXPECT_FALSE(buttons::readDxtFile(bad.string()));
    }
}

}  // namespace
