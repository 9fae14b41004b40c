#ifndef ADDRIX_TOOLS_DB_POOL_H_
#define ADDRIX_TOOLS_DB_POOL_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

struct sqlite3;

namespace db {

// How many idle connections the pool keeps after a burst.
struct PoolBounds {
  // Kept however long they rest.
  size_t kept = 4;
  // The others are closed once they have rested this long.
  std::chrono::milliseconds rest{10000};
};

// The idle connections of the database, the one used last taken first. A
// burst of requests leaves many; those beyond `kept` are closed once they
// have rested `rest`. Once the database has rested that long after use, the
// memory freed meanwhile (by the connections and by the requests, which all
// use the database) goes back to the system. The thread that does both
// sleeps until the next is due, and otherwise waits without a timeout: at
// rest the pool costs nothing.
//
// Every connection belongs to a generation: the database file it was opened
// on. NextGeneration starts a new one (a new file at the path); a connection
// of an earlier generation is never pooled again.
class ConnectionPool {
 public:
  explicit ConnectionPool(const PoolBounds& bounds);
  ~ConnectionPool();  // closes the idle connections

  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // An idle connection (null when there is none) and the generation it
  // belongs to, which is the current one.
  sqlite3* Take(uint64_t* generation);
  // Puts a connection back after use; one of an earlier generation is closed.
  void Put(sqlite3* conn, uint64_t generation);
  // Starts the next generation and hands over the idle connections of the
  // one that ends.
  std::vector<sqlite3*> NextGeneration();
  uint64_t generation() const;

 private:
  using Clock = std::chrono::steady_clock;
  struct Idle {
    sqlite3* conn;
    Clock::time_point since;
  };
  // The closer thread.
  void CloseRested();

  const PoolBounds bounds_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  uint64_t generation_ = 0;  // guarded by mu_
  std::deque<Idle> idle_;    // guarded by mu_; put back earliest first
  Clock::time_point last_put_;  // guarded by mu_
  bool used_ = false;        // guarded by mu_: a connection came back since memory was last given back
  bool stopping_ = false;    // guarded by mu_
  std::thread closer_;       // last: starts once the fields above are set
};

}  // namespace db

#endif  // ADDRIX_TOOLS_DB_POOL_H_
