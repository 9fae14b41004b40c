#include "services/kwoapi/rest_release.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

namespace kwoapi {
namespace {

using std::chrono::milliseconds;

// Generous for a loaded machine: what is waited for comes long before.
constexpr auto kBound = std::chrono::seconds(10);

template <typename Pred>
bool WaitFor(Pred pred) {
  const auto until = std::chrono::steady_clock::now() + kBound;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return true;
}

// Each thing made is numbered: the first is 0, the next ones 1, 2, ...
struct Numbered {
  std::atomic<int> next{1};
  RestRelease<int>::Make make() {
    return [this] { return std::make_shared<int>(next++); };
  }
};

TEST(RestRelease, AThingUnusedForItsRestIsReleasedAndMadeAgainWhenNeeded) {
  Numbered n;
  RestRelease<int> hold(std::make_shared<int>(0), n.make(), milliseconds(20));
  {
    auto lease = hold.Acquire();
    EXPECT_EQ(*lease, 0);
  }
  ASSERT_TRUE(WaitFor([&] { return !hold.Held(); }));
  EXPECT_EQ(hold.Made(), 0u);
  {
    auto lease = hold.Acquire();
    EXPECT_EQ(*lease, 1);
    EXPECT_TRUE(hold.Held());
    lease.Wear();
  }
  EXPECT_EQ(hold.Made(), 1u);
  // Released again, also when nobody used it since it began.
  ASSERT_TRUE(WaitFor([&] { return !hold.Held(); }));
  RestRelease<int> unused(std::make_shared<int>(0), n.make(), milliseconds(20));
  ASSERT_TRUE(WaitFor([&] { return !unused.Held(); }));
}

// A thing made anew is kept at rest until a user says it is worn; a rest
// then releases it.
TEST(RestRelease, OnlyAWornThingIsReleased) {
  Numbered n;
  RestRelease<int> hold(nullptr, n.make(), milliseconds(10));
  { EXPECT_EQ(*hold.Acquire(), 1); }
  { EXPECT_EQ(*hold.Acquire(), 1); }
  // Many rests long.
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_TRUE(hold.Held());
  hold.Acquire().Wear();
  ASSERT_TRUE(WaitFor([&] { return !hold.Held(); }));
  // Its successor starts unworn.
  { EXPECT_EQ(*hold.Acquire(), 2); }
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_TRUE(hold.Held());
  EXPECT_EQ(hold.Made(), 2u);
}

// Whoever holds a lease keeps the thing, however long: its rest starts when
// the last lease ends. A lease also keeps what it got if the holder goes.
TEST(RestRelease, AThingIsKeptWhileALeaseIsOut) {
  const struct {
    const char* name;
    int leases;
  } cases[] = {{"one lease", 1}, {"two leases, the first ended first", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Numbered n;
    RestRelease<int> hold(std::make_shared<int>(0), n.make(), milliseconds(10));
    std::optional<RestRelease<int>::Lease> first(hold.Acquire());
    std::optional<RestRelease<int>::Lease> second;
    if (c.leases == 2) second.emplace(hold.Acquire());
    // Many rests long.
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_TRUE(hold.Held());
    first.reset();
    if (second) {
      std::this_thread::sleep_for(milliseconds(200));
      EXPECT_TRUE(hold.Held());
      EXPECT_EQ(**second, 0);
      second.reset();
    }
    EXPECT_TRUE(WaitFor([&] { return !hold.Held(); }));
    EXPECT_EQ(hold.Made(), 0u);
  }
}

// A make that fails gives an empty lease; the next user tries again.
TEST(RestRelease, AFailedMakeIsTriedAgainByTheNextUser) {
  int calls = 0;
  RestRelease<int> hold(
      nullptr,
      [&]() -> std::shared_ptr<int> {
        if (calls++ == 0) return nullptr;
        return std::make_shared<int>(7);
      },
      milliseconds(10));
  EXPECT_FALSE(hold.Acquire());
  EXPECT_FALSE(hold.Held());
  auto lease = hold.Acquire();
  ASSERT_TRUE(lease);
  EXPECT_EQ(*lease, 7);
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace kwoapi
