/*
 * Checks how raw query parameters become a Params value. Bad numbers are never reported as errors:
 * they fall back to page 0 and size 10, while the text parameters pass through without being
 * checked or changed.
 */
#include "services/history/paginator/params.h"

#include <gtest/gtest.h>

namespace paginator {
namespace {

using Query = std::multimap<std::string, std::string>;

TEST(ParseParamsTest, DefaultsWhenAbsent) {
  Params p = ParseParams({});
  EXPECT_EQ(p.page, 0);
  EXPECT_EQ(p.size, 10);
  EXPECT_EQ(p.sort, "");
  EXPECT_EQ(p.order, "");
  EXPECT_EQ(p.filters, "");
  EXPECT_EQ(p.fields, "");
}

TEST(ParseParamsTest, PageAndSizeNumbers) {
  // A number must fill the whole text: "3x" and "1.5" stop parsing before the end, and " 1" fails
  // because leading blanks are not skipped. INT64_MAX itself is still accepted.
  struct Case {
    std::string page, size;
    int64_t want_page, want_size;
  } cases[] = {
      {"2", "25", 2, 25},
      {"0", "1", 0, 1},
      {"-1", "0", 0, 10},
      {"-5", "-3", 0, 10},
      {"abc", "abc", 0, 10},
      {"", "", 0, 10},
      {"3x", "7x", 0, 10},
      {"1.5", "2.5", 0, 10},
      {" 1", " 5", 0, 10},
      {"99999999999999999999", "99999999999999999999", 0, 10},  // overflow
      {"9223372036854775807", "9223372036854775807", INT64_MAX, INT64_MAX},
  };
  for (const auto& c : cases) {
    Params p = ParseParams({{"page", c.page}, {"size", c.size}});
    EXPECT_EQ(p.page, c.want_page) << "page=" << c.page;
    EXPECT_EQ(p.size, c.want_size) << "size=" << c.size;
  }
}

TEST(ParseParamsTest, TextsAreReadAsGiven) {
  // The case of order and the JSON of filters are kept as they came, and the unknown key is
  // ignored.
  Params p = ParseParams({{"sort", "-id,count"},
                          {"order", "DeSc"},
                          {"filters", R"([["id",">",3]])"},
                          {"fields", "id"},
                          {"other", "x"}});
  EXPECT_EQ(p.sort, "-id,count");
  EXPECT_EQ(p.order, "DeSc");
  EXPECT_EQ(p.filters, R"([["id",">",3]])");
  EXPECT_EQ(p.fields, "id");
}

TEST(ParseParamsTest, FirstValueOfARepeatedKeyCounts) {
  Query q;
  q.emplace("page", "2");
  q.emplace("page", "5");
  // The first value is picked before it is parsed, so 20 is not tried as a second choice.
  q.emplace("size", "abc");
  q.emplace("size", "20");
  q.emplace("sort", "id");
  q.emplace("sort", "count");
  Params p = ParseParams(q);
  EXPECT_EQ(p.page, 2);
  EXPECT_EQ(p.size, 10);  // the first size is not a number
  EXPECT_EQ(p.sort, "id");
}

}  // namespace
}  // namespace paginator
