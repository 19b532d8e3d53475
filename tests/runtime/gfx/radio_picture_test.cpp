// XFB readback's colour conversion, the half-resolution radio picture and
// its registration as the game's snapshot texture's replacement.
#include <xxhash.h>

#include <mutex>

#include "lumen/texture/replacement/registry_state.h"
#include "runtime/gfx/radio_picture.h"

#include "tests/runtime/gfx/bridge_fixture.h"

using namespace gfxtest;

namespace {

// Checks the colour arithmetic first, then the path of the picture: captureRadioPicture fills the
// global s_radioPicture, and radioSnapshotWritten registers it under a key hashed from the
// snapshot's bytes in guest memory. The capture must come before the snapshot, and the guest bytes
// must be in place when the snapshot is reported, or the key would not match. Picture and
// registration are global, so tests that make them clear them at the end. The remaining tests
// cover reads that are refused and the renderer's record of EFB copies.
TEST(Yuyv, PairsConvertAsTheConsolesVideoEncoderExpects)
{
    // Studio-range BT.601 values of the pure colours.
    struct Case {
        const char* name;
        u32 r, g, b;
        rt::gfx::Yuyv yuyv;
    };
    const Case kCases[] = {
        {"white", 255, 255, 255, {235, 128, 235, 128}}, {"black", 0, 0, 0, {16, 128, 16, 128}},
        {"red", 255, 0, 0, {82, 90, 82, 240}},          {"green", 0, 255, 0, {144, 54, 144, 34}},
        {"blue", 0, 0, 255, {41, 240, 41, 110}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The same colour goes in twice, so sharing the chroma changes nothing and both luma
        // values must agree.
        const rt::gfx::Yuyv p = rt::gfx::yuyvPair(c.r, c.g, c.b, c.r, c.g, c.b);
        EXPECT_EQ(p.y0, c.yuyv.y0);
        EXPECT_EQ(p.u, c.yuyv.u);
        EXPECT_EQ(p.y1, c.yuyv.y1);
        EXPECT_EQ(p.v, c.yuyv.v);
    }
    // A pair shares its chroma: black and white average to the middle.
    const rt::gfx::Yuyv mixed = rt::gfx::yuyvPair(0, 0, 0, 255, 255, 255);
    // Each pixel keeps its own luma, in the order given, which equal colours could not show.
    EXPECT_EQ(mixed.y0, 16);
    EXPECT_EQ(mixed.y1, 235);
    EXPECT_EQ(mixed.u, 128);
    EXPECT_EQ(mixed.v, 128);
}

TEST(RadioPicture, HalvesThePictureWithTheGameTexturesColourDepth)
{
    // 3 x 3 source, row pitch 16: the last row and column pair with themselves.
    u8 rgba[3 * 16] = {};
    auto set = [&](u32 x, u32 y, u8 r, u8 g, u8 b) {
        u8* p = rgba + y * 16 + x * 4;
        p[0] = r;
        p[1] = g;
        p[2] = b;
        // Alpha is zero throughout the source, so the 0xFF expected below proves that the copy is
        // made opaque.
        p[3] = 0;
    };
    set(0, 0, 0x80, 0x80, 0x10);
    set(1, 0, 0x80, 0x7F, 0x10);
    set(0, 1, 0x7F, 0x7F, 0x10);
    set(1, 1, 0x7E, 0x7F, 0x10);  // averages 0x7F (0x7E.C rounded), 0x7F, 0x10
    set(2, 2, 0xFF, 0x00, 0x08);
    struct Case {
        const char* name;
        bool bgra;
        u8 first[4];  // pixel (0, 0) of the copy, RGBA
    };
    // 0x7F keeps 5 bits as 0x7B and 6 bits as 0x7D; 0x10 keeps 5 bits as 0x10.
    const Case kCases[] = {{"RGBA source", false, {0x7B, 0x7D, 0x10, 0xFF}},
                           {"BGRA source", true, {0x10, 0x7D, 0x7B, 0xFF}}};
    // The expected values repeat the kept top bits in the low ones: 0x7F >> 3 is 15, and 15 << 3 |
    // 15 >> 2 is 0x7B, while with six bits 31 << 2 | 31 >> 4 is 0x7D. Both cases read the same
    // bytes, and the copy comes out as RGBA, so a BGRA source swaps first and third.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        rt::gfx::captureRadioPicture(rgba, 16, 3, 3, c.bgra);
        const rt::gfx::RadioPicture& p = rt::gfx::s_radioPicture;
        ASSERT_EQ(p.width, 2u);
        ASSERT_EQ(p.height, 2u);
        EXPECT_EQ(Bytes(p.pixels.begin(), p.pixels.begin() + 4), Bytes(c.first, c.first + 4));
        // Byte 12 is pixel (1, 1) of the 2 x 2 copy, made from source pixel (2, 2) alone.
        // Averaging in anything from beyond the edge would pull 0xFF down.
        const u8* last = p.pixels.data() + 12;
        EXPECT_EQ(last[c.bgra ? 2 : 0], 0xFF);
        EXPECT_EQ(last[1], 0x00);
        EXPECT_EQ(last[3], 0xFF);
    }
    // No fixture cleans up after a plain TEST, so the global picture is cleared by hand.
    rt::gfx::bridge::radioResetForTest();
}

class Radio : public BridgeTest {
protected:
    void SetUp() override
    {
        BridgeTest::SetUp();
        rt::gfx::bridge::s_enabled = true;
    }
    void TearDown() override
    {
        // Dropped before the base class tears down, so no registration is left for the next test
        // to find.
        rt::gfx::bridge::dropRadioPicture();
        BridgeTest::TearDown();
    }

    // The lock is released on return, so the entry may be read only while nothing changes the
    // registry. Null means that nothing replaces the texture.
    static const lumen::texture::detail::ReplacementEntry* selected(const lumen::texture::ReplacementKey& key)
    {
        std::lock_guard lock(lumen::texture::detail::registry().mutex);
        return lumen::texture::detail::selected_entry_locked(key);
    }
};

TEST_F(Radio, AReadThatCannotBeMadeLeavesGuestMemoryAlone)
{
    constexpr u32 kXfb = 0x00300000;
    struct Case {
        const char* name;
        u32 width, height;
    };
    const Case kCases[] = {{"odd width", 639, 480}, {"too wide", 1026, 480}, {"no height", 640, 0},
                           {"no picture of that XFB", 640, 480}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Written anew for each case, so one case cannot pass or fail on what the previous one
        // left.
        fx.w32(0x80000000 | kXfb, 0x12345678);
        rt::gfx::readXfbToRam(kXfb, c.width, c.height);
        EXPECT_EQ(fx.r32(0x80000000 | kXfb), 0x12345678u);
    }
}

TEST_F(Radio, TheSnapshotIsReplacedByThePictureAtPriority1000)
{
    constexpr u32 kTexture = 0x00400000;
    constexpr u32 kWidth = 320, kHeight = 240;
    const u32 bytes = kWidth * kHeight * 2;
    // The product differs from word to word and wraps in 32 bits, so the hash covers varied
    // content.
    for (u32 i = 0; i < bytes; i += 4)
        fx.w32(0x80000000 | (kTexture + i), i * 2654435761u);
    const u8 pixels[8 * 4] = {};
    // Halving 4 x 2 gives 2 x 1, hence the entry's width of 2. The pixel values are not checked.
    rt::gfx::captureRadioPicture(pixels, 16, 4, 2, false);
    rt::gfx::radioSnapshotWritten(0x80000000 | kTexture, kWidth, kHeight, false);

    const rt::gfx::RadioPicture& p = rt::gfx::s_radioPicture;
    ASSERT_NE(p.registration.id, 0u);
    lumen::texture::TextureSourceKey key;
    key.hash = XXH64(host(kTexture), bytes, 0);
    key.width = kWidth;
    key.height = kHeight;
    key.format = 4;
    EXPECT_TRUE(p.registration.key == lumen::texture::ReplacementKey(key));
    const auto* entry = selected(key);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->priority, 1000);
    EXPECT_EQ(entry->gx_format, 0x46u);
    EXPECT_EQ(entry->width, 2u);
    EXPECT_EQ(entry->label, "Radio background");

    const auto& snap = rt::gfx::bridge::radioSnapshot();
    EXPECT_EQ(snap.address, kTexture);
    // Height and width are stored less one, at bit 10 and bit 0, and 0x400000 is the key's format
    // 4 shifted up by 20. The address comes back without the 0x80000000 it was passed with.
    EXPECT_EQ(snap.image0, (239u << 10 | 319u | 0x400000u));
    EXPECT_NE(snap.id, 0u);

    // A fresh snapshot drops the picture: nothing replaces the texture then.
    rt::gfx::radioSnapshotWritten(kTexture, kWidth, kHeight, true);
    EXPECT_EQ(selected(key), nullptr);
    EXPECT_EQ(rt::gfx::s_radioPicture.registration.id, 0u);
    EXPECT_NE(rt::gfx::bridge::radioSnapshot().id, 0u) << "the snapshot's identity is still refreshed";
}

TEST_F(Radio, ASnapshotOverAnEfbCopyMakesTheRendererForgetTheCopy)
{
    constexpr u32 kTexture = 0x00400000;
    state().copyDests[kTexture] = {};
    // Empties the output collected so far, so the comparison below sees this call's commands
    // alone.
    out();
    rt::gfx::radioSnapshotWritten(kTexture, 64, 64, false);
    EXPECT_EQ(state().copyDests.count(kTexture), 0u);
    EXPECT_EQ(out(), concat({Stream().ext(0x0034).put_pointer(host(kTexture))}));
}

}  // namespace
