#ifndef ADDRIX_SERVICES_KWOAPI_REST_RELEASE_H_
#define ADDRIX_SERVICES_KWOAPI_REST_RELEASE_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace kwoapi {

// Something costly to keep while unused (the gateway's connection, see
// KwoApiManager), made when a user needs it and released once nobody has
// held it for `rest`. One thread of its own waits for that moment, and
// without a deadline while nothing is held or a lease is out, so that it
// costs no wake-up at rest. Safe from any thread.
template <typename T>
class RestRelease {
 public:
  using Clock = std::chrono::steady_clock;
  // Makes the thing anew; may return null, which the lease then carries.
  using Make = std::function<std::shared_ptr<T>()>;

  // The user's hold on the thing: it is not released while a lease is out,
  // and its rest starts when the last lease ends. A lease keeps its thing
  // alive whatever happens to the holder.
  class Lease {
   public:
    ~Lease() {
      if (owner_ != nullptr) owner_->End();
    }
    Lease(Lease&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)), item_(std::move(other.item_)) {}
    Lease& operator=(Lease&&) = delete;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    T* get() const { return item_.get(); }
    T* operator->() const { return item_.get(); }
    T& operator*() const { return *item_; }
    explicit operator bool() const { return item_ != nullptr; }

   private:
    friend class RestRelease;
    Lease(RestRelease* owner, std::shared_ptr<T> item) : owner_(owner), item_(std::move(item)) {}
    RestRelease* owner_;
    std::shared_ptr<T> item_;
  };

  // `first`, already made (it may be null), rests from now.
  RestRelease(std::shared_ptr<T> first, Make make, std::chrono::milliseconds rest)
      : make_(std::move(make)), rest_(rest), item_(std::move(first)), last_end_(Clock::now()),
        thread_([this] { Run(); }) {}

  // Ends the thread; the thing goes once its last lease has ended. No lease
  // may outlive the holder.
  ~RestRelease() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  RestRelease(const RestRelease&) = delete;
  RestRelease& operator=(const RestRelease&) = delete;

  // The thing, made now if it was released (or never made).
  Lease Acquire() {
    std::lock_guard<std::mutex> lock(mu_);
    if (!item_) {
      item_ = make_();
      ++made_;
    }
    ++leases_;
    return Lease(this, item_);
  }

  // Whether the thing is held now, and how many times it was made anew.
  bool Held() const {
    std::lock_guard<std::mutex> lock(mu_);
    return item_ != nullptr;
  }
  size_t Made() const {
    std::lock_guard<std::mutex> lock(mu_);
    return made_;
  }

 private:
  void End() {
    std::lock_guard<std::mutex> lock(mu_);
    --leases_;
    last_end_ = Clock::now();
    // Only a thread that waits without a deadline needs telling; one that
    // waits for a rest finds the new end when it wakes.
    if (leases_ == 0 && waiting_ && item_) cv_.notify_one();
  }

  void Run() {
    std::unique_lock<std::mutex> lock(mu_);
    while (!done_) {
      if (!item_ || leases_ > 0) {
        waiting_ = true;
        cv_.wait(lock);
        waiting_ = false;
        continue;
      }
      const Clock::time_point due = last_end_ + rest_;
      if (Clock::now() < due) {
        cv_.wait_until(lock, due);
        continue;
      }
      // Released outside the lock: a lease may be taken meanwhile, on a new one.
      std::shared_ptr<T> released = std::move(item_);
      lock.unlock();
      released.reset();
      lock.lock();
    }
  }

  const Make make_;
  const std::chrono::milliseconds rest_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::shared_ptr<T> item_;        // guarded by mu_; null once released
  size_t leases_ = 0;              // guarded by mu_
  size_t made_ = 0;                // guarded by mu_
  Clock::time_point last_end_;     // guarded by mu_: when the last lease ended
  bool waiting_ = false;           // guarded by mu_: the thread waits without a deadline
  bool done_ = false;              // guarded by mu_
  std::thread thread_;             // last: starts once the fields above are set
};

}  // namespace kwoapi

#endif  // ADDRIX_SERVICES_KWOAPI_REST_RELEASE_H_
