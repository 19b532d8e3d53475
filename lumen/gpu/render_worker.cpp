/*
 * Runs queued functions in order on one thread and hands out numbered slots. The enqueue functions
 * wrap their work in an item, which either runs on the spot or goes through s_queue to
 * worker_loop; there it is run, its waiter is signalled and s_pendingItems is lowered. run and
 * synchronize block on a SyncState shared with their item. shutdown queues a last item behind the
 * earlier ones and joins the thread. FrameSlotPool stands apart from the queue and has its own
 * lock.
 */
#include "lumen/gpu/render_worker.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "lumen/thread.h"

namespace lumen::gfx::render_worker {
namespace {

BoundedQueue s_queue(kQueueCapacity);
std::unique_ptr<thread::Thread> s_thread;
// A default id matches no running thread, so is_worker_thread is false for everyone while there is
// no worker.
std::atomic<std::thread::id> s_workerId{};
std::atomic<bool> s_running{false};
// Counts an item from before its push until after its function has run, so is_idle also covers the
// item in progress, which has already left the queue.
std::atomic<u64> s_pendingItems{0};

void signal(SyncState& sync)
{
    {
        // Setting the flag under the mutex keeps a waiter from testing it, missing the
        // notification and then sleeping for good.
        std::lock_guard lock(sync.mutex);
        sync.done = true;
    }
    sync.condition.notify_all();
}

void wait(SyncState& sync)
{
    std::unique_lock lock(sync.mutex);
    // The predicate lets this return at once when the item was finished before the wait began.
    sync.condition.wait(lock, [&] { return sync.done; });
}

void worker_loop(std::stop_token stop)
{
    s_workerId = std::this_thread::get_id();
    while (true) {
        bool closedAndEmpty = false;
        std::optional<QueueItem> item = s_queue.pop_for(1, closedAndEmpty);
        if (item) {
            const bool last = item->kind == ItemKind::Shutdown;
            if (item->fn)
                item->fn();
            // The waiter is released before the count drops, so is_idle can still be false for a
            // moment after run returns.
            if (item->sync)
                signal(*item->sync);
            s_pendingItems.fetch_sub(1);
            item.reset();
            if (last)
                break;
            continue;
        }
        // The short pop timeout is what lets an idle worker notice a stop request.
        if (closedAndEmpty || stop.stop_requested())
            break;
    }
    s_workerId = std::thread::id();
}

void enqueue(QueueItem item)
{
    // The worker runs its own items directly, because waiting for room in a full queue that only
    // it empties would never end. Such an item therefore runs ahead of those already queued.
    if (is_worker_thread() || !s_running) {
        if (item.fn)
            item.fn();
        if (item.sync)
            signal(*item.sync);
        return;
    }
    // Raised before the push: the worker could otherwise finish the item first and take the
    // unsigned count below zero. A refused push takes it back.
    s_pendingItems.fetch_add(1);
    if (!s_queue.push(std::move(item)))
        s_pendingItems.fetch_sub(1);
}

}  // namespace

bool BoundedQueue::push(QueueItem item)
{
    {
        std::unique_lock lock(m_mutex);
        m_notFull.wait(lock, [&] { return m_closed || m_items.size() < m_capacity; });
        if (m_closed)
            return false;
        m_items.push_back(std::move(item));
    }
    m_notEmpty.notify_one();
    return true;
}

std::optional<QueueItem> BoundedQueue::pop_for(u32 timeoutMs, bool& closedAndEmpty)
{
    std::optional<QueueItem> item;
    {
        std::unique_lock lock(m_mutex);
        // A fixed deadline, so wake-ups that find the queue empty do not lengthen the wait.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        m_notEmpty.wait_until(lock, deadline, [&] { return m_closed || !m_items.empty(); });
        closedAndEmpty = m_closed && m_items.empty();
        if (m_items.empty())
            return std::nullopt;
        item.emplace(std::move(m_items.front()));
        m_items.pop_front();
    }
    // One removed item makes room for one push, so a single waiter is enough.
    m_notFull.notify_one();
    return item;
}

void BoundedQueue::close()
{
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_notEmpty.notify_all();
    m_notFull.notify_all();
}

void BoundedQueue::reset()
{
    {
        std::lock_guard lock(m_mutex);
        m_items.clear();
        m_closed = false;
    }
    m_notFull.notify_all();
}

u64 BoundedQueue::size() const
{
    std::lock_guard lock(m_mutex);
    return m_items.size();
}

u32 FrameSlotPool::acquire()
{
    std::unique_lock lock(m_mutex);
    // Each wake-up scans again from slot 0 under the lock, since another caller may have taken the
    // released slot first.
    while (true) {
        for (u32 i = 0; i < m_free.size(); ++i) {
            if (m_free[i]) {
                m_free[i] = false;
                return i;
            }
        }
        m_released.wait(lock);
    }
}

FrameSlotPool::Acquired FrameSlotPool::try_acquire()
{
    std::lock_guard lock(m_mutex);
    for (u32 i = 0; i < m_free.size(); ++i) {
        if (m_free[i]) {
            m_free[i] = false;
            return {i, true};
        }
    }
    // The index means nothing here; only ok tells this from a grant of slot 0.
    return {0, false};
}

void FrameSlotPool::release(u32 index)
{
    {
        std::lock_guard lock(m_mutex);
        if (index >= m_free.size())
            return;
        m_free[index] = true;
    }
    m_released.notify_one();
}

void FrameSlotPool::reset()
{
    {
        std::lock_guard lock(m_mutex);
        // Slots still held become free too, so their holders must be done with them.
        m_free.assign(m_free.size(), true);
    }
    m_released.notify_all();
}

u32 FrameSlotPool::free_count() const
{
    std::lock_guard lock(m_mutex);
    u32 count = 0;
    for (bool free : m_free)
        count += free;
    return count;
}

void initialize()
{
    // The exchange turns a repeated call into a no-op. The queue is reopened before the thread
    // starts, as a worker that finds it closed and empty leaves its loop.
    if (s_running.exchange(true))
        return;
    s_queue.reset();
    s_pendingItems = 0;
    s_thread = std::make_unique<thread::Thread>(
        thread::Options{"Lumen render worker", 1, thread::kAffinityCacheDomain}, worker_loop);
}

void shutdown()
{
    if (!s_running)
        return;
    // This item bypasses enqueue, so it is counted here to match the decrement the worker makes
    // for each item.
    s_pendingItems.fetch_add(1);
    s_queue.push(QueueItem{ItemKind::Shutdown, 0, 0, {}, nullptr});
    s_thread->join();
    s_thread.reset();
    // Cleared only after the join, so that running items on the calling thread begins when the
    // worker can no longer run any.
    s_running = false;
    s_queue.close();
    s_queue.reset();
    s_pendingItems = 0;
}

void enqueue_begin_frame(u64 frameId, std::function<void()> fn)
{
    enqueue(QueueItem{ItemKind::BeginFrame, frameId, 0, std::move(fn), nullptr});
}

void enqueue_encode_pass(u64 frameId, u32 passIndex, std::function<void()> fn)
{
    enqueue(QueueItem{ItemKind::EncodePass, frameId, passIndex, std::move(fn), nullptr});
}

void enqueue_end_frame(u64 frameId, std::function<void()> fn)
{
    enqueue(QueueItem{ItemKind::EndFrame, frameId, 0, std::move(fn), nullptr});
}

void enqueue_work(std::function<void()> fn)
{
    enqueue(QueueItem{ItemKind::Work, 0, 0, std::move(fn), nullptr});
}

void run(std::function<void()> fn)
{
    if (is_worker_thread()) {
        fn();
        return;
    }
    // Shared ownership keeps the state alive while the worker is still notifying, even if the
    // caller has already woken and returned.
    auto sync = std::make_shared<SyncState>();
    enqueue(QueueItem{ItemKind::Work, 0, 0, std::move(fn), sync});
    wait(*sync);
}

void synchronize()
{
    if (is_worker_thread())
        return;
    auto sync = std::make_shared<SyncState>();
    // An item without a function: first-in first-out order alone makes its signal follow
    // everything queued earlier.
    enqueue(QueueItem{ItemKind::Work, 0, 0, {}, sync});
    wait(*sync);
}

bool is_worker_thread()
{
    return s_workerId.load() == std::this_thread::get_id();
}

bool is_idle()
{
    return s_pendingItems.load() == 0;
}

}  // namespace lumen::gfx::render_worker
