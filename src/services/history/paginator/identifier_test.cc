/*
 * Checks the two steps that stand between a requested column name and SQL text. StripToIdentifier
 * drops the characters that do not belong in a name, and QuoteColumn quotes a name only when it is
 * an exact member of the allowed set, otherwise answering InvalidArgument with a message.
 */
#include "services/history/paginator/identifier.h"

#include <gtest/gtest.h>

namespace paginator {
namespace {

TEST(StripToIdentifierTest, KeepsOnlyIdentifierCharacters) {
  EXPECT_EQ(StripToIdentifier("user_id", false), "user_id");
  EXPECT_EQ(StripToIdentifier("t.id", false), "t.id");
  // The letters on both sides of a dropped character join up, so the leftovers form one long word,
  // not several SQL tokens.
  EXPECT_EQ(StripToIdentifier("id\"; DROP TABLE x; --", false), "idDROPTABLEx");
  EXPECT_EQ(StripToIdentifier("a, b", false), "ab");
  // The flag keeps the comma, but the space after it still goes.
  EXPECT_EQ(StripToIdentifier("a, b", true), "a,b");
  EXPECT_EQ(StripToIdentifier("名id`[]'()", false), "id");
}

TEST(QuoteColumnTest, QuotesAllowedNamesAndRefusesOthers) {
  ColumnSet allowed{"count", "createdAt", "sync_histories.id", "a..b"};
  struct Case {
    std::string name;
    std::string want;  // empty = refused
  } cases[] = {
      {"count", "\"count\""},
      {"createdAt", "\"createdAt\""},
      {"sync_histories.id", "\"sync_histories\".\"id\""},
      {"createdat", ""},  // names match exactly
      {"id", ""},
      {"", ""},
      {"a..b", ""},  // an empty part is no identifier, even when listed
  };
  for (const auto& c : cases) {
    auto got = QuoteColumn(c.name, allowed);
    if (c.want.empty()) {
      EXPECT_FALSE(got.ok()) << c.name;
      EXPECT_TRUE(got.status().IsInvalidArgument()) << c.name;
      EXPECT_NE(got.status().message(), "") << c.name;
    } else {
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.status().message();
      EXPECT_EQ(got.value(), c.want);
    }
  }
}

}  // namespace
}  // namespace paginator
