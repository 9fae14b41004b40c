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

// Something that can take on a cost only its release gives back (the
// gateway's connection, after an outage: see KwoApiManager), made when a
// user needs it. Once a user has said so (Lease::Wear), it is released when
// nobody has held it for `rest`; one never worn is kept, as it costs nothing
// to keep and something to make. One thread of its own waits for that
// moment, and without a deadline while nothing worn is held or a lease is
// out, so that it costs no wake-up at rest. Safe from any thread.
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

    // The thing has taken on a cost that only its release gives back: it
    // is released once it has rested.
    void Wear() const {
      if (owner_ != nullptr) owner_->Wear();
    }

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

  // `first`, already made (it may be null), rests from now. Nothing is known
  // of what it went through, so it counts as worn.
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
      worn_ = false;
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
    if (leases_ == 0 && waiting_ && item_ && worn_) cv_.notify_one();
  }

  // A lease is out, so End wakes the thread if it must.
  void Wear() {
    std::lock_guard<std::mutex> lock(mu_);
    worn_ = true;
  }

  void Run() {
    std::unique_lock<std::mutex> lock(mu_);
    while (!done_) {
      if (!item_ || leases_ > 0 || !worn_) {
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
  bool worn_ = true;               // guarded by mu_: the one held is released at rest
  bool waiting_ = false;           // guarded by mu_: the thread waits without a deadline
  bool done_ = false;              // guarded by mu_
  std::thread thread_;             // last: starts once the fields above are set
};

}  // namespace kwoapi

#endif  // ADDRIX_SERVICES_KWOAPI_REST_RELEASE_H_
