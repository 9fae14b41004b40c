/*
 * Pins down the exact text UnionTsType writes for numbers, texts and text enumerations, and the
 * exception for other element types. Two small structs opt in through is_text_enum, one for each
 * way of reading a text, and an int8_t enumeration covers the numeric route.
 */
#include "declgen/union_ts_type.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

// A text enumeration read through its `value` member.
struct Status {
  std::string value;
};
// A text enumeration read through its conversion to text.
struct Format {
  std::string_view text;
  operator std::string_view() const { return text; }
};
enum class Level : int8_t { kLow = -1, kHigh = 7 };

}  // namespace

// These specialisations must stand outside the unnamed namespace, in a scope that encloses
// declgen, and before the first UnionTsType call that uses them.
template <>
struct declgen::is_text_enum<Status> : std::true_type {};
template <>
struct declgen::is_text_enum<Format> : std::true_type {};

namespace declgen {
namespace {

TEST(UnionTsTypeTest, NumbersAreUnquoted) {
  EXPECT_EQ(UnionTsType(std::vector<int>{1, 20}), "1|20");
  EXPECT_EQ(UnionTsType(std::vector<int64_t>{std::numeric_limits<int64_t>::min(), 0}),
            "-9223372036854775808|0");
  // This value is above the int64_t maximum, so it would come out wrong if numbers passed through
  // a signed type.
  EXPECT_EQ(UnionTsType(std::vector<uint64_t>{std::numeric_limits<uint64_t>::max()}), "18446744073709551615");
  // A byte-sized integer must be written as digits, not as the character with that code.
  EXPECT_EQ(UnionTsType(std::vector<uint8_t>{255}), "255");
  EXPECT_EQ(UnionTsType(std::vector<Level>{Level::kLow, Level::kHigh}), "-1|7");
}

TEST(UnionTsTypeTest, FloatsUseTheirShortestExactText) {
  // The shorter notation wins: 1e21 would need 22 digits in fixed form, and -2 gets no decimal
  // point.
  EXPECT_EQ(UnionTsType(std::vector<double>{0.1, 1.5, -2, 1e21}), "0.1|1.5|-2|1e+21");
  // A float is written at its own precision, not widened first.
  EXPECT_EQ(UnionTsType(std::vector<float>{0.1f}), "0.1");
}

TEST(UnionTsTypeTest, TextsAreQuotedUnescaped) {
  EXPECT_EQ(UnionTsType(std::vector<std::string>{"空闲中", "同步中"}), R"("空闲中"|"同步中")");
  EXPECT_EQ(UnionTsType(std::vector<std::string_view>{"excel", "vcard"}), R"("excel"|"vcard")");
  EXPECT_EQ(UnionTsType(std::vector<const char*>{"a", "b"}), R"("a"|"b")");
  // An inner quote passes through as it is, and an empty text still yields its pair of quotes.
  EXPECT_EQ(UnionTsType(std::vector<std::string>{"a\"b", ""}), R"("a"b"|"")");
  EXPECT_EQ(UnionTsType(std::vector<Status>{{"idle"}, {"busy"}}), R"("idle"|"busy")");
  EXPECT_EQ(UnionTsType(std::vector<Format>{{"excel"}}), R"("excel")");
}

TEST(UnionTsTypeTest, EmptyListGivesEmptyText) {
  EXPECT_EQ(UnionTsType(std::vector<int>{}), "");
  EXPECT_EQ(UnionTsType(std::vector<std::string>{}), "");
}

TEST(UnionTsTypeTest, OtherKindsThrow) {
  // EXPECT_THROW checks only the exception type, so the message needs an explicit catch.
  try {
    UnionTsType(std::vector<bool>{true, false});
    FAIL() << "booleans were accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "current don't support this type");
  }
  EXPECT_THROW(UnionTsType(std::vector<std::vector<int>>{{1}}), std::invalid_argument);
  // Opting in Status does not opt in Status*, and the null pointer is never dereferenced before
  // the throw.
  EXPECT_THROW(UnionTsType(std::vector<Status*>{nullptr}), std::invalid_argument);
}

}  // namespace
}  // namespace declgen
