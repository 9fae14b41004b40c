/*
 * Checks ParseWrkOutput on fixed texts, without starting wrk. One test compares the figures parsed
 * from two full summaries, the other feeds texts that lack a required line and expects an error.
 */
#include "bench/wrk.h"

#include <gtest/gtest.h>

namespace bench {
namespace {

// Summaries as wrk 4.1 prints them.
constexpr char kRefused[] =
    "Running 5s test @ http://127.0.0.1:40000/history/list\n"
    "  2 threads and 8 connections\n"
    "  Thread Stats   Avg      Stdev     Max   +/- Stdev\n"
    "    Latency   153.21us  101.12us   4.31ms   91.02%\n"
    "    Req/Sec    25.12k     1.02k   27.40k    71.00%\n"
    "  Latency Distribution\n"
    "     50%  140.00us\n"
    "     75%  180.00us\n"
    "     90%  250.00us\n"
    "     99%    1.02ms\n"
    "  249934 requests in 5.00s, 19.31MB read\n"
    "  Non-2xx or 3xx responses: 249934\n"
    "Requests/sec:  49986.12\n"
    "Transfer/sec:      3.86MB\n";

// Has neither a latency table nor a non-2xx line, so those fields must keep their defaults.
constexpr char kErrors[] =
    "Running 5s test @ http://127.0.0.1:40000/history/list\n"
    "  961 requests in 1.00s, 488.01KB read\n"
    "  Socket errors: connect 1, read 12, write 0, timeout 3\n"
    "Requests/sec:    959.95\n"
    "Transfer/sec:    487.48KB\n";

// The thread statistics in kRefused also hold the word Latency and percent signs; they must stay
// out of the percentiles, which are read only after the "Latency Distribution" heading.
TEST(ParseWrkOutput, ReadsTheSummary) {
  struct Case {
    const char* name;
    const char* text;
    double rps;
    int64_t requests;
    int64_t non_2xx;
    int64_t socket_errors;
    const char* percentiles;
  };
  const Case cases[] = {
      {"all refused", kRefused, 49986.12, 249934, 249934, 0, "50% 140.00us, 75% 180.00us, 90% 250.00us, 99% 1.02ms"},
      // "read" also closes the requests line; only the error line counts.
      {"socket errors", kErrors, 959.95, 961, 0, 16, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WrkReport r = ParseWrkOutput(c.text);
    // Ends the test at a text that does not parse, since its figures would mean nothing.
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_DOUBLE_EQ(r.requests_per_sec, c.rps);
    EXPECT_EQ(r.requests, c.requests);
    EXPECT_EQ(r.non_2xx_3xx, c.non_2xx);
    EXPECT_EQ(r.socket_errors, c.socket_errors);
    EXPECT_EQ(r.latency_percentiles, c.percentiles);
  }
}

// The last text has the requests line but no Requests/sec line: one of the two is not enough.
TEST(ParseWrkOutput, WithoutSummaryIsAnError) {
  for (const char* text : {"", "unable to connect to 127.0.0.1:1 Connection refused\n",
                           "  10 requests in 1.00s, 1KB read\n"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseWrkOutput(text).ok());
  }
}

}  // namespace
}  // namespace bench
