/*
 * Checks BuildFilter from JSON text to bound SQL fragment, with tables of cases looped over in
 * each test. Filters meant to select rows are run as a WHERE clause against HistoryTable and
 * judged by the ids that come back, so the SQL may be reworded as long as it picks the same rows.
 * The bound arguments are compared directly where their conversion matters. Refused filters never
 * reach a database: only their InvalidArgument status and a non-empty message are checked.
 */
#include "services/history/paginator/filter.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "services/history/paginator/test_table.h"

namespace paginator {
namespace {

using testing::HistoryColumns;
using testing::HistoryTable;
using testing::Range;

// Joins the lists in the order given, without sorting or removing duplicates. The result is
// compared with ids sorted by the query, so the parts must be ascending and must not overlap.
std::vector<int64_t> Concat(std::initializer_list<std::vector<int64_t>> parts) {
  std::vector<int64_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The texts leave BuildFilter by two routes. Unparsable text, other JSON types and the empty array
// stop at its first check, while a lone "and" or "or" passes Classify as a connector and is then
// dropped.
TEST(BuildFilterTest, NoFilterForAnythingButANonEmptyArray) {
  for (const char* text : {"", "not json", "{}", R"({"id":1})", "[]", "\"id\"", "5", "null",
                           "[", R"(["and"])", R"(["OR"])"}) {
    auto got = BuildFilter(text, HistoryColumns());
    ASSERT_TRUE(got.ok()) << text << ": " << got.status().message();
    EXPECT_EQ(got.value().text, "") << text;
    EXPECT_TRUE(got.value().args.empty()) << text;
  }
}

// Every case runs against all 30 rows of the test table (both users).
TEST(BuildFilterTest, SelectsTheRowsItDescribes) {
  HistoryTable table;
  // Range includes both ends, so this is 2 + 22 + 3 = 27 ids: all 30 rows except 3, 4 and 27, the
  // ones the "is not null" cases expect.
  const std::vector<int64_t> not_deleted = Concat({{1, 2}, Range(5, 26), Range(28, 30)});
  // `want` must be in ascending order. The filter must yield a non-empty fragment, because it is
  // placed straight after WHERE and an empty one would leave invalid SQL. The count cases rely on
  // count being ten times the id, so between 100 and 130 means ids 10 to 13.
  struct Case {
    const char* filters;
    std::vector<int64_t> want;
  } cases[] = {
      // Two elements: equality, or IS for null and booleans.
      {R"([["id", 5]])", {5}},
      {R"(["id", 5])", {5}},  // a lone condition needs no outer array
      {R"([["deletedAt", null]])", not_deleted},
      {R"([["id", true]])", {1}},
      {R"([["id", false]])", {}},
      // Comparisons, operators in any case.
      {R"([["id", "=", 5]])", {5}},
      {R"([["id", "!=", 5], ["and"], ["id", "<", 4]])", {1, 2, 3}},
      {R"([["id", "<>", 1], ["and"], ["id", "<=", 3]])", {2, 3}},
      {R"([["id", ">", 28]])", {29, 30}},
      {R"([["id", ">=", 29]])", {29, 30}},
      {R"([["count", "=", 50.0]])", {5}},
      {R"([["count", "<", 15.5]])", {1}},
      {R"([["count", ">", "295"]])", {30}},
      // IS / IS NOT with null, the text null in any case, or a value.
      {R"([["deletedAt", "is", null]])", not_deleted},
      {R"([["deletedAt", "IS", "NuLl"]])", not_deleted},
      {R"([["deletedAt", "is not", null]])", {3, 4, 27}},
      {R"([["deletedAt", "IS NOT", "null"]])", {3, 4, 27}},
      {R"([["count", "is", 100]])", {10}},
      // LIKE finds text anywhere, ignoring case; %, _ and \ match themselves.
      {R"([["device_id", "like", "PHONE"]])", Concat({Range(1, 18), {25}, Range(26, 29)})},
      {R"([["device_id", "LIKE", "50%"]])", {21, 30}},
      {R"([["device_id", "like", "a_b"]])", {23}},
      {R"([["device_id", "like", "c:\\dir"]])", {19}},
      {R"([["device_id", "not like", "phone"]])", {19, 20, 21, 22, 23, 24, 30}},
      {R"([["count", "like", 25]])", {25}},
      // IN / NOT IN, including empty lists.
      {R"([["id", "in", [1, 3, 5]]])", {1, 3, 5}},
      {R"([["device_id", "IN", ["a_b", "axb"]]])", {23, 24}},
      {R"([["id", "not in", [1, 2]], ["and"], ["id", "<", 5]])", {3, 4}},
      {R"([["id", "in", []]])", {}},
      {R"([["deletedAt", "not in", []]])", Range(1, 30)},
      // BETWEEN, on numbers and on time texts.
      {R"([["count", "between", [100, 130]]])", {10, 11, 12, 13}},
      {R"([["createdAt", "BETWEEN", ["2024-01-05", "2024-01-07 99"]]])", {5, 6, 7}},
      // Column lists: one condition per name, joined by OR.
      {R"([["id,count", 10]])", {1, 10}},
      {R"([["id,count", "=", 10], ["and"], ["user_id", "u1"]])", {1, 10}},
      {R"([["id,", 3]])", {3}},
      // Names keep only identifier characters.
      {R"([["i d", 3]])", {3}},
      {R"([["`id`", 3]])", {3}},
      // Connectors in any case, implicit OR, a dropped trailing connector.
      {R"([["id", ">", 5], ["And"], ["id", "<", 8]])", {6, 7}},
      {R"([["id", 1], ["oR"], ["id", 2]])", {1, 2}},
      {R"([["id", 1], ["id", 2]])", {1, 2}},
      {R"([["id", 1], ["and"]])", {1}},
      // Groups bind as written, whatever AND/OR precedence would do.
      {R"([[["id", "<", 5], ["or"], ["id", ">", 26]], ["and"], ["deletedAt", "is not", null]])",
       {3, 4, 27}},
      {R"([[["id", 1]], [["id", 2]]])", {1, 2}},
      {R"([[[["id", 1]], ["or"], [["id", 2], ["and"], ["count", 20]]]])", {1, 2}},
      {R"([[["id", 1], ["and"]], ["id", 2]])", {1, 2}},
  };
  for (const auto& c : cases) {
    auto frag = BuildFilter(c.filters, HistoryColumns());
    ASSERT_TRUE(frag.ok()) << c.filters << ": " << frag.status().message();
    // The arguments must stay in the order of the "?" marks. For example, [["id,count", "=", 10],
    // ["and"], ["user_id", "u1"]] gives ("id" = ? OR "count" = ?) AND "user_id" = ? with 10, 10
    // and "u1": a column list binds its value once per name.
    db::Sql sql{"SELECT id FROM sync_histories WHERE " + frag.value().text + " ORDER BY id",
                frag.value().args};
    EXPECT_EQ(table.Ids(sql), c.want) << c.filters << "\n  -> " << frag.value().text;
  }
}

TEST(BuildFilterTest, ValuesAreBoundWithTheirType) {
  struct Case {
    const char* filters;
    db::Value want;
  } cases[] = {
      {R"(["id", 5])", int64_t{5}},
      {R"(["id", -3])", int64_t{-3}},
      {R"(["id", 5.0])", int64_t{5}},
      {R"(["id", 5.5])", 5.5},
      {R"(["id", 1e300])", 1e300},
      {R"(["id", 18446744073709551615])", 18446744073709551615.0},
      {R"(["id", "=", true])", int64_t{1}},
      {R"(["id", "=", false])", int64_t{0}},
      {R"(["id", "5"])", std::string("5")},
      {R"(["id", "' OR 1=1 --"])", std::string("' OR 1=1 --")},
      {R"(["device_id", "like", "50%_x\\"])", std::string("%50\\%\\_x\\\\%")},
  };
  for (const auto& c : cases) {
    auto frag = BuildFilter(c.filters, HistoryColumns());
    ASSERT_TRUE(frag.ok()) << c.filters << ": " << frag.status().message();
    // Each case names one column and an operator that takes one value, so exactly one argument is
    // expected. Stopping here also protects the args[0] access below.
    ASSERT_EQ(frag.value().args.size(), 1u) << c.filters;
    EXPECT_EQ(frag.value().args[0], c.want) << c.filters;
    // The first quote in the text must be the one opening the ESCAPE '\' clause. Without LIKE both
    // searches return npos, which means the text holds no quote at all. A value spliced into the
    // text, such as ' OR 1=1 --, would bring a quote of its own and break the equality.
    EXPECT_EQ(frag.value().text.find('\''), frag.value().text.find("'\\'")) << c.filters;
  }
}

// Anything the filter language does not name is refused, never turned into
// statement text.
TEST(BuildFilterTest, RefusesWhatTheLanguageDoesNotName) {
  // Some entries fail after normalization: "id;drop" is stripped to "iddrop", an unknown column,
  // and "!!!" is stripped to nothing. "Id" fails because column names are case-sensitive, and "
  // like" because operators are upper-cased but not trimmed.
  const char* cases[] = {
      // Columns.
      R"([["nope", 1]])",
      R"([["id;drop", 1]])",
      R"([["", 1]])",
      R"([["!!!", 1]])",
      R"([["id,nope", 1]])",
      R"([["Id", 1]])",
      // Operators.
      R"([["id", "==", 1]])",
      R"([["id", "= 1 OR 1=1 --", 1]])",
      R"([["id", "not between", [1, 2]]])",
      R"([["id", "glob", "*"]])",
      R"([["id", " like", "x"]])",
      R"([["id", 5, "x"]])",
      // Connectors.
      R"([["id", 1], ["xor"], ["id", 2]])",
      R"([["id", 1], ["and 1=1 --"], ["id", 2]])",
      R"([["and"], ["id", 1]])",
      R"([["id", 1], ["and"], ["or"], ["id", 2]])",
      R"(["xor"])",
      R"([[5]])",
      // Shapes.
      R"([[]])",
      R"([["id", 1], []])",
      R"([[["and"]]])",
      R"([[["id", 1], "x"]])",
      R"([1, 2])",
      R"([null])",
      R"([["id", 1, 2, 3]])",
      R"([[{"id": 1}]])",
      // Values.
      R"([["id", "in", 5]])",
      R"([["id", "in", [[1]]]])",
      R"([["id", "between", [1]]])",
      R"([["id", "between", [1, 2, 3]]])",
      R"([["id", "between", 5]])",
      R"([["id", "=", [1]]])",
      R"([["id", {"a": 1}]])",
      R"([["id", "is", [null]]])",
      R"([["device_id", "like", null]])",
      R"([["device_id", "like", true]])",
  };
  for (const char* c : cases) {
    auto got = BuildFilter(c, HistoryColumns());
    EXPECT_FALSE(got.ok()) << c << " -> " << (got.ok() ? got.value().text : "");
    // EXPECT_FALSE lets the loop go on, so the status is examined only when there is a failure to
    // describe.
    if (!got.ok()) {
      EXPECT_TRUE(got.status().IsInvalidArgument()) << c << ": " << got.status().ToString();
      EXPECT_NE(got.status().message(), "") << c;
    }
  }
}

TEST(BuildFilterTest, NestingIsBounded) {
  // Wraps one condition in `depth` arrays, so nest(2) is [[["id", 1]]]. The outermost array is
  // handled at depth 0, which means n arrays reach depth n - 1.
  auto nest = [](int depth) {
    return std::string(depth, '[') + R"(["id", 1])" + std::string(depth, ']');
  };
  HistoryTable table;
  auto shallow = BuildFilter(nest(kMaxFilterDepth), HistoryColumns());
  ASSERT_TRUE(shallow.ok()) << shallow.status().message();
  // Running the statement shows that the parentheses added around each inner group stay balanced:
  // 32 arrays give 31 pairs.
  EXPECT_EQ(table.Ids({"SELECT id FROM sync_histories WHERE " + shallow.value().text,
                       shallow.value().args}),
            std::vector<int64_t>{1});

  // Two above the limit is the first nesting refused: 33 arrays reach depth 32, which is still
  // allowed, and 34 reach 33.
  EXPECT_FALSE(BuildFilter(nest(kMaxFilterDepth + 2), HistoryColumns()).ok());
  // Far deeper than any stack could recurse: refused, not a crash.
  EXPECT_FALSE(BuildFilter(nest(200000), HistoryColumns()).ok());
}

}  // namespace
}  // namespace paginator
