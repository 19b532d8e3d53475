/*
 * Buffers the GX command bytes and moves them to the decoder through two 64-bit stream positions:
 * bytes below sPublished may be decoded, bytes below sProcessed have been. sStreamBase is the
 * position of the buffer's first byte, so positions keep rising while drain empties the buffer.
 * publish and finish_draw raise sPublished inside a frame; drain does so in every mode and waits
 * until decoding has caught up. In Threaded mode the worker decodes under sBufferMutex, which
 * keeps the producer from moving the buffer meanwhile. init has to run first, or drain in that
 * default mode would wait for a worker that does not exist.
 */
#include "lumen/gx/fifo.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "lumen/gx/command_processor.h"
#include "lumen/log.h"
#include "lumen/thread.h"

namespace lumen::gx::fifo {

namespace detail {
u8* sBufferData = nullptr;
u32 sBufferSize = 0;
u32 sBufferCapacity = 0;
bool sInDisplayList = false;
u8* sDlBuffer = nullptr;
u32 sDlSize = 0;
u32 sDlWritePos = 0;
}  // namespace detail

namespace {

using namespace detail;

constexpr Module Log{"lumen::gx::fifo"};
constexpr u32 kInitialCapacity = 65536;
// Publication is batched: one hand-over every this many draws.
constexpr u32 kDrawsPerPublish = 16;

u8 sProcessingMode = Threaded;
bool sFrameActive = false;
u32 sPendingDraws = 0;
u64 sStreamBase = 0;
std::atomic<u64> sPublished{0};
std::atomic<u64> sProcessed{0};
std::atomic<DrawDoneCallback> sDrawDoneCallback{nullptr};
// A counter rather than a flag: an atomic wait ends on a changed value, and two wakes in a row
// must not cancel out.
std::atomic<u32> sWorkerWake{0};
std::mutex sBufferMutex;
std::unique_ptr<thread::Thread> sWorkerThread;

void wake_worker()
{
    sWorkerWake.fetch_add(1, std::memory_order_release);
    sWorkerWake.notify_all();
}

// Decodes up to target in a loop, since process returns early after a draw-done write. The worker
// stores its progress with release order for the waiting producer; on the producer's own thread
// relaxed is enough.
void process_to(u64 target, std::memory_order order)
{
    while (sProcessed.load(std::memory_order_relaxed) < target) {
        const bool threaded = sProcessingMode == Threaded;
        std::unique_lock<std::mutex> lock(sBufferMutex, std::defer_lock);
        if (threaded)
            lock.lock();
        const u64 processed = sProcessed.load(std::memory_order_relaxed);
        // The worker does not read the size the producer is appending to: the
        // published position it was handed never lies beyond the written bytes.
        const u64 bufferedEnd = threaded ? target : sStreamBase + sBufferSize;
        if (processed < sStreamBase || bufferedEnd < target) {
            Log.fatal("FIFO processing range [{}, {}) is outside buffered range [{}, {})", processed, target,
                      sStreamBase, bufferedEnd);
        }
        // With sStreamBase 1000, processed 1040 and target 1100, decoding starts at buffer offset
        // 40 with 60 bytes left.
        const u32 remaining = static_cast<u32>(target - processed);
        const ProcessResult result = process(sBufferData + (processed - sStreamBase), remaining);
        if (threaded)
            lock.unlock();
        // Without progress this loop would never end.
        if (result.consumed == 0 || result.consumed > remaining) {
            Log.fatal("FIFO processor made invalid progress: processed {} of {} remaining bytes", result.consumed,
                      remaining);
        }
        if (result.drawDone) {
            if (DrawDoneCallback callback = sDrawDoneCallback.load())
                callback();
        }
        // Stored after the callback, so a drain waiting for this position returns only once the
        // callback has finished.
        sProcessed.store(processed + result.consumed, order);
        if (threaded)
            sProcessed.notify_all();
    }
}

void worker_main(std::stop_token stop)
{
    std::stop_callback wake(stop, wake_worker);
    while (true) {
        // Read before sPublished: a wake that arrives after this line changes the counter, so the
        // wait below returns at once instead of missing it.
        const u32 wakeCount = sWorkerWake.load(std::memory_order_acquire);
        const u64 published = sPublished.load(std::memory_order_acquire);
        if (sProcessed.load(std::memory_order_acquire) != published) {
            process_to(published, std::memory_order_release);
            continue;
        }
        // Reached only with nothing pending, so published bytes are still decoded after a stop
        // request.
        if (stop.stop_requested())
            return;
        sWorkerWake.wait(wakeCount, std::memory_order_acquire);
    }
}

void stop_worker()
{
    sWorkerThread.reset();
}

// Hands every written byte to processing, when publication is open.
void publish_written()
{
    const u64 target = sStreamBase + sBufferSize;
    if (sPublished.load(std::memory_order_relaxed) >= target)
        return;
    sPendingDraws = 0;
    // Release order makes the appended bytes visible to the worker, which loads this position with
    // acquire.
    sPublished.store(target, std::memory_order_release);
    if (sProcessingMode == Eager)
        process_to(target, std::memory_order_relaxed);
    else
        wake_worker();
}

bool publication_open()
{
    return sFrameActive && sProcessingMode != Deferred && !sInDisplayList;
}

}  // namespace

void init(ProcessingMode mode)
{
    // The old worker reads the buffer and the mode, so it goes before they are replaced; the new
    // one starts last, on finished state.
    stop_worker();
    sProcessingMode = mode;
    std::free(sBufferData);
    sBufferData = static_cast<u8*>(std::malloc(kInitialCapacity));
    if (!sBufferData)
        Log.fatal("fifo::init: failed to allocate {} bytes", kInitialCapacity);
    sBufferSize = 0;
    sBufferCapacity = kInitialCapacity;
    sInDisplayList = false;
    sDlBuffer = nullptr;
    sDlSize = 0;
    sDlWritePos = 0;
    sFrameActive = false;
    sPendingDraws = 0;
    sStreamBase = 0;
    sPublished.store(0);
    sProcessed.store(0);
    sWorkerWake.store(0);
    if (mode == Threaded) {
        sWorkerThread = std::make_unique<thread::Thread>(
            thread::Options{"Lumen FIFO processor", 1, thread::kAffinityCacheDomain}, worker_main);
    }
}

void shutdown()
{
    stop_worker();
}

ProcessingMode processing_mode()
{
    return static_cast<ProcessingMode>(sProcessingMode);
}

void begin_frame()
{
    sFrameActive = true;
}

// Publishes nothing: bytes still unpublished wait for drain or for a publication in a later frame.
void end_frame()
{
    sFrameActive = false;
    clear_draw_cache();
}

// Takes the writes that do not fit. With 65530 of 65536 bytes used, 8 more need 65538, so the
// capacity doubles to 131072; a write beyond the doubled size gets exactly what it needs.
void write_data_grow(const void* bytes, u32 length)
{
    const u64 needed = u64(sBufferSize) + length;
    if (needed > 0xFFFFFFFF)
        Log.fatal("fifo::write_data: buffer size overflow");
    const u32 capacity = static_cast<u32>(std::min<u64>(std::max<u64>(u64(sBufferCapacity) * 2, needed), 0xFFFFFFFF));
    {
        // realloc may move bytes the worker is decoding. The copy further down needs no lock, as
        // it lands beyond the published position.
        std::unique_lock<std::mutex> lock(sBufferMutex, std::defer_lock);
        if (sWorkerThread)
            lock.lock();
        u8* grown = static_cast<u8*>(std::realloc(sBufferData, capacity));
        if (!grown)
            Log.fatal("fifo::write_data: failed to allocate {} bytes", capacity);
        sBufferData = grown;
    }
    std::memcpy(sBufferData + sBufferSize, bytes, length);
    sBufferSize = static_cast<u32>(needed);
    sBufferCapacity = capacity;
}

void publish()
{
    if (publication_open())
        publish_written();
}

void finish_draw()
{
    if (!publication_open())
        return;
    if (++sPendingDraws < kDrawsPerPublish)
        return;
    publish_written();
}

// Does not ask publication_open, so it also decodes in Deferred mode and outside a frame.
void drain()
{
    if (sBufferSize == 0)
        return;
    const u64 target = sStreamBase + sBufferSize;
    sPublished.store(target, std::memory_order_release);
    if (sProcessingMode == Threaded) {
        wake_worker();
        u64 processed;
        // The worker may advance in several steps, so the target is checked again after each wait.
        while ((processed = sProcessed.load(std::memory_order_acquire)) < target)
            sProcessed.wait(processed, std::memory_order_acquire);
    } else {
        process_to(target, std::memory_order_relaxed);
    }
    {
        std::lock_guard lock(sBufferMutex);
        // With base 1000 and 24 bytes buffered, the next byte is position 1024 at offset 0;
        // earlier buffer offsets no longer hold.
        sStreamBase = target;
        sBufferSize = 0;
    }
    sPendingDraws = 0;
}

DrawDoneCallback set_draw_done_callback(DrawDoneCallback callback)
{
    return sDrawDoneCallback.exchange(callback);
}

// The offset counts from the start of the buffer and is good until drain or clear_buffer.
// Published bytes are refused because the decoder may have read them already.
void patch_u32(u32 offset, u32 value)
{
    if (sInDisplayList || u64(offset) + 4 > sBufferSize)
        Log.fatal("fifo::patch_u32: invalid patch offset {} (buffer size {})", offset, sBufferSize);
    if (sStreamBase + offset < sPublished.load(std::memory_order_relaxed))
        Log.fatal("fifo::patch_u32: offset {} is below the published watermark", offset);
    value = __builtin_bswap32(value);
    std::memcpy(sBufferData + offset, &value, 4);
}

void begin_display_list(u8* buffer, u32 size)
{
    sInDisplayList = true;
    sDlBuffer = buffer;
    sDlSize = size;
    sDlWritePos = 0;
}

u32 end_display_list()
{
    sInDisplayList = false;
    // Zero is the NOP opcode: a list is padded to a multiple of 32 bytes.
    while (sDlWritePos % 32 != 0 && sDlWritePos < sDlSize)
        sDlBuffer[sDlWritePos++] = 0;
    // 40 bytes written into a 64-byte buffer gain 24 NOPs and return 64.
    const u32 size = (sDlWritePos + 31) & ~31u;
    sDlBuffer = nullptr;
    sDlSize = 0;
    sDlWritePos = 0;
    return size;
}

bool in_display_list()
{
    return sInDisplayList;
}

u8* get_buffer_data()
{
    return sBufferData;
}

u32 get_buffer_size()
{
    return sBufferSize;
}

// Drops bytes that were appended but not published; the stream goes on from the last decoded
// position.
void clear_buffer()
{
    if (sProcessed.load() != sPublished.load())
        Log.fatal("fifo::clear_buffer: published commands are still pending");
    std::lock_guard lock(sBufferMutex);
    sStreamBase = sProcessed.load();
    sBufferSize = 0;
    sPendingDraws = 0;
}

}  // namespace lumen::gx::fifo
