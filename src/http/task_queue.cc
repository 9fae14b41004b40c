#include "http/task_queue.h"

#include "util/free_memory.h"

namespace http {

GrowingTaskQueue::GrowingTaskQueue(size_t max_workers, std::chrono::milliseconds idle_timeout)
    : max_workers_(max_workers == 0 ? 1 : max_workers), idle_timeout_(idle_timeout) {}

GrowingTaskQueue::~GrowingTaskQueue() { shutdown(); }

void GrowingTaskQueue::enqueue(std::function<void()> task) {
  std::lock_guard<std::mutex> lock(mu_);
  ReapLocked();
  tasks_.push_back(std::move(task));
  // Every waiting task needs a free worker of its own.
  if (tasks_.size() > idle_ && live_ < max_workers_) {
    ++live_;
    std::thread worker([this] { Work(); });
    const std::thread::id id = worker.get_id();
    threads_.emplace(id, std::move(worker));
  } else {
    wake_.notify_one();
  }
}

void GrowingTaskQueue::Work() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    ++idle_;
    const bool woke = wake_.wait_for(lock, idle_timeout_,
                                     [this] { return !tasks_.empty() || shutdown_; });
    --idle_;
    if (tasks_.empty()) {
      if (shutdown_ || !woke) break;
      continue;
    }
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    lock.lock();
  }
  // A worker ends after resting idle_timeout_. When none of the others is
  // busy either, the burst that started them is over: what its requests
  // freed goes back to the system (outside mu_, which the walk would hold up).
  if (!shutdown_ && live_ - 1 == idle_) {
    lock.unlock();
    util::ReturnFreeMemory();
    lock.lock();
  }
  --live_;
  ended_.push_back(std::this_thread::get_id());
}

void GrowingTaskQueue::ReapLocked() {
  for (const std::thread::id& id : ended_) {
    auto it = threads_.find(id);
    if (it == threads_.end()) continue;
    it->second.join();
    threads_.erase(it);
  }
  ended_.clear();
}

void GrowingTaskQueue::shutdown() {
  std::map<std::thread::id, std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mu_);
    shutdown_ = true;
    threads.swap(threads_);
    ended_.clear();
  }
  wake_.notify_all();
  for (auto& [id, thread] : threads) thread.join();
}

size_t GrowingTaskQueue::workers() const {
  std::lock_guard<std::mutex> lock(mu_);
  return live_;
}

}  // namespace http
