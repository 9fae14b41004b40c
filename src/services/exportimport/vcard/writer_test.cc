/*
 * Compares the writer's output byte for byte, so a change in line order, line ends or escaping
 * fails here. Tests that go through Export start from an empty string; the last one calls
 * AppendCard on a filled buffer to show that its content stays.
 */
#include "services/exportimport/vcard/writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vcard {
namespace {

std::string Export(const std::vector<Contact>& contacts) {
  std::string out;
  AppendVcard(contacts, out);
  return out;
}

TEST(VcardWriter, TwoContactsGiveTwoCardsWithCrLf) {
  EXPECT_EQ(Export({{"A", {"1"}}, {"B", {"2", "3"}}}),
            "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:A\r\nTEL:1\r\nEND:VCARD\r\n"
            "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:B\r\nTEL:2\r\nTEL:3\r\nEND:VCARD\r\n");
}

struct ValueCase {
  std::string name;
  std::string written_fn_line;
};

// Lets gtest name a failing case by its input, with control characters shown as escapes.
std::ostream& operator<<(std::ostream& os, const ValueCase& c) { return os << testing::PrintToString(c.name); }

class VcardWriterEscaping : public testing::TestWithParam<ValueCase> {};

// With no phones, the FN line stands directly between VERSION and END; the expected line brings
// its own CR LF.
TEST_P(VcardWriterEscaping, EscapesBackslashCommaAndLineBreaks) {
  const std::string out = Export({{GetParam().name, {}}});
  EXPECT_EQ(out, "BEGIN:VCARD\r\nVERSION:3.0\r\n" + GetParam().written_fn_line + "END:VCARD\r\n");
}

// The value with mixed breaks holds four: CR LF, LF, CR and the closing CR. The last is written as
// backslash-n before the line's real CR LF.
INSTANTIATE_TEST_SUITE_P(
    Cases, VcardWriterEscaping,
    testing::Values(ValueCase{"Doe, John", "FN:Doe\\, John\r\n"},
                    ValueCase{"line1\nline2", "FN:line1\\nline2\r\n"},
                    ValueCase{"a\\b", "FN:a\\\\b\r\n"},
                    // A raw CR would end the line early: every line break
                    // (CR LF, CR, LF) is one backslash-n.
                    ValueCase{"a;b:c\rd", "FN:a;b:c\\nd\r\n"},
                    ValueCase{"a\r\nb\n\rc\r", "FN:a\\nb\\n\\nc\\n\r\n"},
                    ValueCase{"Tom=41 ", "FN:Tom=41 \r\n"},
                    ValueCase{"", "FN:\r\n"},
                    ValueCase{"张三", "FN:张三\r\n"},
                    // Long values are not folded.
                    ValueCase{std::string(200, 'x'), "FN:" + std::string(200, 'x') + "\r\n"}));

// The phones come in falling order, so sorting them would fail the test, and the CR after 8 is
// escaped, not trimmed.
TEST(VcardWriter, PhonesAreEscapedAndKeepTheirOrder) {
  EXPECT_EQ(Export({{"N", {"9,1", "8\r", "7"}}}),
            "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:N\r\nTEL:9\\,1\r\nTEL:8\\n\r\nTEL:7\r\nEND:VCARD\r\n");
}

TEST(VcardWriter, EmptyListWritesNothing) {
  EXPECT_EQ(Export({}), "");
}

TEST(VcardWriter, AppendsToExistingBuffer) {
  std::string out = "head";
  AppendCard("A", {}, out);
  EXPECT_EQ(out, "headBEGIN:VCARD\r\nVERSION:3.0\r\nFN:A\r\nEND:VCARD\r\n");
}

}  // namespace
}  // namespace vcard
