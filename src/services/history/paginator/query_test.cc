/*
 * Runs the built statements against a real table, so the tests judge the rows that come back and
 * not the SQL text. The fixture's List takes query parameters through ParseParams and
 * BuildQueries, then executes both statements, and PageFor turns the outcome into page figures.
 * The table holds 30 rows, of which ids 1 to 25 belong to u1, so an id above 25 in an answer means
 * that a filter escaped the caller's condition.
 */
#include "services/history/paginator/query.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "services/history/paginator/page.h"
#include "services/history/paginator/test_table.h"

namespace paginator {
namespace {

using testing::HistoryColumns;
using testing::HistoryTable;
using testing::Range;

// The list of one user's backups, newest first, as the history service asks.
class PaginatorListTest : public ::testing::Test {
 protected:
  struct Answer {
    std::string error;  // BuildQueries refused the parameters
    // Stays -1 when the parameters are refused, which keeps a refusal apart from a query that
    // matches nothing.
    int64_t total = -1;
    std::vector<int64_t> ids;
  };

  Answer List(const std::multimap<std::string, std::string>& query, const std::string& user = "u1") {
    BaseQuery base{"sync_histories", {"user_id = ?", {user}}, "id DESC"};
    auto q = BuildQueries(base, ParseParams(query), HistoryColumns());
    Answer a;
    if (!q.ok()) {
      a.error = q.status().message();
      return a;
    }
    auto count = table_.Run(q.value().count);
    EXPECT_EQ(count.error, "") << q.value().count.text;
    // A fatal ASSERT cannot be used in a function that returns a value, so the empty case is
    // tested again before the first element is read.
    EXPECT_EQ(count.first.size(), 1u) << q.value().count.text;
    if (!count.first.empty()) a.total = count.first[0];
    a.ids = table_.Ids(q.value().page);
    return a;
  }

  // Parses the same query again, so the figures use the page and size that List used.
  Page PageFor(const std::multimap<std::string, std::string>& query, const Answer& a) {
    Params p = ParseParams(query);
    return ComputePage(p.page, p.size, a.total, static_cast<int64_t>(a.ids.size()));
  }

  HistoryTable table_;
};

TEST_F(PaginatorListTest, PagesThroughOneUsersBackupsNewestFirst) {
  // Range includes both ends and here counts down. With size 7 and page 3 the offset is 21, which
  // leaves ids 4 to 1 on the last of four pages. The INT64_MAX page with size 2 would overflow
  // when multiplied, so its offset is capped and no rows come back.
  struct Case {
    std::multimap<std::string, std::string> query;
    std::vector<int64_t> want_ids;
    int64_t want_page, want_size;
    bool want_first, want_last;
  } cases[] = {
      {{}, Range(25, 16), 0, 10, true, false},
      {{{"page", "1"}}, Range(15, 6), 1, 10, false, false},
      {{{"page", "2"}}, Range(5, 1), 2, 10, false, true},
      {{{"page", "3"}}, {}, 3, 10, false, true},
      {{{"page", "-1"}}, Range(25, 16), 0, 10, true, false},
      {{{"size", "0"}}, Range(25, 16), 0, 10, true, false},
      {{{"size", "abc"}, {"page", "x"}}, Range(25, 16), 0, 10, true, false},
      {{{"size", "7"}, {"page", "3"}}, Range(4, 1), 3, 7, false, true},
      {{{"size", "100"}}, Range(25, 1), 0, 100, true, true},
      {{{"page", "9223372036854775807"}, {"size", "2"}}, {}, INT64_MAX, 2, false, true},
  };
  for (const auto& c : cases) {
    Answer a = List(c.query);
    ASSERT_EQ(a.error, "");
    EXPECT_EQ(a.total, 25);
    EXPECT_EQ(a.ids, c.want_ids);
    Page p = PageFor(c.query, a);
    EXPECT_EQ(p.page, c.want_page);
    EXPECT_EQ(p.size, c.want_size);
    EXPECT_EQ(p.first, c.want_first);
    EXPECT_EQ(p.last, c.want_last);
    EXPECT_EQ(p.visible, static_cast<int64_t>(c.want_ids.size()));
  }
  // 25 rows by 10 make two full pages and one of five.
  Page first = PageFor({}, List({}));
  EXPECT_EQ(first.total_pages, 3);
  EXPECT_EQ(first.max_page, 2);
}

TEST_F(PaginatorListTest, UserWithoutBackups) {
  Answer a = List({}, "nobody");
  ASSERT_EQ(a.error, "");
  EXPECT_EQ(a.total, 0);
  EXPECT_TRUE(a.ids.empty());
  Page p = PageFor({}, a);
  EXPECT_EQ(p.total_pages, 0);
  EXPECT_EQ(p.max_page, 0);
  EXPECT_TRUE(p.first);
  EXPECT_TRUE(p.last);
}

TEST_F(PaginatorListTest, SortAndOrderReplaceTheDefaultOrder) {
  // The count column rises with id in this table, so sorting by either gives the same sequence.
  // SQLite treats NULL as smaller than any value, so a descending sort on deletedAt puts the rows
  // that have one, 3 and 4, first; the remaining place goes to id 1 by the second sort key.
  struct Case {
    std::multimap<std::string, std::string> query;
    std::vector<int64_t> want_ids;
  } cases[] = {
      {{{"sort", "id"}}, Range(1, 10)},
      {{{"sort", "-count"}}, Range(25, 16)},
      {{{"sort", "count"}, {"order", "DESC"}}, Range(25, 16)},
      {{{"sort", "count"}, {"order", "asc"}}, Range(1, 10)},
      {{{"order", "desc"}}, Range(25, 16)},  // no sort: the default order stands
      {{{"order", "asc"}}, Range(25, 16)},
      // deletedAt NULL sorts first ascending; ties broken by -id.
      {{{"sort", "deletedAt,-id"}, {"size", "3"}}, {25, 24, 23}},
      {{{"sort", "-deletedAt,id"}, {"size", "3"}}, {3, 4, 1}},
  };
  for (const auto& c : cases) {
    Answer a = List(c.query);
    ASSERT_EQ(a.error, "");
    EXPECT_EQ(a.ids, c.want_ids) << (c.query.empty() ? "" : c.query.begin()->second);
  }
}

TEST_F(PaginatorListTest, FiltersNarrowBothCountAndPage) {
  // Page 1 with size 5 skips ids 25 to 21 of the 15 matches.
  Answer a = List({{"filters", R"([["count", ">", 100]])"}, {"size", "5"}, {"page", "1"}});
  ASSERT_EQ(a.error, "");
  EXPECT_EQ(a.total, 15);  // ids 11..25
  EXPECT_EQ(a.ids, Range(20, 16));
}

// No filter reaches the other user's rows, however it is written.
TEST_F(PaginatorListTest, FiltersStayInsideTheCallersRows) {
  // The third filter shows why the parentheses matter: AND binds tighter than OR, so without them
  // the branch for u2 would stand beside the caller's condition and let that user's rows in.
  const char* cases[] = {
      R"([["user_id", "u2"]])",
      R"([["id", ">", 25]])",
      R"([["id", ">", 0], ["or"], ["user_id", "u2"]])",
      R"([["user_id", "u2"], ["id", 1]])",
      R"([[["id", 1], ["or"], ["id", 30]]])",
      R"([["user_id", "is not", null]])",
      R"([["device_id", "like", "50%"]])",
      R"([["id", "not in", []]])",
      R"([["id,user_id", "u2"]])",
  };
  for (const char* filters : cases) {
    // A size of 100 exceeds the whole table, so every match is on this page and the total can be
    // compared with the number of ids.
    Answer a = List({{"filters", filters}, {"size", "100"}});
    ASSERT_EQ(a.error, "") << filters;
    for (int64_t id : a.ids) EXPECT_LE(id, 25) << filters;
    EXPECT_EQ(a.total, static_cast<int64_t>(a.ids.size())) << filters;
  }
}

// Hostile parameters are either refused or read as plain data: the statement
// is never altered, and the table is left as it was.
TEST_F(PaginatorListTest, InjectionAttemptsChangeNothing) {
  // Names, operators and connectors that are not recognised are refused, while odd values are
  // bound and simply match nothing. The quoted name "id" is accepted and finds one row. A bad page
  // or size falls back to its default, and order has no effect without a sort, so those cases
  // still count all 25 rows.
  struct Case {
    std::multimap<std::string, std::string> query;
    bool refused;
    int64_t want_total;  // when not refused
  } cases[] = {
      // Column names.
      {{{"filters", R"([["id = id OR 1=1 --", 1]])"}}, true, 0},
      {{{"filters", R"([["id\" OR 1=1 --", 1]])"}}, true, 0},
      {{{"filters", R"([["id);DROP TABLE sync_histories;--", 1]])"}}, true, 0},
      {{{"filters", R"([["\"id\"", 1]])"}}, false, 1},
      {{{"sort", "id;DROP TABLE sync_histories"}}, true, 0},
      {{{"sort", "(SELECT 1)"}}, true, 0},
      {{{"sort", "id\" DESC, \"count"}}, true, 0},
      // Operators.
      {{{"filters", R"([["id", "= 1 OR 1=1 OR id", 1]])"}}, true, 0},
      {{{"filters", R"([["id", "IS NOT NULL OR 1=1 OR id =", 1]])"}}, true, 0},
      {{{"filters", R"([["id", "in (1) or 1=1 or id in", [1]]])"}}, true, 0},
      // Connectors.
      {{{"filters", R"([["id", 1], ["or 1=1 or"], ["id", 2]])"}}, true, 0},
      {{{"filters", R"([["id", 1], [") OR (1=1"], ["id", 2]])"}}, true, 0},
      // Values are data.
      {{{"filters", R"([["device_id", "' OR '1'='1"]])"}}, false, 0},
      {{{"filters", R"([["device_id", "like", "' OR 1=1 --"]])"}}, false, 0},
      {{{"filters", R"([["id", "in", ["1) OR (1=1"]]])"}}, false, 0},
      {{{"filters", R"([["id", "1; DROP TABLE sync_histories"]])"}}, false, 0},
      {{{"filters", R"([["count", "between", ["0) OR (1=1", 5]]])"}}, false, 0},
      {{{"order", "desc; DROP TABLE sync_histories"}}, false, 25},
      {{{"page", "0;DROP TABLE sync_histories"}}, false, 25},
      {{{"size", "1 OR 1=1"}}, false, 25},
  };
  for (const auto& c : cases) {
    // Each case holds a single parameter, so the first entry names it fully.
    const std::string label = c.query.begin()->first + "=" + c.query.begin()->second;
    Answer a = List(c.query);
    if (c.refused) {
      EXPECT_NE(a.error, "") << label;
    } else {
      ASSERT_EQ(a.error, "") << label;
      // Only the first ten rows are listed by default, so the total is what covers the matches
      // beyond them.
      EXPECT_EQ(a.total, c.want_total) << label;
      for (int64_t id : a.ids) EXPECT_LE(id, 25) << label;
    }
    // Runs after refused cases too; 30 counts the rows of all users.
    ASSERT_EQ(table_.RowCount(), 30) << label;
  }
}

TEST(BuildQueriesTest, WithoutCallerConditionOrDefaultOrder) {
  HistoryTable table;
  Params params;
  params.size = 4;
  params.filters = R"([["id", "<", 3], ["id", ">", 28]])";
  auto q = BuildQueries({"sync_histories", {}, ""}, params, HistoryColumns());
  ASSERT_TRUE(q.ok()) << q.status().message();
  // Ids reads the single count as if it were an id. The 4 stands for ids 1, 2, 29 and 30: these
  // two conditions are joined by OR, as AND would match nothing.
  EXPECT_EQ(table.Ids(q.value().count), std::vector<int64_t>{4});
  // With no sort and no default order the statement has no ORDER BY, so the sequence is not fixed
  // and only the number of rows is checked.
  EXPECT_EQ(table.Ids(q.value().page).size(), 4u);

  // With neither a caller condition nor a filter, the WHERE is left out and all rows count; the
  // default size then lists ids 30 to 21.
  auto all = BuildQueries({"sync_histories", {}, "id DESC"}, Params{}, HistoryColumns());
  ASSERT_TRUE(all.ok()) << all.status().message();
  EXPECT_EQ(table.Ids(all.value().count), std::vector<int64_t>{30});
  EXPECT_EQ(table.Ids(all.value().page), Range(30, 21));
}

}  // namespace
}  // namespace paginator
