// The render worker: the one thread that encodes and submits frames and
// touches surfaces. Work reaches it through a bounded first-in first-out
// queue, so a recording thread that runs ahead of encoding blocks instead of
// piling up work. Before the worker starts and after it stops, every item
// runs at once on the thread that queues it.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "lumen/types.h"

namespace lumen::gfx::render_worker {

// What an item is for; the worker itself only tells shutdown from the rest.
enum class ItemKind : u8 {
    BeginFrame = 0,
    EncodePass = 1,
    EndFrame = 2,
    Work = 3,
    Shutdown = 4,
};

// Shared by a caller that waits for its item and the queued item.
struct SyncState {
    std::mutex mutex;
    std::condition_variable condition;
    bool done = false;
};

struct QueueItem {
    ItemKind kind = ItemKind::Work;
    u64 frameId = 0;
    u32 passIndex = 0;
    std::function<void()> fn;
    std::shared_ptr<SyncState> sync;
};

class BoundedQueue {
public:
    explicit BoundedQueue(u64 capacity) : m_capacity(capacity) {}

    // Waits while the queue is full; false, without queuing, once it is closed.
    bool push(QueueItem item);
    // Waits up to timeoutMs for an item. closedAndEmpty is set when the queue
    // is closed and holds nothing; items left in a closed queue still come out.
    std::optional<QueueItem> pop_for(u32 timeoutMs, bool& closedAndEmpty);
    // Refuses further pushes and wakes every waiter.
    void close();
    // Drops every item and reopens the queue.
    void reset();
    u64 size() const;

private:
    const u64 m_capacity;
    mutable std::mutex m_mutex;
    std::condition_variable m_notEmpty;
    std::condition_variable m_notFull;
    std::deque<QueueItem> m_items;
    bool m_closed = false;
};

// Numbered slots, lowest free first; used for frame packets and staging buffers.
class FrameSlotPool {
public:
    struct Acquired {
        u32 index;
        bool ok;
    };

    explicit FrameSlotPool(u32 count) : m_free(count, true) {}

    u32 acquire();
    Acquired try_acquire();
    // An index beyond the pool is ignored.
    void release(u32 index);
    void reset();
    u32 free_count() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    std::vector<bool> m_free;
};

constexpr u64 kQueueCapacity = 256;

void initialize();
// Runs everything queued so far, then stops and joins the worker.
void shutdown();

void enqueue_begin_frame(u64 frameId, std::function<void()> fn);
void enqueue_encode_pass(u64 frameId, u32 passIndex, std::function<void()> fn);
void enqueue_end_frame(u64 frameId, std::function<void()> fn);
void enqueue_work(std::function<void()> fn);
// Runs fn on the worker and returns once it has run.
void run(std::function<void()> fn);
// Returns once every item queued before the call has run; at once on the worker.
void synchronize();

bool is_worker_thread();
// Nothing queued and nothing running.
bool is_idle();

}  // namespace lumen::gfx::render_worker
