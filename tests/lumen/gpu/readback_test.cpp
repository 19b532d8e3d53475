// Readback streams, jobs and packets, the host-side byte work, the capture
// checks made before anything is written, and the offscreen-target cache:
// everything of readback and copies that needs no device.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "lumen/gpu/offscreen.h"
#include "lumen/gpu/readback.h"
#include "lumen/gpu/readback_commands.h"
#include "lumen/gpu/recorder_state.h"
#include "lumen/gx/fifo.h"
#include "lumen/texture/tex_palette_conv.h"
#include "tests/lumen/log_capture.h"

namespace {

namespace gfx = lumen::gfx;
namespace rb = lumen::gfx::readback;
using lumen::test::LogCapture;

// Support is not switched on here; tests that read through get or write captures do that
// themselves.
class ReadbackStreams : public ::testing::Test {
protected:
    void SetUp() override { rb::initialize(); }
    void TearDown() override
    {
        // The support flag is global, so it is cleared here for the tests that follow.
        rb::set_supported(false);
        rb::shutdown();
    }

    // A job of the stream with one 4-byte output per key, completed with `word` in each.
    static void publish(u64 stream, u64 sequence, u32 word, std::vector<u64> keys = {1})
    {
        // Outputs lie one after another, 4 bytes each: three keys get offsets 0, 4 and 8 in a
        // 12-byte job.
        std::vector<rb::Output> outputs;
        for (size_t i = 0; i < keys.size(); ++i)
            outputs.push_back({keys[i], u32(4 * i), 4});
        const std::shared_ptr<rb::Job> job =
            rb::create_job(stream, sequence, rb::JobKind::EfbGather, outputs, u32(4 * keys.size()));
        std::vector<u8> bytes(4 * keys.size());
        for (size_t i = 0; i < keys.size(); ++i)
            std::memcpy(bytes.data() + 4 * i, &word, 4);
        // Completes the job directly with host bytes, standing in for a mapped buffer.
        rb::complete_job(*job, bytes);
    }
};

TEST_F(ReadbackStreams, IdsCarryAGenerationSoADestroyedStreamStaysInvalid)
{
    const u64 first = rb::create_stream();
    // The generation is in the upper 32 bits and the slot, counted from 1, in the lower: the first
    // id is 0x100000001.
    EXPECT_EQ(first, u64(1) << 32 | 1);
    EXPECT_EQ(rb::next_sequence(first), 1u);
    EXPECT_EQ(rb::next_sequence(first), 2u);
    rb::destroy_stream(first);
    EXPECT_FALSE(rb::valid_stream(first));
    // Sequences of a live stream start at 1, so 0 can mean that the stream is not valid.
    EXPECT_EQ(rb::next_sequence(first), 0u);

    const u64 second = rb::create_stream();
    // The slot is used again with the next generation, so the old id differs from the new one and
    // stays invalid.
    EXPECT_EQ(second, u64(2) << 32 | 1);
    EXPECT_TRUE(rb::valid_stream(second));
    EXPECT_EQ(rb::next_sequence(second), 1u);
    // Three ways to be wrong: no id at all, the live generation with slot 0, and a slot that was
    // not handed out.
    for (u64 bad : {u64(0), u64(2) << 32, second + 1})
        EXPECT_FALSE(rb::valid_stream(bad)) << std::hex << bad;
}

TEST_F(ReadbackStreams, TheNewestSequenceWinsAndMismatchesFail)
{
    LogCapture log(LUMEN_LOG_WARNING);
    const u64 stream = rb::create_stream();
    publish(stream, 7, 0x77);
    // Completes after 7 but is older, so it must not replace it: results can arrive out of order.
    publish(stream, 5, 0x55);
    EXPECT_EQ(rb::latest(stream)->sequence, 7u);

    // The job expects 8 bytes and gets 4. Its sequence, 9, is the highest, so it would become the
    // latest if the failure were ignored.
    const std::shared_ptr<rb::Job> job = rb::create_job(stream, 9, rb::JobKind::CopyPack, {{1, 0, 8}}, 8);
    const u8 short_bytes[4] = {};
    rb::complete_job(*job, short_bytes);
    EXPECT_TRUE(log.contains("capture failed: mapped size does not match the output"));
    EXPECT_EQ(rb::latest(stream)->sequence, 7u);

    rb::destroy_stream(stream);
    EXPECT_EQ(rb::latest(stream), nullptr);
}

TEST_F(ReadbackStreams, GetFillsTheDestinationsWhoseSizeMatches)
{
    LogCapture log(LUMEN_LOG_WARNING);
    rb::set_supported(true);
    const u64 stream = rb::create_stream();
    // The keys are given out of order on purpose, to show that the stored outputs are sorted.
    publish(stream, 1, 0xA1B2C3D4, {30, 10, 20});
    EXPECT_EQ(rb::latest(stream)->outputs.front().key, 10u);  // sorted by key

    u32 a = 0, b = 0;
    u64 wrong = 0;
    // One good destination, one of the wrong size and one whose key is absent. Each valid flag
    // starts as the opposite of what is expected, so get has to write it.
    LumenReadbackDest dests[] = {{10, &a, 4, false}, {20, &wrong, 8, true}, {99, &b, 4, true}};
    // The call succeeds although two destinations stay unfilled; the caller has to look at each
    // valid flag.
    EXPECT_TRUE(lumen::gx::readback::get(stream, dests, 3));
    EXPECT_TRUE(dests[0].valid);
    EXPECT_EQ(a, 0xA1B2C3D4u);
    EXPECT_FALSE(dests[1].valid);
    EXPECT_FALSE(dests[2].valid);
    // 0x14 is key 20 in hexadecimal, the destination that asked for 8 bytes.
    EXPECT_TRUE(log.contains("invalid read: key 0x14 has a 4-byte result, not 8"));

    // A null pointer fails the whole call, and the flag is still cleared so that a stale true does
    // not survive.
    LumenReadbackDest nullData[] = {{10, nullptr, 4, true}};
    EXPECT_FALSE(lumen::gx::readback::get(stream, nullData, 1));
    EXPECT_FALSE(nullData[0].valid);
    EXPECT_TRUE(log.contains("invalid read arguments"));
}

TEST_F(ReadbackStreams, CapturesAreCheckedBeforeAnythingIsWritten)
{
    LogCapture log(LUMEN_LOG_WARNING);
    rb::set_supported(true);
    const u64 stream = rb::create_stream();
    std::vector<LumenReadbackPeekRequest> many(4097);
    // Keys are distinct and points stay inside the EFB (the last, 4096, is x = 256, y = 6), so the
    // count is the only thing wrong with the full list.
    for (u32 i = 0; i < many.size(); ++i)
        many[i] = {i, 1, u16(i % 640), u16(i / 640)};
    // Both entries share key 5 at different points. Passed with a count of 1, the array is a valid
    // capture, which the stream and support checks rely on.
    const LumenReadbackPeekRequest twice[] = {{5, 1, 1, 1}, {5, 0, 2, 2}};
    const LumenReadbackPeekRequest kind[] = {{1, 2, 0, 0}};
    // Columns run from 0 to 639, so 640 is the first one outside.
    const LumenReadbackPeekRequest outside[] = {{1, 1, 640, 0}};
    const LumenReadbackCopySrc nullSource[] = {{1, 0}};
    struct Case {
        const char* name;
        bool written;
        const char* message;
    };
    // Read before the table is built, because the captures run while its rows are being
    // initialized.
    const u32 before = lumen::gx::fifo::get_buffer_size();
    const Case kCases[] = {
        {"invalid stream", lumen::gx::readback::capture_peeks(stream + 1, twice, 1, 1), "invalid capture arguments"},
        {"no items", lumen::gx::readback::capture_peeks(stream, twice, 0, 1), "invalid capture arguments"},
        {"4097 items", lumen::gx::readback::capture_peeks(stream, many.data(), 4097, 1),
         "capture exceeds the item limit"},
        {"duplicate key", lumen::gx::readback::capture_peeks(stream, twice, 2, 1), "duplicate key 0x5"},
        {"peek kind", lumen::gx::readback::capture_peeks(stream, kind, 1, 1), "invalid peek kind 2"},
        {"outside the EFB", lumen::gx::readback::capture_peeks(stream, outside, 1, 1),
         "EFB point (640, 0) is outside the 640x480 EFB"},
        {"null source", lumen::gx::readback::capture_copies(stream, nullSource, 1), "null copy source"},
    };
    // All the captures have run by now, so the loop only compares their stored results and
    // messages.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(c.written);
        EXPECT_TRUE(log.contains(std::string("capture rejected: ") + c.message));
    }
    // An unchanged size shows that a rejected capture leaves no half-written command in the FIFO.
    EXPECT_EQ(lumen::gx::fifo::get_buffer_size(), before);

    // 4096 peeks are written: opcode, sub-command, header, mode, 13 bytes each.
    ASSERT_TRUE(lumen::gx::readback::capture_peeks(stream, many.data(), 4096, 1));
    // The fixed part is 24 bytes and the peeks take 53248, which makes 53272 in total.
    EXPECT_EQ(lumen::gx::fifo::get_buffer_size() - before, 3u + 20 + 1 + 4096 * 13);
    // Removes the command, so that nothing later processes it or counts its bytes.
    lumen::gx::fifo::clear_buffer();

    rb::set_supported(false);
    // The same arguments would pass the other checks, so the refusal comes from the missing
    // support.
    EXPECT_FALSE(lumen::gx::readback::capture_peeks(stream, twice, 1, 1));
}

TEST(ReadbackBytes, ResultBuffersArePowersOfTwoFrom256)
{
    // Sizes round up to the next power of two, with 256 as the floor; exact powers stay as they
    // are, so 256 gives 256 and 257 gives 512.
    const std::pair<u64, u64> kCases[] = {{1, 256}, {100, 256}, {256, 256}, {257, 512}, {300, 512}, {4096, 4096}};
    for (const auto& [bytes, size] : kCases)
        EXPECT_EQ(rb::result_buffer_size(bytes), size) << bytes;
}

TEST(ReadbackBytes, ColourRowsDropTheirPaddingAndSwapBgra)
{
    // 5 pixels a row (20 bytes) in rows 256 bytes apart, and packed rows.
    for (const u32 pitch : {256u, 20u}) {
        SCOPED_TRACE(pitch);
        // The pixel bytes count from 0 to 59, so a 0xEE in the output could only come from the
        // padding.
        std::vector<u8> src(pitch * 3, 0xEE);
        for (u32 y = 0; y < 3; ++y)
            for (u32 i = 0; i < 20; ++i)
                src[y * pitch + i] = u8(y * 20 + i);
        for (const bool bgra : {false, true}) {
            std::vector<u8> dst(60);
            rb::copy_color_rows(dst.data(), src.data(), 5, 3, pitch, bgra);
            for (u32 p = 0; p < 15; ++p) {
                // Pixel p starts at byte 4 * p once the rows are packed. For p = 3 the source
                // bytes are 12 to 15; as BGRA they must come out as 14, 13, 12, 15, with green and
                // alpha in place.
                const u8 base = u8(4 * p);
                const u8 r = bgra ? base + 2 : base;
                const u8 b = bgra ? base : base + 2;
                EXPECT_EQ(dst[4 * p], r);
                EXPECT_EQ(dst[4 * p + 1], base + 1);
                EXPECT_EQ(dst[4 * p + 2], b);
                EXPECT_EQ(dst[4 * p + 3], base + 3);
            }
        }
    }
    // The portable converter agrees with the one chosen for this processor
    // on a count that exercises every step size.
    std::vector<u8> src(4 * 29);
    // The values wrap at 256, but 5 is odd, so the 116 bytes all differ and a swapped or skipped
    // byte shows.
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = u8(i * 5);
    std::vector<u8> portable(src.size()), chosen(src.size());
    rb::copy_bgra_to_rgba(portable.data(), src.data(), 29);
    // One row with no padding, so the two results cover the same 116 bytes.
    rb::copy_color_rows(chosen.data(), src.data(), 29, 1, 4 * 29, true);
    EXPECT_EQ(portable, chosen);
}

TEST(ReadbackBytes, CopyFormatsPackInTheirTiles)
{
    struct Case {
        u32 format;
        u32 family, encoding, tileWidth, tileHeight, tileBytes;
        bool quantize;
    };
    // Several formats share a layout: 0 with 48, 3 with 60. Others differ in quantize alone: 1 and
    // 40, 3 and 43, 6 and 22. Tile bytes follow from the pixel size: 8 by 8 in 32 bytes is 4 bits
    // a pixel, 4 by 4 in 64 is 4 bytes.
    const Case kCases[] = {
        {0, 0, 1, 8, 8, 32, false},  {1, 1, 0, 8, 4, 32, false},  {2, 1, 2, 8, 4, 32, false},
        {3, 2, 3, 4, 4, 32, false},  {4, 2, 4, 4, 4, 32, false},  {5, 2, 5, 4, 4, 32, false},
        {6, 3, 6, 4, 4, 64, true},   {22, 3, 6, 4, 4, 64, false}, {40, 1, 0, 8, 4, 32, true},
        {43, 2, 3, 4, 4, 32, true},  {48, 0, 1, 8, 8, 32, false}, {60, 2, 3, 4, 4, 32, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.format);
        const rb::FormatInfo info = rb::format_info(c.format);
        // The other fields mean nothing for an invalid format, so the test stops here instead of
        // comparing them.
        ASSERT_TRUE(info.valid);
        EXPECT_EQ(info.family, c.family);
        EXPECT_EQ(info.encoding, c.encoding);
        EXPECT_EQ(info.tileWidth, c.tileWidth);
        EXPECT_EQ(info.tileHeight, c.tileHeight);
        EXPECT_EQ(info.tileBytes, c.tileBytes);
        EXPECT_EQ(info.quantizeCapable, c.quantize);
    }
    for (const u32 format : {7u, 8u, 9u, 14u, 38u, 61u})
        EXPECT_FALSE(rb::format_info(format).valid) << format;
}

TEST(OffscreenCache, IdleTargetsGoAfter32FramesCheckedEvery16)
{
    // The cache is global, so entries left by other tests are dropped before anything is counted.
    gfx::detail::release_offscreen_targets();
    gfx::detail::testing::set_offscreen_cache_tick(100);
    gfx::detail::testing::seed_offscreen_cache(64, 64, 22, 48);
    // Two attachments of 64 by 64 at 4 bytes a pixel: 32768 bytes.
    EXPECT_EQ(gfx::detail::testing::offscreen_cache_stats().bytes, 2u * 64 * 64 * 4);
    // 43 calls take the tick from 100 to 143. The checks at 112 and 128 find the entry idle for 12
    // and 28 frames, both under 32, so it stays.
    for (int frame = 101; frame < 144; ++frame)
        gfx::detail::age_offscreen_cache();
    EXPECT_TRUE(gfx::detail::testing::is_offscreen_cached(64, 64, 22, 48));
    gfx::detail::age_offscreen_cache();  // 144: a check, and 44 frames idle
    EXPECT_FALSE(gfx::detail::testing::is_offscreen_cached(64, 64, 22, 48));

    // An entry larger than the whole 64 MiB budget is not kept.
    gfx::detail::testing::seed_offscreen_cache(4096, 4096, 22, 48);
    EXPECT_EQ(gfx::detail::testing::offscreen_cache_stats().entries, 0u);
    gfx::detail::release_offscreen_targets();
}

// The suite name ends in DeathTest, which makes googletest run it ahead of the ordinary suites,
// before they can start threads.
TEST(PaletteConversionDeathTest, AVariantAbove2IsFatal)
{
    gfx::tex_palette_conv::ConvRequest request;
    // The first value past the valid range of 0 to 2.
    request.variant = 3;
    // The statement runs in a child process, so the abort does not end the test program. The
    // encoder is empty, so the variant must be rejected before anything is recorded on it.
    EXPECT_DEATH(gfx::tex_palette_conv::run(wgpu::CommandEncoder{}, request), "invalid palette conv variant 3");
}

}  // namespace
