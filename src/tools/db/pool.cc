#include "tools/db/pool.h"

#include <sqlite3.h>

#include <utility>

#include "util/free_memory.h"

namespace db {

ConnectionPool::ConnectionPool(const PoolBounds& bounds) : bounds_(bounds), closer_([this] { CloseRested(); }) {}

ConnectionPool::~ConnectionPool() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  cv_.notify_one();
  closer_.join();
  for (const Idle& i : idle_) sqlite3_close_v2(i.conn);
}

sqlite3* ConnectionPool::Take(uint64_t* generation) {
  std::lock_guard<std::mutex> lock(mu_);
  *generation = generation_;
  if (idle_.empty()) return nullptr;
  sqlite3* conn = idle_.back().conn;
  idle_.pop_back();
  return conn;
}

void ConnectionPool::Put(sqlite3* conn, uint64_t generation) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    last_put_ = Clock::now();
    // The first use after a rest, or the first connection beyond those
    // kept: the closer starts counting.
    wake = !used_;
    used_ = true;
    if (generation == generation_) {
      idle_.push_back({conn, last_put_});
      wake = wake || idle_.size() == bounds_.kept + 1;
      conn = nullptr;
    }
  }
  sqlite3_close_v2(conn);  // one of an earlier generation; nothing for null
  if (wake) cv_.notify_one();
}

std::vector<sqlite3*> ConnectionPool::NextGeneration() {
  std::vector<sqlite3*> old;
  std::lock_guard<std::mutex> lock(mu_);
  ++generation_;
  for (const Idle& i : idle_) old.push_back(i.conn);
  idle_.clear();
  return old;
}

uint64_t ConnectionPool::generation() const {
  std::lock_guard<std::mutex> lock(mu_);
  return generation_;
}

void ConnectionPool::CloseRested() {
  std::unique_lock<std::mutex> lock(mu_);
  while (true) {
    cv_.wait(lock, [this] { return stopping_ || used_ || idle_.size() > bounds_.kept; });
    if (stopping_) return;
    // The front rested longest (connections are taken from the back), and
    // no longer than the database.
    const Clock::time_point due = (idle_.size() > bounds_.kept ? idle_.front().since : last_put_) + bounds_.rest;
    if (cv_.wait_until(lock, due, [this] { return stopping_; })) return;
    const auto now = Clock::now();
    std::vector<sqlite3*> rested;
    while (idle_.size() > bounds_.kept && idle_.front().since + bounds_.rest <= now) {
      rested.push_back(idle_.front().conn);
      idle_.pop_front();
    }
    const bool rests = now >= last_put_ + bounds_.rest;
    if (rested.empty() && !rests) continue;  // used meanwhile
    if (rests) {
      used_ = false;
      // The kept connections' page caches are read again from the file
      // when needed. No one else uses an idle connection while mu_ is held.
      for (const Idle& i : idle_) sqlite3_db_release_memory(i.conn);
    }
    lock.unlock();
    for (sqlite3* c : rested) sqlite3_close_v2(c);
    util::ReturnFreeMemory();
    lock.lock();
  }
}

}  // namespace db
