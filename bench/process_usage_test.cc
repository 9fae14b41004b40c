/*
 * Checks the stat parser on made-up lines, the snapshot on this very process, and the rates on two
 * hand-built snapshots whose results can be worked out on paper.
 */
#include "bench/process_usage.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace bench {
namespace {

TEST(StatCpuTicks, AddsUserAndSystemTime) {
  struct Case {
    const char* name;
    const char* stat;
    int64_t ticks;
  };
  // The first two sum 25 + 7 and 3 + 4; the third has a 12th field after the name but no 13th,
  // which is an error and not a sum of 3.
  const Case cases[] = {
      {"plain", "123 (addrix) S 1 123 123 0 -1 4194560 900 0 0 0 25 7 0 0 20 0 12 0", 32},
      {"blanks and parentheses in the name", "9 (a) b (c)) R 1 9 9 0 -1 0 0 0 0 0 3 4 0 0 20 0 1 0", 7},
      {"cut before stime", "9 (a) S 1 9 9 0 -1 0 0 0 0 0 3", -1},
      {"not a number", "9 (a) S 1 9 9 0 -1 0 0 0 0 0 x 4 0", -1},
      {"no name", "", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StatCpuTicks(c.stat), c.ticks);
  }
}

TEST(ReadProcessUsage, CountsThisProcessAndItsThreads) {
  const ProcessUsage before = ReadProcessUsage(getpid());
  ASSERT_GE(before.cpu_ticks, 0);
  // The main thread's id equals the process id, so its entry must be there.
  ASSERT_TRUE(before.switches_by_thread.count(getpid()));
  usleep(20000);  // a sleep is at least one switch
  const ProcessUsage after = ReadProcessUsage(getpid());
  EXPECT_GE(CostBetween(before, after, 1.0).wakeups_per_sec, 1.0);

  EXPECT_EQ(ReadProcessUsage(-1).cpu_ticks, -1);
}

TEST(CostBetween, CountsThreadsThatStartedAndDropsThoseThatEnded) {
  ProcessUsage before;
  before.cpu_ticks = 100;
  before.switches_by_thread = {{1, 10}, {2, 50}};
  ProcessUsage after;
  after.cpu_ticks = 100 + sysconf(_SC_CLK_TCK);  // one second of CPU
  // Thread 2 is gone, so its 50 switches must not be subtracted.
  after.switches_by_thread = {{1, 30}, {3, 5}};
  const RestCost cost = CostBetween(before, after, 10.0);
  EXPECT_DOUBLE_EQ(cost.cpu_percent, 10.0);
  EXPECT_DOUBLE_EQ(cost.wakeups_per_sec, 2.5);  // 20 of thread 1, 5 of the new thread 3
}

}  // namespace
}  // namespace bench
