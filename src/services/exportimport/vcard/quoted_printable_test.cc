/*
 * Runs DecodeQuotedPrintable over a table of inputs and expected outputs, one test for each row.
 * The rows cover what an "=" can turn into (a byte, nothing at a line end, or itself) and which
 * blanks and odd bytes pass.
 */
#include "services/exportimport/vcard/quoted_printable.h"

#include <gtest/gtest.h>

#include <string>

namespace vcard {
namespace {

struct QpCase {
  const char* what;
  std::string in;
  // A std::string with its own length, because the row "a=00b" expects a zero byte in the middle;
  // a plain C string would end there and compare as "a".
  std::string out;
};

// gtest prints a parameter through this operator, so a failing row shows its label and not the
// bytes of the struct.
std::ostream& operator<<(std::ostream& os, const QpCase& c) { return os << c.what; }

class VcardQuotedPrintable : public testing::TestWithParam<QpCase> {};

TEST_P(VcardQuotedPrintable, Decodes) {
  EXPECT_EQ(DecodeQuotedPrintable(GetParam().in), GetParam().out) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VcardQuotedPrintable,
    testing::Values(
        QpCase{"plain text", "John Doe", "John Doe"},
        QpCase{"utf-8 bytes", "=E5=BC=A0=E4=B8=89", "张三"},
        QpCase{"lower-case hex", "=c3=91", "Ñ"},
        QpCase{"encoded space is kept", "=C3=91=20", "Ñ "},
        QpCase{"literal = without hex", "a=b", "a=b"},
        QpCase{"= with one hex digit then text", "=4x", "=4x"},
        QpCase{"= before two chars at the end", "x=4", "x=4"},
        QpCase{"trailing = is a soft break", "abc=", "abc"},
        QpCase{"soft break before CRLF", "ab=\r\ncd", "abcd"},
        QpCase{"soft break before LF", "ab=\ncd", "abcd"},
        QpCase{"trailing blanks dropped", "ab \t ", "ab"},
        QpCase{"inner blanks kept", "a \tb", "a \tb"},
        QpCase{"raw high bytes pass", "张三", "张三"},
        QpCase{"line ends pass", "a\r\nb", "a\r\nb"},
        QpCase{"encoded control byte is fine", "a=00b", std::string("a\0b", 3)},
        QpCase{"empty", "", ""},
        // A name is never lost for one odd byte.
        QpCase{"raw control byte passes", std::string("a\x01" "b"), std::string("a\x01" "b")},
        QpCase{"raw DEL passes", "a\x7f", "a\x7f"}));

}  // namespace
}  // namespace vcard
