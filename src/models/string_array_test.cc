/*
 * Checks the array literal code in both directions: lists against their exact text and back,
 * decoding over a list already in use, unquoted elements, and malformed texts. Expected literals
 * are spelled out, so an encoder and decoder that were wrong in the same way would still fail.
 */
#include "models/string_array.h"

#include <gtest/gtest.h>

namespace models {
namespace {

TEST(ArrayLiteral, EncodesAndReadsBack) {
  struct Case {
    std::vector<std::string> items;
    const char* text;
  } cases[] = {
      {{}, "{}"},
      {{"a", "b"}, R"({"a","b"})"},
      {{"13 800", "+86-10"}, R"({"13 800","+86-10"})"},
      {{R"(say "hi")", R"(back\slash)"}, R"({"say \"hi\"","back\\slash"})"},
      {{"", "a,b", "{x}"}, R"({"","a,b","{x}"})"},
      {{"张三"}, R"({"张三"})"},
      {{R"(\")", R"("")", R"(\)", R"(a"b\c")"}, R"({"\\\"","\"\"","\\","a\"b\\c\""})"},
  };
  for (const auto& c : cases) {
    StringArray a{c.items, false};
    auto text = EncodeArrayLiteral(a);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, c.text);
    // Written into a string that held a longer literal, nothing of it stays.
    std::string used = R"({"a longer literal left from an earlier list"})";
    // The one-argument form starts from a fresh string, so only this call exercises replacing old
    // content.
    ASSERT_TRUE(EncodeArrayLiteral(a, &used));
    EXPECT_EQ(used, c.text);
    auto back = DecodeArrayLiteral(*text);
    ASSERT_TRUE(back.ok()) << back.status().ToString();
    EXPECT_EQ(back->items, c.items);
    EXPECT_FALSE(back->null);
  }
  EXPECT_FALSE(EncodeArrayLiteral(StringArray::Null()).has_value());
  std::string kept = "{}";
  EXPECT_FALSE(EncodeArrayLiteral(StringArray::Null(), &kept));
  // The absent list is refused before the output is cleared, so the old text survives.
  EXPECT_EQ(kept, "{}");
}

// Decoding into a list that held something keeps none of it.
TEST(ArrayLiteral, DecodingIntoAnUsedListReplacesIt) {
  for (const char* text : {"{}", R"({"a"})", R"({"x\"y","",b})", R"({"a long element that does not fit in place"})"}) {
    // Starts with null set and four items, more than any text here holds, so both the flag and the
    // surplus items must be reset for the comparison to pass.
    StringArray used{{"a long element that does not fit in place", "", "z", "w"}, true};
    ASSERT_TRUE(DecodeArrayLiteral(text, &used).ok()) << text;
    auto fresh = DecodeArrayLiteral(text);
    ASSERT_TRUE(fresh.ok()) << text;
    EXPECT_EQ(used, *fresh) << text;
  }
}

TEST(ArrayLiteral, ReadsUnquotedElements) {
  // The space in b c belongs to the element, as only a comma or closing brace ends an unquoted
  // one.
  auto a = DecodeArrayLiteral("{a,b c,\"d\"}");
  ASSERT_TRUE(a.ok()) << a.status().ToString();
  EXPECT_EQ(a->items, (std::vector<std::string>{"a", "b c", "d"}));
}

TEST(ArrayLiteral, RefusesMalformedText) {
  for (const char* s : {"", "a,b", "[\"a\"]", "{a", "{\"a}", "{a,,b}", "{,}", "{NULL}", "{a,NULL}",
                        "{\"a\"}x", "{{a}}"}) {
    auto a = DecodeArrayLiteral(s);
    ASSERT_FALSE(a.ok()) << s;
    EXPECT_TRUE(a.status().IsInvalidArgument()) << s;
    // With a start position of 0, rfind can match only at the front, making this a prefix check.
    EXPECT_EQ(a.status().message().rfind("pq: unable to parse array; ", 0), 0u) << a.status().message();
  }
}

}  // namespace
}  // namespace models
