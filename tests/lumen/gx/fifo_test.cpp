/*
 * Checks when bytes written to the FIFO reach the decoder in Deferred, Eager and Threaded mode.
 * Most tests write a Z mode and then read depthFunc from the shared GX state: the old value means
 * the bytes are still waiting, the new one means they were decoded. The remaining tests cover
 * display lists, buffer growth, the draw-done callback, patching and the fatal checks. A mode is
 * chosen with init before anything is written, and TearDown shuts the FIFO down so that no mode or
 * worker leaks into the next test.
 */
#include "lumen/gx/fifo.h"

#include <pthread.h>

#include <string>
#include <thread>

#include "tests/lumen/gx/gx_fixture.h"

namespace {

using namespace lumen::gx;
namespace detail = lumen::gx::fifo::detail;

class Fifo : public lumen::test::GxTest {
protected:
    void TearDown() override
    {
        // Shutdown comes first, so the callback and the sink are replaced only after the FIFO has
        // stopped.
        fifo::shutdown();
        fifo::set_draw_done_callback(nullptr);
        GxTest::TearDown();
    }

    // A BP write of a Z mode whose compare function is `func`.
    static void write_z_mode(u32 func)
    {
        fifo::write_u8(0x61);
        // Register 0x40 sits in the top byte, bit 0 is set and the function occupies bits 1-3, so
        // func 5 gives 0x4000000B. With the opcode byte the whole command is five bytes, a size
        // that later tests rely on.
        fifo::write_u32(0x40000001 | func << 1);
    }
    static u32 z_func() { return state().depthFunc; }
};

TEST_F(Fifo, DeferredDecodesOnlyInDrain)
{
    fifo::init(fifo::Deferred);
    fifo::begin_frame();
    write_z_mode(5);
    fifo::publish();
    // Twenty draws exceed the sixteen that make Eager mode publish, so this also shows that
    // Deferred ignores the draw count.
    for (int i = 0; i < 20; ++i)
        fifo::finish_draw();
    // 3 is the depthFunc of a fresh GXState.
    EXPECT_EQ(z_func(), 3u);
    fifo::drain();
    EXPECT_EQ(z_func(), 5u);
    EXPECT_EQ(fifo::get_buffer_size(), 0u);
    fifo::drain();  // nothing written: nothing to do
}

TEST_F(Fifo, EagerPublishesOnlyInsideAFrameAndOutsideDisplayLists)
{
    fifo::init(fifo::Eager);
    write_z_mode(5);
    fifo::publish();
    EXPECT_EQ(z_func(), 3u);  // no frame yet
    fifo::begin_frame();
    fifo::publish();
    EXPECT_EQ(z_func(), 5u);

    u8 list[64] = {};
    fifo::begin_display_list(list, sizeof(list));
    write_z_mode(6);
    fifo::publish();
    // The five command bytes are rounded up to a 32-byte block.
    EXPECT_EQ(fifo::end_display_list(), 32u);
    EXPECT_EQ(list[0], 0x61);
    EXPECT_EQ(z_func(), 5u);

    fifo::end_frame();
    write_z_mode(7);
    fifo::publish();
    EXPECT_EQ(z_func(), 5u);
    fifo::drain();  // drain works outside a frame
    EXPECT_EQ(z_func(), 7u);
}

TEST_F(Fifo, EverySixteenthDrawPublishes)
{
    fifo::init(fifo::Eager);
    fifo::begin_frame();
    for (int i = 0; i < 15; ++i)
        fifo::finish_draw();
    // If this drain reset the count, the next finish_draw would be the first of a new group and
    // depthFunc would still be 3 below.
    fifo::drain();  // an empty buffer: the draw count stays
    write_z_mode(5);
    fifo::finish_draw();
    EXPECT_EQ(z_func(), 5u);
    write_z_mode(6);
    for (int i = 0; i < 15; ++i)
        fifo::finish_draw();
    EXPECT_EQ(z_func(), 5u);
    fifo::finish_draw();
    EXPECT_EQ(z_func(), 6u);
}

TEST_F(Fifo, DisplayListsNeverGrow)
{
    fifo::init(fifo::Deferred);
    u8 list[128];
    std::memset(list, 0xCC, sizeof(list));
    fifo::begin_display_list(list, 8);
    fifo::write_u32(0x11223344);
    const u8 five[5] = {1, 2, 3, 4, 5};
    // Five bytes do not fit in the four left, and no part of them is stored, so the position stays
    // at 4 and list[4] keeps its fill byte.
    fifo::write_data(five, 5);  // 4 bytes free: lost whole
    EXPECT_EQ(detail::sDlWritePos, 4u);
    EXPECT_EQ(list[4], 0xCC);
    EXPECT_EQ(fifo::end_display_list(), 32u);  // the list is full: padding stops at its end
    EXPECT_EQ(fifo::get_buffer_size(), 0u);

    struct Case {
        u32 written;
        u32 padded;
        u32 size;
    };
    // 45 bytes need 19 zeros to reach 64; an exact multiple of 32 and an empty list get no
    // padding. The 0xCC fill exposes a write past the padded end.
    for (const Case& c : {Case{45, 19, 64}, Case{64, 0, 64}, Case{0, 0, 0}}) {
        SCOPED_TRACE(c.written);
        std::memset(list, 0xCC, sizeof(list));
        fifo::begin_display_list(list, sizeof(list));
        for (u32 i = 0; i < c.written; ++i)
            fifo::write_u8(0xAA);
        EXPECT_EQ(fifo::end_display_list(), c.size);
        for (u32 i = c.written; i < c.written + c.padded; ++i)
            EXPECT_EQ(list[i], 0) << i;
        EXPECT_EQ(list[c.written + c.padded], 0xCC);
        EXPECT_FALSE(fifo::in_display_list());
    }
}

TEST_F(Fifo, BufferGrowth)
{
    fifo::init(fifo::Deferred);
    EXPECT_EQ(detail::sBufferCapacity, 65536u);
    std::vector<u8> fill(65536, 0);
    fifo::write_data(fill.data(), u32(fill.size()));
    EXPECT_EQ(detail::sBufferCapacity, 65536u);
    // An exactly full buffer does not grow; the next byte doubles it. The 300000-byte write below
    // exceeds a doubling, so there the capacity becomes the size needed.
    fifo::write_u8(0);
    EXPECT_EQ(detail::sBufferCapacity, 131072u);
    EXPECT_EQ(fifo::get_buffer_size(), 65537u);

    fifo::init(fifo::Deferred);
    std::vector<u8> big(300000, 0);
    fifo::write_data(big.data(), u32(big.size()));
    EXPECT_EQ(detail::sBufferCapacity, 300000u);

    fifo::init(fifo::Deferred);
    // The zeros decode as no-ops, so drain gets through them to the Z mode, whose five bytes
    // straddle offset 65536.
    fifo::write_data(fill.data(), 65533);
    write_z_mode(4);  // the u32 has three bytes of room: it grows and arrives whole
    fifo::drain();
    EXPECT_EQ(z_func(), 4u);
}

u32 s_funcAtCallback = 0;
int s_callbacks = 0;

TEST_F(Fifo, DrawDoneCallbackRunsBeforeTheRestOfTheRange)
{
    for (fifo::ProcessingMode mode : {fifo::Deferred, fifo::Eager, fifo::Threaded}) {
        SCOPED_TRACE(int(mode));
        fifo::init(mode);
        // Restores depthFunc to 3, so a value left by the previous mode cannot satisfy the checks.
        state() = GXState();
        s_callbacks = 0;
        fifo::set_draw_done_callback([] {
            ++s_callbacks;
            s_funcAtCallback = state().depthFunc;
        });
        fifo::begin_frame();
        write_z_mode(5);
        fifo::write_u8(0x61);
        fifo::write_u32(0x45000002);
        write_z_mode(6);
        fifo::publish();
        fifo::drain();
        EXPECT_EQ(s_callbacks, 1);
        // 5 proves the callback ran between the two Z modes: earlier it would have seen 3, later
        // 6.
        EXPECT_EQ(s_funcAtCallback, 5u);
        EXPECT_EQ(z_func(), 6u);
        fifo::end_frame();
    }
}

std::thread::id s_drawThread;
std::string s_drawThreadName;

TEST_F(Fifo, ThreadedDecodesOnTheWorker)
{
    Sink s = sink();
    s.draw = [](const DrawCall&) {
        s_drawThread = std::this_thread::get_id();
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof(name));
        s_drawThreadName = name;
    };
    // The sink is installed before init starts a worker, so it does not change under a running
    // decoder.
    set_sink(s);
    fifo::init(fifo::Threaded);
    fifo::init(fifo::Threaded);  // stops the first worker before replacing the buffer
    EXPECT_EQ(fifo::processing_mode(), fifo::Threaded);
    fifo::begin_frame();
    for (int frame = 0; frame < 50; ++frame) {
        fifo::write_u8(0x08);
        fifo::write_u8(0x50);
        fifo::write_u32(0);  // no attributes: zero-byte vertices
        for (int d = 0; d < 40; ++d) {
            fifo::write_u8(0xB8);
            fifo::write_u16(1);
            fifo::finish_draw();
        }
        // Consecutive frames use different functions, so a drain that returned before the worker
        // finished would leave a stale value.
        write_z_mode(frame % 8);
        fifo::drain();
        EXPECT_EQ(z_func(), u32(frame % 8));
    }
    EXPECT_NE(s_drawThread, std::this_thread::get_id());
    EXPECT_NE(s_drawThread, std::thread::id());
    EXPECT_EQ(s_drawThreadName, "Lumen FIFO proc");  // the system keeps 15 bytes of the name
}

TEST_F(Fifo, PatchAndClear)
{
    fifo::init(fifo::Deferred);
    write_z_mode(1);
    // Offset 1 skips the opcode byte and replaces the whole register word.
    fifo::patch_u32(1, 0x40000001 | 6 << 1);
    fifo::drain();
    EXPECT_EQ(z_func(), 6u);

    write_z_mode(2);
    fifo::clear_buffer();  // unpublished bytes are discarded
    fifo::drain();
    EXPECT_EQ(z_func(), 6u);
}

TEST_F(Fifo, ProducerMisuseIsFatal)
{
    lumen::g_config.log_callback = nullptr;  // the message goes to stderr
    fifo::init(fifo::Deferred);
    write_z_mode(1);
    // EXPECT_DEATH runs the call in a child process and matches its stderr. Four bytes from offset
    // 2 would end at 6, past the five written.
    EXPECT_DEATH(fifo::patch_u32(2, 0), "invalid patch offset 2 \\(buffer size 5\\)");
    fifo::init(fifo::Eager);
    fifo::begin_frame();
    write_z_mode(1);
    fifo::publish();
    write_z_mode(2);
    EXPECT_DEATH(fifo::patch_u32(0, 0), "offset 0 is below the published watermark");
}

}  // namespace
