#include "http/task_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace http {
namespace {

// Counts arrivals; Wait returns once `expected` have arrived (false if that
// does not happen within a generous bound, which means a task never ran).
class Gate {
 public:
  explicit Gate(int expected) : expected_(expected) {}
  void Arrive() {
    std::lock_guard<std::mutex> lock(mu_);
    ++arrived_;
    cv_.notify_all();
  }
  bool Wait() {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [this] { return arrived_ >= expected_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int arrived_ = 0;
  const int expected_;
};

TEST(HttpTaskQueueTest, BlockedTasksDoNotHoldBackNewOnes) {
  // 40 tasks that each wait until all 40 run at once: this only finishes if
  // the queue grows past any fixed pool size.
  constexpr int kTasks = 40;
  GrowingTaskQueue queue(/*max_workers=*/64);
  Gate all_running(kTasks);
  Gate all_done(kTasks);
  std::atomic<int> released{0};
  for (int i = 0; i < kTasks; ++i) {
    queue.enqueue([&] {
      all_running.Arrive();
      if (all_running.Wait()) ++released;
      all_done.Arrive();
    });
  }
  ASSERT_TRUE(all_done.Wait());
  EXPECT_EQ(released.load(), kTasks);
  EXPECT_LE(queue.workers(), 64u);
  queue.shutdown();
}

TEST(HttpTaskQueueTest, QueuesBeyondTheCapAndRunsEverything) {
  GrowingTaskQueue queue(/*max_workers=*/2);
  std::atomic<int> ran{0};
  Gate done(10);
  for (int i = 0; i < 10; ++i) {
    queue.enqueue([&] {
      ++ran;
      done.Arrive();
    });
    EXPECT_LE(queue.workers(), 2u);
  }
  ASSERT_TRUE(done.Wait());
  EXPECT_EQ(ran.load(), 10);
}

TEST(HttpTaskQueueTest, ShutdownRunsQueuedTasksFirst) {
  std::atomic<int> ran{0};
  {
    GrowingTaskQueue queue(/*max_workers=*/1);
    for (int i = 0; i < 5; ++i) queue.enqueue([&] { ++ran; });
    queue.shutdown();
  }
  EXPECT_EQ(ran.load(), 5);
}

TEST(HttpTaskQueueTest, IdleWorkersEnd) {
  GrowingTaskQueue queue(/*max_workers=*/8, std::chrono::milliseconds(20));
  Gate done(4);
  Gate all_running(4);
  for (int i = 0; i < 4; ++i) {
    queue.enqueue([&] {
      all_running.Arrive();
      all_running.Wait();
      done.Arrive();
    });
  }
  ASSERT_TRUE(done.Wait());
  for (int i = 0; i < 2000 && queue.workers() > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(queue.workers(), 0u);
  // The queue still serves after its workers ended.
  Gate again(1);
  queue.enqueue([&] { again.Arrive(); });
  EXPECT_TRUE(again.Wait());
}

}  // namespace
}  // namespace http
