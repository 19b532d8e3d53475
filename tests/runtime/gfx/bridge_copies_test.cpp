// Frame-buffer copies: display copies into the XFB that the video interface
// shows, when they complete, hide or repeat a picture and end the
// renderer's frame; texture copies and their records.
#include "runtime/hw/hw.h"
#include "runtime/hw/vi.h"
#include "runtime/io.h"
#include "tests/runtime/gfx/bridge_fixture.h"

using namespace gfxtest;

namespace {

constexpr u32 kXfbA = 0x00500000;
constexpr u32 kXfbB = 0x00600000;
// Bytes per XFB line, at two bytes a pixel: 1280, a multiple of 32, so the start of any line
// survives the shift by 5 in `displayCopy`.
constexpr u32 kStride = 640 * 2;

class Copies : public BridgeTest {
protected:
    // The base resets the bridge first; the bus must then be connected before the video registers
    // are written, since `ioWrite` is meant to reach `hwWrite`. The two `cp` writes select a
    // position of two u8 components, which is why `drawSomething` sends exactly two bytes for its
    // vertex.
    void SetUp() override
    {
        BridgeTest::SetUp();
        rt::setIoBus(rt::hwRead, rt::hwWrite);
        rt::ioWrite(0xCC002000, 240 << 4, 2);  // 240 active lines, interlaced: 480 XFB lines
        showXfb(kXfbA);
        cp(0x50, 1 << 9);
        cp(0x70, 0);
    }
    void TearDown() override
    {
        rt::setIoBus(nullptr, nullptr);
        BridgeTest::TearDown();
    }
    // The address goes in as two 16-bit halves, high half first: 0x00500000 is written as 0x0050,
    // then 0x0000.
    static void showXfb(u32 address)
    {
        rt::ioWrite(0xCC00201C, address >> 16, 2);
        rt::ioWrite(0xCC00201E, address & 0xFFFF, 2);
    }
    void drawSomething() { send(Stream().draw(0x90, 0, 1).put8(0).put8(0)); }
    // A display copy of EFB rows [top, top + rows) to the line `line` of an XFB.
    void displayCopy(u32 xfb, u32 line, u32 top, u32 rows, bool clear = true)
    {
        bp(0x49, top << 10);
        bp(0x4A, 639 | (rows - 1) << 10);
        bp(0x4B, (xfb + line * kStride) >> 5);
        bp(0x4D, kStride >> 5);
        bp(0x52, 1 << 14 | (clear ? 1 << 11 : 0));
    }
    // The XFB target commands a display copy sent: (base, repeat).
    static std::vector<std::pair<u32, u8>> xfbTargets(const Bytes& b)
    {
        // Looks for the 0x50 opcode with the 16-bit number 0x0043 at every byte offset, without
        // parsing the commands between. A match is 8 bytes long: 3 of command, a big-endian
        // address and the repeat byte, hence the bound.
        std::vector<std::pair<u32, u8>> found;
        for (size_t i = 0; i + 8 <= b.size(); ++i)
            if (b[i] == 0x50 && b[i + 1] == 0x00 && b[i + 2] == 0x43)
                found.emplace_back(u32(b[i + 3]) << 24 | u32(b[i + 4]) << 16 | u32(b[i + 5]) << 8 | b[i + 6], b[i + 7]);
        return found;
    }
};

TEST_F(Copies, APictureCopiedInTwoHalvesIsPresentedOnceAtTheBottomHalf)
{
    drawSomething();
    displayCopy(kXfbA, 0, 0, 240);
    EXPECT_EQ(m_renderer.ends, 0);
    displayCopy(kXfbA, 240, 240, 240);
    EXPECT_EQ(m_renderer.ends, 1);
    EXPECT_EQ(rt::gfx::frames(), 1u);
    EXPECT_EQ(rt::gfx::xfbLines(), 480u);
    const Bytes sent = out();
    const auto targets = xfbTargets(sent);
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[0], std::make_pair(kXfbA, u8(0)));
    EXPECT_EQ(targets[1], std::make_pair(kXfbA, u8(0)));  // the second half's line is taken off its address
}

TEST_F(Copies, ACopyRightAfterAPresentationRepeatsThePicture)
{
    drawSomething();
    // This copy does not clear and no draw follows it, so the next copy holds the same picture.
    // The `out()` below drops its commands, leaving one target to find later.
    displayCopy(kXfbA, 0, 0, 480, false);
    ASSERT_EQ(m_renderer.ends, 1);
    out();
    testing::internal::CaptureStderr();
    displayCopy(kXfbA, 0, 0, 480, false);
    // The capture ends before the assertions, so a failing ASSERT cannot return with stderr still
    // redirected.
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(m_renderer.ends, 1);
    const auto targets = xfbTargets(out());
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(targets[0].second, 1) << "sent with the repeat flag";
    EXPECT_NE(log.find("display copy to 00500000 of the picture just shown (nothing drawn since): not shown again"),
              std::string::npos)
        << log;
}

TEST_F(Copies, PicturesIntoAnXfbTheViDoesNotShowAreHiddenAfterTheFirst)
{
    // The VI keeps showing B and never flips; the game copies into A.
    showXfb(kXfbB);
    int presented = 0;
    std::vector<int> presentedAt;
    testing::internal::CaptureStderr();
    // 243 pictures reach the third presentation: each one shown is followed by 120 hidden, giving
    // 0, 121 and 242.
    for (int picture = 0; picture < 243; ++picture) {
        drawSomething();
        const int before = m_renderer.ends;
        displayCopy(kXfbA, 0, 0, 480);
        if (m_renderer.ends > before) {
            ++presented;
            presentedAt.push_back(picture);
        }
        out();
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(presentedAt, (std::vector<int>{0, 121, 242}));
    EXPECT_NE(log.find("pictures copied into an XFB the VI does not show (00500000, no flip since the last one): not "
                       "presented"),
              std::string::npos);

    // A frame of 40,000 draws is always shown.
    drawSomething();
    // Picture 242 was shown, so this copy is hidden and starts a new run of one. Without that, the
    // next copy could be shown for some other reason than its draw count.
    displayCopy(kXfbA, 0, 0, 480);
    ASSERT_EQ(state().hiddenRun, 1u);
    // Set directly instead of sending 40,000 draws; the copy reads the count when it decides
    // whether to hide the picture.
    state().frameDraws = 40'000;
    const int before = m_renderer.ends;
    displayCopy(kXfbA, 0, 0, 480);
    EXPECT_EQ(m_renderer.ends, before + 1);
}

TEST_F(Copies, WithoutXfbPresentationTheFrameEndsBeforeTheCopy)
{
    struct Case {
        const char* value;
        int endsAtTextureCopy;
    };
    // With "2" the texture copy already ends the frame, with "1" it does not; the display copy
    // adds one end in both. `ends` is set back because both cases share one fixture.
    for (const Case c : {Case{"1", 0}, Case{"2", 1}}) {
        SCOPED_TRACE(c.value);
        ScopedEnv env("QX_NO_XFB", c.value);
        m_renderer.ends = 0;
        out();
        drawSomething();
        bp(0x4B, 0x00300000 >> 5);
        bp(0x52, 4 << 4);  // a texture copy
        EXPECT_EQ(m_renderer.ends, c.endsAtTextureCopy);
        drawSomething();
        out();
        displayCopy(kXfbA, 0, 0, 480);
        EXPECT_EQ(m_renderer.ends, c.endsAtTextureCopy + 1);
        // The frame ended before the copy, so the copy is the new frame's.
        const Bytes sent = out();
        EXPECT_EQ(xfbTargets(sent).size(), 1u);
        EXPECT_TRUE(state().inFrame);
    }
}

TEST_F(Copies, ADisplayCopyOutsideEveryXfbIsATextureCopy)
{
    const u32 dest = 0x00700000;
    drawSomething();
    bp(0x49, 0);
    bp(0x4A, 63 | 31 << 10);
    bp(0x4B, dest >> 5);
    bp(0x4D, 128 >> 5);
    out();
    // Bit 14 asks for a display copy, but the destination lies outside the XFBs. The expected
    // commands therefore carry the source rectangle, the size and format, and the destination
    // pointer, then 0x52 with bit 14 removed, and no XFB target.
    bp(0x52, 1 << 14 | 6 << 4);  // RGBA8
    EXPECT_EQ(m_renderer.ends, 0);
    Stream expected;
    expected.ext(0x0035).put32(0).put32(0).put32(64).put32(32);
    expected.ext(0x0036).put32(64).put32(32).put32(6).put8(0);
    expected.ext(0x0037).put_pointer(host(dest));
    expected.bp(0x52, 6 << 4);
    EXPECT_EQ(out(), expected.bytes);
    EXPECT_EQ(state().copyDests.at(dest).bytes, 64u * 32 * 4);
}

// Each case copies a 5 x 3 source, stored as 4 and 2. Halving rounds up, to 3 x 2. The format sent
// depends on the copy bits and on the pixel format in 0x43: in the Z16L case, bit 3 counts as 8
// and joins the 4 to make the low digit of 0x3C.
TEST_F(Copies, TextureCopiesRecordTheirSizeAndFormat)
{
    struct Case {
        const char* name;
        u32 value;  // copy-execute bits
        u32 pixelFormat;
        u32 width, height, format, bits;
    };
    const Case kCases[] = {
        {"half of 5 x 3", 1 << 9 | 4 << 4, 0, 3, 2, 4, 16},
        {"RGBA8", 6 << 4, 0, 5, 3, 6, 32},
        {"R4", 0, 0, 5, 3, 0x20, 4},
        {"intensity I8", 3u << 15 | 1 << 4, 0, 5, 3, 1, 8},
        {"depth Z24X8", 2 << 4, 3, 5, 3, 0x16, 32},
        {"depth Z16L", 1 << 3 | 4 << 4, 3, 5, 3, 0x3C, 16},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const u32 dest = 0x00400000;
        // All cases use one destination, so an old record would hide a copy that recorded nothing;
        // with the map empty, `at()` throws instead.
        state().copyDests.clear();
        bp(0x43, c.pixelFormat);
        bp(0x49, 0);
        bp(0x4A, 4 | 2 << 10);
        bp(0x4B, dest >> 5);
        out();
        bp(0x52, c.value);
        const rt::gfx::bridge::CopyDest& copy = state().copyDests.at(dest);
        EXPECT_EQ(copy.width, c.width);
        EXPECT_EQ(copy.height, c.height);
        EXPECT_EQ(copy.bitsPerPixel, c.bits);
        const Bytes sent = out();
        // The source rectangle command comes first, 3 bytes plus four words, so 0x0036 starts at
        // byte 19 and takes 3 + 12 + 1 = 16 bytes.
        ASSERT_GE(sent.size(), 19u + 16);
        // 0x0036: width, height, format, half.
        EXPECT_EQ(Bytes(sent.begin() + 19, sent.begin() + 19 + 16),
                  Stream().ext(0x0036).put32(c.width).put32(c.height).put32(c.format).put8(c.value >> 9 & 1).bytes);
    }
}

}  // namespace
