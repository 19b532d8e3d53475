// Replacement prompt texts: which texts are rebuilt for which prompt style,
// their columns moved or an icon put in, one registration per variant, and
// the pictures written for a person to look at.
#include "runtime/gfx/prompt_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "lumen/texture/replacement/replacement_name.h"
#include "runtime/gfx/button_icons.h"
#include "runtime/gfx/prompt_text_icons.h"
#include "runtime/gfx/rgba_image.h"
#include "runtime/gfx/texdump.h"
#include "runtime/input/settings.h"
#include "tests/runtime/gfx/game_textures.h"
#include "tests/runtime/gfx/gfx_test_support.h"

namespace {

using namespace gfxtest;
using namespace rt::gfx::prompts;
using rt::settings::ButtonPrompts;
namespace fs = std::filesystem;

// Generated textures go in through take, promptTextUpdate settles the style, and registered then
// looks each result up under the name computed from the same texture and palette bytes. A texture
// is composed once a style is known, whichever of take and update comes first, and later updates
// rework what was taken earlier. The input flags are shared by the whole file, so a test sets them
// before it updates. Pixel checks compare against a picture assembled here column by column, and
// other tests look at entry ids, log lines or mere presence. Row values index kPrompts and the
// four-element arrays, so their order must match that table.
enum Row : u32 { kPause = 0, kRadio = 1, kCall = 2, kTorture = 3 };

bool s_vtr2 = false, s_keys = false, s_layoutA = false;

// The queries are lambdas without captures that read the file's flags when called, not copies of
// them. A test can therefore change one flag afterwards, as the keyboard test does with s_layoutA,
// and the next promptTextUpdate sees it without installing the queries again.
void useInputs(bool vtr2, bool keys, bool layoutA, ButtonPrompts prompts = ButtonPrompts::Xbox)
{
    s_vtr2 = vtr2;
    s_keys = keys;
    s_layoutA = layoutA;
    rt::settings::get().button_prompts = prompts;
    rt::gfx::setInputQueries({nullptr, [] { return s_keys; }, [] { return s_layoutA; }, [] { return s_vtr2; }});
}

// The palette is part of the name, so the same texels under another palette give another variant.
// A texture without a palette must pass null here and in take alike, or the lookup would ask for a
// different name than the one registered.
std::string nameOf(u32 row, const GameTexture& t)
{
    const Prompt& p = kPrompts[row];
    return rt::gfx::texdump::name(p.format, p.width, p.height, false, t.data.data(),
                                  t.tlut.empty() ? nullptr : t.tlut.data(), t.entries) +
           ".dds";
}

// Goes in behind promptTextNoteTexture, which accepts just the texture with the row's own hash.
// Noise textures could not get through there, so the tests name the row themselves.
void take(u32 row, const GameTexture& t)
{
    rt::gfx::detail::promptTextTake(row, t.data.data(), u32(t.data.size()), t.tlutFormat,
                                    t.tlut.empty() ? nullptr : t.tlut.data(), t.entries);
}

// The parsed name is dereferenced unchecked, so nameOf has to yield a name the replacement parser
// accepts. An empty result means that no program entry exists for this variant.
std::optional<Entry> registered(u32 row, const GameTexture& t)
{
    return programEntry(*lumen::texture::parse_replacement_filename(nameOf(row, t)));
}

struct Column {
    bool icon;
    u32 column;
};

// The texture the rebuilt text should be: each source-unit column x shows
// the source column, or the icon column, that `map` names, four times larger.
Bytes expected(u32 row, const GameTexture& t, const std::function<Column(u32)>& map, const Bytes& icon = {},
               u32 iconWidth = 0)
{
    const Prompt& p = kPrompts[row];
    // The source is enlarged before its columns are moved, so texels beside a cut still carry the
    // blend with their old neighbours. Moving first and enlarging afterwards would give other
    // values there, and the comparisons are exact.
    const Bytes source = rt::gfx::enlargeBilinear(t.rgba.data(), p.width, p.height, 4);
    const u32 w = p.width * 4, h = p.height * 4;
    Bytes out(size_t(w) * h * 4);
    for (u32 x = 0; x < w; ++x) {
        // The map works in source columns and the remainder picks one of the four texels inside.
        // With the pause map of the first test, x = 101 is column 25, which shows source column 1,
        // so the texel comes from 1 * 4 + 1 = 5.
        const Column c = map(x / 4);
        for (u32 y = 0; y < h; ++y) {
            // iconWidth is in source units like the map's columns, while the icon's pixels are
            // already four times larger. The icon must also be as tall as the enlarged text,
            // because the same y reads both.
            const Bytes texel = c.icon ? texelAt(icon, iconWidth * 4, c.column * 4 + x % 4, y)
                                       : texelAt(source, w, c.column * 4 + x % 4, y);
            std::copy(texel.begin(), texel.end(), out.begin() + (size_t(y) * w + x) * 4);
        }
    }
    return out;
}

TEST(PromptText, ControllerLayoutsCloseOrCentreTheGap)
{
    isolated([] {
        testing::internal::CaptureStderr();
        useInputs(true, false, false);
        const GameTexture pause = noiseTexture(kPrompts[kPause], 1), radio = noiseTexture(kPrompts[kRadio], 2);
        // Both textures arrive while no style has been settled. They have to be remembered, since
        // the update below composes them without a second take.
        take(kPause, pause);
        take(kRadio, radio);
        EXPECT_FALSE(registered(kPause, pause)) << "nothing before the first update";
        rt::gfx::promptTextUpdate();

        // The pause text loses columns 89-112 and moves right; columns 0-23
        // repeat column 0. The radio text's 197 columns start at column 12.
        const auto pauseMap = [](u32 x) { return Column{false, x < 24 ? 0 : x < 113 ? x - 24 : x}; };
        // Source columns 87 to 111 are the gap that goes: output 98 shows column 86 and output 99
        // shows column 112. The 87 columns before it and the 110 after it make up the 197.
        const auto radioMap = [](u32 x) { return Column{false, x < 12 ? 0 : x < 99 ? x - 12 : x < 209 ? x + 13 : 0}; };
        for (const auto& [row, texture, map] :
             {std::tuple{kPause, &pause, std::function<Column(u32)>(pauseMap)}, {kRadio, &radio, radioMap}}) {
            SCOPED_TRACE(kPrompts[row].name);
            const std::optional<Entry> e = registered(row, *texture);
            ASSERT_TRUE(e);
            EXPECT_EQ(e->kind, 0u);
            EXPECT_EQ(e->width, kPrompts[row].width * 4);
            EXPECT_EQ(e->height, kPrompts[row].height * 4);
            EXPECT_EQ(e->format, 0x46u);
            EXPECT_EQ(e->label, "VTR2 layout prompt");
            EXPECT_TRUE(e->data == expected(row, *texture, map));
            // The dump folder gets the composed picture.
            const std::string name = nameOf(row, *texture);
            // The dump is named after the texture, so the four characters of ".dds" are cut off
            // before ".png" is added.
            const auto dumped = readPng(fs::path(rt::gfx::texdump::directory()) /
                                        ("prompt_" + name.substr(0, name.size() - 4) + ".png"));
            ASSERT_TRUE(dumped);
            EXPECT_TRUE(dumped->rgba == e->data);
        }
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("VTR2 layout: pause screen prompt " + nameOf(kPause, pause) + " seen\n"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("prompts: Start alone; the call's and the torture's with Xbox's buttons"),
                  std::string::npos);
    });
}

TEST(PromptText, KeyboardLayoutsPutInTheKey)
{
    isolated([] {
        useInputs(false, true, true);
        const GameTexture call = noiseTexture(kPrompts[kCall], 3), pause = noiseTexture(kPrompts[kPause], 4);
        take(kCall, call);
        take(kPause, pause);
        rt::gfx::promptTextUpdate();
        // Layout A's call text: [0, 80) and the Esc key, 26 wide at height
        // 10.5, centred.
        ASSERT_EQ(keySlotWidth("ESC", 10.5), 26u);
        // The cap is drawn at the scale of the enlarged text, so icon columns line up with text
        // columns. Text and key take 80 + 26 = 106 columns, from 112 up to 218, and the columns on
        // both sides repeat source column 0.
        const Bytes esc = drawKeyCap("ESC", 1.75, 10.5, 26, 14, 4);
        const auto callMap = [](u32 x) {
            return x < 112 ? Column{false, 0} : x < 192 ? Column{false, x - 112} : x < 218 ? Column{true, x - 192}
                                                                                          : Column{false, 0};
        };
        std::optional<Entry> e = registered(kCall, call);
        ASSERT_TRUE(e);
        EXPECT_TRUE(e->data == expected(kCall, call, callMap, esc, 26));

        // Layout B's pause text: [0, 46), the 2 key (14 wide), [171, 224), right-aligned.
        s_layoutA = false;
        // Only the layout flag changed and nothing is taken again: the update must notice the new
        // style and recompose the pause text it already holds.
        rt::gfx::promptTextUpdate();
        const Bytes two = drawKeyCap("2", 1.5, 9.75, 14, 12, 4);
        // Counted from the right edge: 224 - 53 - 14 - 46 = 111 is where the text starts. The
        // tail, columns 171 to 223, stays where it was, and the key fills 157 to 170 directly
        // before it.
        const auto pauseMap = [](u32 x) {
            return x < 111 ? Column{false, 0} : x < 157 ? Column{false, x - 111} : x < 171 ? Column{true, x - 157}
                                                                                          : Column{false, x};
        };
        e = registered(kPause, pause);
        ASSERT_TRUE(e);
        EXPECT_TRUE(e->data == expected(kPause, pause, pauseMap, two, 14));
    });
}

TEST(PromptText, WhichTextsEachStyleRewrites)
{
    struct Case {
        const char* name;
        bool vtr2, keys;
        ButtonPrompts prompts;
        // Indexed by Row: pause, radio, call, torture.
        bool replaced[4];
        const char* log;
    };
    // The last case asks for GameCube buttons and still expects all four texts, because the button
    // choice has no say once the keyboard layout is on.
    const Case kCases[] = {
        {"the game's own layout", false, false, ButtonPrompts::Xbox, {false, false, false, false}, "the game's own"},
        {"GameCube buttons", true, false, ButtonPrompts::GameCube, {true, true, false, false},
         "Start alone; the call's as the game's"},
        {"PlayStation buttons", true, false, ButtonPrompts::PlayStation, {true, true, true, true},
         "Start alone; the call's and the torture's with PlayStation's buttons"},
        {"keyboard layout B", false, true, ButtonPrompts::GameCube, {true, true, true, true},
         "Corvane Collection keyboard layout B's keys (2, Tab, the left click)"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        isolated([&] {
            testing::internal::CaptureStderr();
            // Start from a style that rewrites everything, so that every case is a change.
            useInputs(true, true, true);
            rt::gfx::promptTextUpdate();
            GameTexture textures[4];
            for (u32 row = 0; row < 4; ++row) {
                textures[row] = noiseTexture(kPrompts[row], 10 + row);
                take(row, textures[row]);
            }
            // For texts the new style leaves alone, this change has to remove the entries
            // registered by the takes above, not merely skip making new ones.
            useInputs(c.vtr2, c.keys, false, c.prompts);
            rt::gfx::promptTextUpdate();
            for (u32 row = 0; row < 4; ++row)
                EXPECT_EQ(bool(registered(row, textures[row])), c.replaced[row]) << kPrompts[row].name;
            const std::string log = testing::internal::GetCapturedStderr();
            // The newline in the searched text pins the end of the message, so a longer
            // description that merely starts the same way does not pass.
            EXPECT_NE(log.find(std::string("prompts: ") + c.log + "\n"), std::string::npos) << log;
        });
    }
}

TEST(PromptText, EveryStyleChangeRecomposesEveryAppliedVariant)
{
    isolated([] {
        useInputs(true, false, false);
        rt::gfx::promptTextUpdate();
        GameTexture textures[4];
        u64 ids[4];
        for (u32 row = 0; row < 4; ++row) {
            textures[row] = noiseTexture(kPrompts[row], 20 + row);
            take(row, textures[row]);
            // The style was settled before the take, so the entry is expected at once, without
            // another update.
            ASSERT_TRUE(registered(row, textures[row]));
            ids[row] = registered(row, textures[row])->id;
        }
        const Bytes xboxTorture = registered(kTorture, textures[kTorture])->data;
        // Entry ids serve as the witness of work done: an update under an unchanged style must
        // keep the id, while a recomposed text gets a new one.
        rt::gfx::promptTextUpdate();
        EXPECT_EQ(registered(kPause, textures[kPause])->id, ids[kPause]) << "no change, nothing redone";

        rt::settings::get().button_prompts = ButtonPrompts::PlayStation;
        rt::gfx::promptTextUpdate();
        for (u32 row = 0; row < 4; ++row) {
            SCOPED_TRACE(kPrompts[row].name);
            // Lists the entries under the name instead of fetching one, so a leftover from the
            // previous style would show up as a second element.
            const std::vector<Entry> all = entries(*lumen::texture::parse_replacement_filename(nameOf(row, textures[row])));
            ASSERT_EQ(all.size(), 1u) << "the old one went";
            EXPECT_NE(all[0].id, ids[row]);
        }
        EXPECT_FALSE(registered(kTorture, textures[kTorture])->data == xboxTorture) << "pink buttons now";
    });
}

TEST(PromptText, LimitsAndRejections)
{
    isolated([] {
        testing::internal::CaptureStderr();
        useInputs(true, false, false);
        rt::gfx::promptTextUpdate();
        // Only the texture of the row's hash is taken through the bridge's call.
        const GameTexture wrong = noiseTexture(kPrompts[kPause], 30);
        rt::gfx::promptTextNoteTexture(9, 224, 12, wrong.data.data(), u32(wrong.data.size()), 2, wrong.tlut.data(),
                                       256);
        EXPECT_FALSE(registered(kPause, wrong));
        // Too short for its size: not taken.
        rt::gfx::detail::promptTextTake(kPause, wrong.data.data(), 100, 2, wrong.tlut.data(), 256);
        EXPECT_FALSE(registered(kPause, wrong));

        // Sixty changes of style are logged, the sixty-first is applied quietly.
        GameTexture variant = noiseTexture(kPrompts[kPause], 31);
        take(kPause, variant);
        for (int i = 0; i < 60; ++i) {
            // The test began with Xbox and even passes pick PlayStation, so each pass is a real
            // change. The first update is logged too, which makes 61 styles for the 60 lines
            // counted below.
            rt::settings::get().button_prompts = i % 2 ? ButtonPrompts::Xbox : ButtonPrompts::PlayStation;
            rt::gfx::promptTextUpdate();
        }
        const std::string log = testing::internal::GetCapturedStderr();
        size_t lines = 0;
        for (size_t at = log.find("prompts: "); at != std::string::npos; at = log.find("prompts: ", at + 1))
            ++lines;
        EXPECT_EQ(lines, 60u);
        // Reading the captured text ended the first capture, so a new one is needed to see what
        // this single change prints.
        testing::internal::CaptureStderr();
        useInputs(false, true, false);
        rt::gfx::promptTextUpdate();
        EXPECT_EQ(testing::internal::GetCapturedStderr().find("prompts: "), std::string::npos);
        const std::optional<Entry> e = registered(kPause, variant);
        ASSERT_TRUE(e);
        const Bytes two = drawKeyCap("2", 1.5, 9.75, 14, 12, 4);
        // One texel stands for the picture: the key starts at source column 157, and both reads
        // are two texels into it on row 8. The widths are 224 * 4 = 896 and 14 * 4 = 56.
        EXPECT_EQ(texelAt(e->data, 896, 157 * 4 + 2, 8), texelAt(two, 56, 2, 8)) << "the key is in";

        // Sixteen variants (one text under sixteen palettes); the seventeenth is not handled.
        for (u32 i = 1; i < 17; ++i) {
            variant.tlut = noise(512, 40 + i);
            take(kPause, variant);
            EXPECT_EQ(bool(registered(kPause, variant)), i < 16) << i;
        }
    });
}

TEST(PromptText, PicturesToLookAt)
{
    struct Style {
        const char* name;
        bool vtr2, keys, layoutA;
        ButtonPrompts prompts;
    };
    const Style kStyles[] = {
        {"gamecube", true, false, false, ButtonPrompts::GameCube},
        {"xbox", true, false, false, ButtonPrompts::Xbox},
        {"playstation", true, false, false, ButtonPrompts::PlayStation},
        {"keys_a", false, true, true, ButtonPrompts::Xbox},
        {"keys_b", false, true, false, ButtonPrompts::Xbox},
    };
    isolated([&] {
        const fs::path dir = outputDir() / "prompts";
        GameTexture pictures[4];
        useInputs(true, false, false);
        rt::gfx::promptTextUpdate();
        for (u32 row = 0; row < 4; ++row) {
            const Prompt& p = kPrompts[row];
            pictures[row] = pictureTexture(p);
            take(row, pictures[row]);
            // The unchanged text at the same scale, written beside the styles' pictures for
            // comparison.
            const Bytes big = rt::gfx::enlargeBilinear(pictures[row].rgba.data(), p.width, p.height, 4);
            rt::gfx::texdump::writePng((dir / (std::string(p.name) + "_game.png")).string(), p.width * 4,
                                       p.height * 4, big.data());
        }
        for (const Style& s : kStyles) {
            useInputs(s.vtr2, s.keys, s.layoutA, s.prompts);
            rt::gfx::promptTextUpdate();
            for (u32 row = 0; row < 4; ++row) {
                const std::optional<Entry> e = registered(row, pictures[row]);
                // Some styles leave a text as the game has it, such as the call's with GameCube
                // buttons. There is no entry then and no picture is written.
                if (!e)
                    continue;
                const fs::path file = dir / (std::string(kPrompts[row].name) + "_" + s.name + ".png");
                EXPECT_TRUE(rt::gfx::texdump::writePng(file.string(), e->width, e->height, e->data.data()));
            }
        }
    });
}

}  // namespace
