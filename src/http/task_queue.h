#ifndef ADDRIX_HTTP_TASK_QUEUE_H_
#define ADDRIX_HTTP_TASK_QUEUE_H_

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace http {

// The server's connection tasks. cpp-httplib's own pool has a fixed number
// of threads, so a few long requests (a sync holds its connection for the
// whole backup) would stall every other client. This queue starts another
// worker whenever a task arrives and no worker is free, up to max_workers;
// only past that do tasks wait. A worker idle for idle_timeout ends.
class GrowingTaskQueue : public httplib::TaskQueue {
 public:
  explicit GrowingTaskQueue(size_t max_workers = 1024,
                            std::chrono::milliseconds idle_timeout = std::chrono::seconds(60));
  ~GrowingTaskQueue() override;

  void enqueue(std::function<void()> task) override;
  // Runs the queued tasks, then ends and joins every worker.
  void shutdown() override;

  // Live workers (for tests and diagnostics).
  size_t workers() const;

 private:
  void Work();
  // Joins the workers that have ended. Called with mu_ held; the joins are
  // quick as those threads are past their last use of the queue.
  void ReapLocked();

  const size_t max_workers_;
  const std::chrono::milliseconds idle_timeout_;

  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::map<std::thread::id, std::thread> threads_;  // every worker not yet joined
  std::vector<std::thread::id> ended_;              // workers that returned from Work
  size_t live_ = 0;  // workers not ended
  size_t idle_ = 0;  // live workers waiting for a task
  bool shutdown_ = false;
};

}  // namespace http

#endif  // ADDRIX_HTTP_TASK_QUEUE_H_
