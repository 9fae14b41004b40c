/*
 * Checks lookups in both dictionaries and the choice of language from a preference list, with
 * English as the fallback in each.
 */
#include "i18n/languages/catalog.h"

#include <gtest/gtest.h>

namespace languages {
namespace {

TEST(Catalog, LooksUpBothLanguages) {
  Init();
  struct Case {
    const char* lang;
    const char* key;
    const char* want;
  } cases[] = {
      {"en", "hello", "hello"},
      {"zh", "hello", "你好"},
      {"en", "The number of request headers is %d", "The number of request headers is %[1]d"},
      {"zh", "The number of request headers is %d", "请求头的数量为 %[1]d"},
      {"zh-CN", "Welcome!", "欢迎！"},
      {"fr", "Welcome!", "Welcome!"},  // English fallback
  };
  for (const auto& c : cases) {
    auto got = ForLanguage(c.lang).Lookup(c.key);
    ASSERT_TRUE(got.has_value()) << c.lang << " " << c.key;
    EXPECT_EQ(*got, c.want);
  }
  // A key outside Keys gives no value, not the key itself.
  EXPECT_FALSE(ForLanguage("en").Lookup("missing").has_value());
}

TEST(Catalog, MatchesPreferences) {
  EXPECT_EQ(Match("zh-CN,zh;q=0.9,en;q=0.8"), "zh");
  // fr matches neither language and is passed over; the space before en-US is stripped before its
  // prefix is compared.
  EXPECT_EQ(Match("fr, en-US"), "en");
  EXPECT_EQ(Match("de"), "en");
  EXPECT_EQ(Match(""), "en");
}

}  // namespace
}  // namespace languages
