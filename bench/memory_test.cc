/*
 * Checks the status scan on a fixed text, then the live counters by making 64 MiB resident,
 * freeing it and resetting the peak. The second test needs a kernel that lets the peak be reset
 * and skips otherwise.
 */
#include "bench/memory.h"

#include <gtest/gtest.h>

#include <vector>

namespace bench {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
constexpr bool kAddressSanitizer = __has_feature(address_sanitizer);
#else
constexpr bool kAddressSanitizer = false;
#endif

TEST(StatusFieldKb, ReadsTheNamedField) {
  const char* status =
      "Name:\tbench_backup\n"
      "VmHWMX:\t  1 kB\n"
      "VmHWM:\t  123456 kB\n"
      "VmRSS:\t   98765 kB\n"
      "VmBad:\t  lots\n"
      "VmEnd:\t 42 kB";  // last line without a line feed
  struct Case {
    const char* field;
    int64_t kb;
  };
  const Case cases[] = {
      {"VmHWM", 123456},  // not the longer name that shares its start
      {"VmRSS", 98765}, {"VmEnd", 42}, {"VmBad", -1}, {"VmSwap", -1}, {"Vm", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(StatusFieldKb(status, c.field), c.kb);
  }
}

TEST(SelfStatusKb, PeakFollowsAnAllocationAndResets) {
  const int64_t before = SelfStatusKb("VmRSS");
  ASSERT_GT(before, 0);
  if (!ResetPeakRss()) GTEST_SKIP() << "kernel does not reset the peak";
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer keeps freed memory resident";
  {
    // 64 MiB is 65536 KiB and the bound is 61440 KiB above the start, which leaves 4096 KiB for
    // other changes in resident memory.
    std::vector<char> block(64 << 20, 1);  // touched, so resident
    EXPECT_GE(SelfStatusKb("VmHWM"), before + (60 << 10));
  }
  // Must follow the end of the block's scope, or the peak would restart with the block still
  // counted.
  ASSERT_TRUE(ResetPeakRss());
  EXPECT_LT(SelfStatusKb("VmHWM"), before + (60 << 10));
}

}  // namespace
}  // namespace bench
