/*
 * Checks BuildOrderBy against the columns of HistoryColumns: one test compares the exact text for
 * lists that are accepted, the other feeds lists that must be refused as a whole. No database is
 * opened, since the returned text and status are enough.
 */
#include "services/history/paginator/sort.h"

#include <gtest/gtest.h>

#include "services/history/paginator/test_table.h"

namespace paginator {
namespace {

using testing::HistoryColumns;

TEST(BuildOrderByTest, NamesDirectionsAndOrder) {
  struct Case {
    const char* sort;
    const char* order;
    const char* want;
  } cases[] = {
      {"", "", ""},
      {"", "desc", ""},
      {",", "", ""},
      {"id", "", "\"id\" ASC"},
      {"-id", "", "\"id\" DESC"},
      {"count,-id", "", "\"count\" ASC, \"id\" DESC"},
      {"count,-id", "DESC", "\"count\" DESC, \"id\" DESC"},
      {"count", "desc", "\"count\" DESC"},
      {"count", "DeSc", "\"count\" DESC"},
      {"count", "asc", "\"count\" ASC"},
      {"count", "descending", "\"count\" ASC"},
      {"count", "x", "\"count\" ASC"},
      {" id , -count ", "", "\"id\" ASC, \"count\" DESC"},
      {"id,,count,", "", "\"id\" ASC, \"count\" ASC"},
      {"-", "", ""},
      {"`id`", "", "\"id\" ASC"},
  };
  for (const auto& c : cases) {
    auto got = BuildOrderBy(c.sort, c.order, HistoryColumns());
    // An ASSERT, since value() is read next; it ends the whole test, so later cases do not run.
    ASSERT_TRUE(got.ok()) << c.sort << ": " << got.status().message();
    EXPECT_EQ(got.value(), c.want) << "sort=" << c.sort << " order=" << c.order;
  }
}

TEST(BuildOrderByTest, RefusesUnknownColumns) {
  // "id,nope" shows that a valid name in front does not save the list.
  for (const char* sort : {"nope", "id,nope", "id;DROP TABLE sync_histories", "(SELECT 1)", "!!",
                           "id DESC", "1"}) {
    auto got = BuildOrderBy(sort, "", HistoryColumns());
    EXPECT_FALSE(got.ok()) << sort << " -> " << (got.ok() ? got.value() : "");
  }
}

}  // namespace
}  // namespace paginator
