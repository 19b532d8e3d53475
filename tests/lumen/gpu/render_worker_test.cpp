/*
 * Exercises the slot pool, the bounded queue and the worker with real threads. The pool and queue
 * tests own their objects, while the RenderWorker tests share one process-wide worker, so a test
 * that calls initialize ends with shutdown to leave the next one without a worker. To show that a
 * call blocks, a test waits a while, checks that nothing moved, then releases it. Plain captured
 * variables are read only after run, synchronize or join has ordered the threads.
 */
#include "lumen/gpu/render_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

namespace worker = lumen::gfx::render_worker;
using namespace std::chrono_literals;

// Holds the worker inside one item until opened.
class Gate {
public:
    // Returns only once the worker is inside the item, so the item has left the queue and no
    // longer takes up room in it. Needs initialize() first: an item run on the caller would spin
    // here with nobody left to call open().
    void hold()
    {
        worker::enqueue_work([this] {
            m_entered = true;
            while (!m_open)
                std::this_thread::sleep_for(100us);
        });
        while (!m_entered)
            std::this_thread::sleep_for(100us);
    }
    void open() { m_open = true; }

private:
    std::atomic<bool> m_entered{false};
    std::atomic<bool> m_open{false};
};

// Gives up after 5000 polls, at least five seconds. The predicate is called once more for the
// result, so it must have no side effects.
template <typename Predicate>
bool eventually(Predicate predicate)
{
    for (int i = 0; i < 5000 && !predicate(); ++i)
        std::this_thread::sleep_for(1ms);
    return predicate();
}

TEST(FrameSlotPool, HandsOutTheLowestFreeSlot)
{
    worker::FrameSlotPool pool(2);
    EXPECT_EQ(pool.try_acquire().index, 0u);
    EXPECT_EQ(pool.try_acquire().index, 1u);
    EXPECT_FALSE(pool.try_acquire().ok);
    // Slot 0 stays taken, so the count becomes 1 and the next acquire must give 1, not 0.
    pool.release(1);
    pool.release(7);  // beyond the pool: ignored
    EXPECT_EQ(pool.free_count(), 1u);
    const worker::FrameSlotPool::Acquired again = pool.try_acquire();
    EXPECT_TRUE(again.ok);
    EXPECT_EQ(again.index, 1u);
    // Both slots are taken at this point; reset frees them without any release.
    pool.reset();
    EXPECT_EQ(pool.free_count(), 2u);
}

TEST(FrameSlotPool, AcquireWaitsForARelease)
{
    worker::FrameSlotPool pool(1);
    ASSERT_EQ(pool.acquire(), 0u);
    std::atomic<bool> got{false};
    std::thread waiter([&] {
        EXPECT_EQ(pool.acquire(), 0u);
        got = true;
    });
    // Gives the waiter time to block. If it starts late the check still passes, so a slow machine
    // cannot fail the test here.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(got);
    pool.release(0);
    waiter.join();
    EXPECT_TRUE(got);
}

TEST(BoundedQueue, PushBlocksWhileFullAndFailsOnceClosed)
{
    worker::BoundedQueue queue(2);
    EXPECT_TRUE(queue.push({}));
    EXPECT_TRUE(queue.push({}));
    // The accepted push adds 1 and the refused one adds 10, so a final 11 proves both outcomes.
    std::atomic<int> pushed{0};
    std::thread pusher([&] {
        if (queue.push({}))
            ++pushed;
        if (!queue.push({}))  // the queue is closed while this waits
            pushed += 10;
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(pushed, 0);
    // Starts as true so that the check for false shows pop_for wrote it.
    bool closedAndEmpty = true;
    EXPECT_TRUE(queue.pop_for(1, closedAndEmpty).has_value());
    EXPECT_FALSE(closedAndEmpty);
    // The pop made room for one push, which fills the queue again. Closing before that push is
    // through could refuse it and give 20 instead of 11.
    ASSERT_TRUE(eventually([&] { return pushed == 1; }));
    queue.close();
    pusher.join();
    EXPECT_EQ(pushed, 11);
    // Items left in a closed queue still come out; then it reports closed and empty.
    EXPECT_TRUE(queue.pop_for(1, closedAndEmpty).has_value());
    EXPECT_TRUE(queue.pop_for(1, closedAndEmpty).has_value());
    EXPECT_FALSE(queue.pop_for(1, closedAndEmpty).has_value());
    EXPECT_TRUE(closedAndEmpty);
    // The closed queue accepts items again after reset, and its size counts only the new one.
    queue.reset();
    EXPECT_TRUE(queue.push({}));
    EXPECT_EQ(queue.size(), 1u);
}

TEST(RenderWorker, WithoutAWorkerItemsRunOnTheCaller)
{
    const std::thread::id caller = std::this_thread::get_id();
    std::thread::id ranOn;
    worker::run([&] { ranOn = std::this_thread::get_id(); });
    EXPECT_EQ(ranOn, caller);
    worker::synchronize();
    EXPECT_TRUE(worker::is_idle());
    EXPECT_FALSE(worker::is_worker_thread());
}

TEST(RenderWorker, RunsItemsInOrderOnItsOwnThread)
{
    worker::initialize();
    std::vector<int> order;
    std::thread::id ranOn;
    worker::enqueue_begin_frame(1, [&] { order.push_back(0); });
    worker::enqueue_encode_pass(1, 0, [&] { order.push_back(1); });
    worker::enqueue_work({});  // an empty function is not called
    worker::enqueue_end_frame(1, [&] { order.push_back(2); });
    // run() waits for its own item, which is behind the others in the queue, so order and ranOn
    // can be read afterwards without a lock.
    worker::run([&] {
        order.push_back(3);
        ranOn = std::this_thread::get_id();
    });
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_NE(ranOn, std::this_thread::get_id());
    worker::shutdown();
}

TEST(RenderWorker, SynchronizeOnTheWorkerReturnsAtOnce)
{
    worker::initialize();
    bool onWorker = false;
    bool nestedRan = false;
    worker::run([&] {
        onWorker = worker::is_worker_thread();
        // Waiting here for the queue to drain would wait for the very item that is waiting, so
        // both nested calls have to return without that.
        worker::synchronize();
        worker::run([&] { nestedRan = true; });
    });
    EXPECT_TRUE(onWorker);
    EXPECT_TRUE(nestedRan);
    worker::shutdown();
}

TEST(RenderWorker, ProducerBlocksBeyond256QueuedItems)
{
    worker::initialize();
    Gate gate;
    gate.hold();
    constexpr int kItems = 300;
    std::atomic<int> queued{0};
    std::vector<int> ran;
    std::thread producer([&] {
        for (int i = 0; i < kItems; ++i) {
            // The index is captured by value because the item runs after the loop has moved on.
            // The count rises only after the enqueue returns, so a blocked item is not counted.
            worker::enqueue_work([&ran, i] { ran.push_back(i); });
            ++queued;
        }
    });
    ASSERT_TRUE(eventually([&] { return queued == int(worker::kQueueCapacity); }));
    // Reaching 256 could be a moment on the way to 300; the pause shows that the producer is stuck
    // there.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(queued, int(worker::kQueueCapacity));
    EXPECT_FALSE(worker::is_idle());
    gate.open();
    // Joining before the gate opens would hang, as the producer is still waiting for room.
    // Synchronizing before the join could miss items not yet queued.
    producer.join();
    worker::synchronize();
    ASSERT_EQ(ran.size(), size_t(kItems));
    for (int i = 0; i < kItems; ++i)
        EXPECT_EQ(ran[i], i);
    // The waiter is woken just before its item counts as finished.
    EXPECT_TRUE(eventually([] { return worker::is_idle(); }));
    worker::shutdown();
}

TEST(RenderWorker, ShutdownRunsWhatWasQueuedAndLeavesNoWorker)
{
    worker::initialize();
    std::atomic<int> ran{0};
    for (int i = 0; i < 50; ++i)
        worker::enqueue_work([&] { ++ran; });
    worker::shutdown();
    EXPECT_EQ(ran, 50);
    EXPECT_TRUE(worker::is_idle());
    EXPECT_FALSE(worker::is_worker_thread());
    // Running again on the caller, and a second shutdown does nothing.
    std::thread::id ranOn;
    worker::run([&] { ranOn = std::this_thread::get_id(); });
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    worker::shutdown();
}

}  // namespace
