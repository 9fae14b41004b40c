#include "services/exportimport/vcard/reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "services/exportimport/vcard/convert.h"
#include "services/exportimport/vcard/writer.h"

namespace vcard {
namespace {

std::vector<Contact> ContactsOf(const ParseResult& r) {
  std::vector<Contact> out;
  for (const Card& c : r.cards) out.push_back(vcard2contact(c));
  return out;
}

// Wraps property lines in one card with CR LF line ends.
std::string Card1(const std::string& body) { return "BEGIN:VCARD\r\nVERSION:3.0\r\n" + body + "END:VCARD\r\n"; }

struct ReaderCase {
  const char* what;
  std::string in;
  std::optional<std::vector<Contact>> want;  // nullopt: the parse fails
};

std::ostream& operator<<(std::ostream& os, const ReaderCase& c) { return os << c.what; }

class VcardReader : public testing::TestWithParam<ReaderCase> {};

TEST_P(VcardReader, Parses) {
  const ReaderCase& c = GetParam();
  ParseResult r = parseVcard(c.in);
  if (!c.want) {
    EXPECT_FALSE(r.ok()) << c.what;
    EXPECT_TRUE(r.cards.empty());
    return;
  }
  ASSERT_TRUE(r.ok()) << c.what << ": " << r.error;
  EXPECT_EQ(ContactsOf(r), *c.want) << c.what;
}

using C = std::vector<Contact>;

INSTANTIATE_TEST_SUITE_P(
    Cases, VcardReader,
    testing::Values(
        // TEL rewrite.
        ReaderCase{"TEL parameters are dropped", Card1("FN:A\r\nTEL;TYPE=CELL:123\r\nTEL;WORK;VOICE:456\r\n"),
                   C{{"A", {"123", "456"}}}},
        ReaderCase{"TEL with parameters whose value holds a colon gives no number",
                   Card1("FN:A\r\nTEL;VALUE=uri:tel:+1-555\r\nTEL;TYPE=CELL:7\r\n"), C{{"A", {"7"}}}},
        ReaderCase{"TEL without parameters keeps a colon in its value", Card1("FN:A\r\nTEL:tel:+1\r\n"),
                   C{{"A", {"tel:+1"}}}},
        ReaderCase{"each TEL; piece of one line is a number", Card1("FN:A\r\nTEL;A:1TEL;B:2\r\n"),
                   C{{"A", {"1", "2"}}}},
        ReaderCase{"phones lose surrounding spaces", Card1("FN:A\r\nTEL:  12 34  \r\nTEL;CELL: 5 \r\n"),
                   C{{"A", {"12 34", "5"}}}},
        ReaderCase{"folded TEL line with parameters keeps its whole number",
                   Card1("FN:A\r\nTEL;X-UUID=\"c2fa1caa\";TYPE=CELL:905-666\r\n -1234\r\n"), C{{"A", {"905-666-1234"}}}},
        ReaderCase{"TEL folded inside its parameters",
                   Card1("FN:A\r\nTEL;X-UUID=\"c2fa1caa\";TY\r\n PE=CELL:905-666\r\n\t-1234\r\nNOTE:n\r\n"),
                   C{{"A", {"905-666-1234"}}}},
        // FN decoding.
        ReaderCase{"quoted-printable UTF-8 name",
                   Card1("FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=E5=BC=A0=E4=B8=89\r\n"), C{{"张三", {}}}},
        ReaderCase{"quoted-printable soft line break continues the name",
                   Card1("FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=C3=91=20=C3=91=\r\n=20=C3=91\r\nTEL;CELL:1\r\n"),
                   C{{"Ñ Ñ Ñ", {"1"}}}},
        ReaderCase{"soft line break over several lines, lower-case encoding",
                   Card1("FN;encoding=quoted-printable:=E5=BC=\r\n=A0=\r\n=E4=B8=89\r\nTEL:2\r\n"), C{{"张三", {"2"}}}},
        ReaderCase{"soft line break with the bare 2.1 parameter",
                   Card1("FN;QUOTED-PRINTABLE;CHARSET=UTF-8:=E5=BC=A0=\r\n=E4=B8=89\r\n"), C{{"张三", {}}}},
        ReaderCase{"soft line break ending in an empty line",
                   Card1("FN:X\r\nORG;ENCODING=QUOTED-PRINTABLE:=C3=91=\r\n=C3=91=\r\n\r\nTEL:3\r\n"), C{{"X", {"3"}}}},
        ReaderCase{"a trailing = without the encoding does not swallow the next line",
                   Card1("NOTE:x=\r\nFN:A\r\nTEL:1\r\n"), C{{"A", {"1"}}}},
        ReaderCase{"escapes in the name", Card1("FN:Doe\\, John\\nII\\\\x\\;y\r\n"), C{{"Doe, John\nII\\x\\;y", {}}}},
        ReaderCase{"the first FN wins", Card1("FN:First\r\nFN:Second\r\n"), C{{"First", {}}}},
        ReaderCase{"no FN gives an empty name", Card1("TEL:1\r\n"), C{{"", {"1"}}}},
        ReaderCase{"a name that does not decode drops only its card",
                   Card1("FN:bad\x01name\r\nTEL:1\r\n") + Card1("FN:ok\r\n"), C{{"ok", {}}}},
        // Line structure.
        ReaderCase{"last line without a line feed", "BEGIN:VCARD\r\nFN:A\r\nTEL;CELL:1\r\nEND:VCARD",
                   C{{"A", {"1"}}}},
        ReaderCase{"last TEL line without a line feed ends the text inside the card",
                   "BEGIN:VCARD\r\nFN:A\r\nTEL;CELL:1", std::nullopt},
        ReaderCase{"LF line ends", "BEGIN:VCARD\nFN:A\nTEL;CELL:1\nEND:VCARD\n", C{{"A", {"1"}}}},
        ReaderCase{"CR CR LF line ends", "BEGIN:VCARD\r\r\nFN:A\r\r\nTEL;CELL:1\r\r\nEND:VCARD\r\r\n",
                   C{{"A", {"1"}}}},
        ReaderCase{"folded lines with blank and tab", Card1("FN:Jo\r\n hn\r\n\t Doe\r\nTEL:1\r\n 2\r\n"),
                   C{{"John Doe", {"12"}}}},
        ReaderCase{"group prefixes", Card1("item2.FN:G\r\nitem1.TEL:555\r\nitem1.X-ABLabel:x\r\n"),
                   C{{"G", {"555"}}}},
        ReaderCase{"lower-case names and values", "begin:vcard\r\nfn:a\r\ntel;type=cell:1\r\nend:vCard\r\n",
                   C{{"a", {"1"}}}},
        ReaderCase{"several cards, blank and unreadable lines between them",
                   "\r\nnoise\r\n" + Card1("FN:A\r\n") + "\r\n" + Card1("FN:B\r\nTEL:2\r\n") + "\r\n",
                   C{{"A", {}}, {"B", {"2"}}}},
        ReaderCase{"empty input", "", C{}},
        ReaderCase{"only blank lines", "\r\n\r\n", C{}},
        // Errors.
        ReaderCase{"BEGIN missing", "FN:A\r\nEND:VCARD\r\n", std::nullopt},
        ReaderCase{"BEGIN of something else", "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n", std::nullopt},
        ReaderCase{"END of something else", "BEGIN:VCARD\r\nFN:A\r\nEND:OTHER\r\n", std::nullopt},
        ReaderCase{"text ends inside a card", "BEGIN:VCARD\r\nFN:A\r\n", std::nullopt},
        ReaderCase{"error after a good card", Card1("FN:A\r\n") + "FN:B\r\n", std::nullopt}));

TEST(VcardReaderProperties, KeepsGroupParametersAndUpperCaseNames) {
  ParseResult r = parseVcard(Card1("item1.email;TYPE=INTERNET,\"a,b;c:d\";X-N=1:me@x\\,y\r\n"));
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_EQ(r.cards.size(), 1u);
  const Property* p = r.cards[0].First("EMAIL");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->group, "item1");
  EXPECT_EQ(p->value, "me@x,y");
  EXPECT_EQ(p->params.at("TYPE"), (std::vector<std::string>{"INTERNET", "a,b;c:d"}));
  EXPECT_EQ(p->params.at("X-N"), (std::vector<std::string>{"1"}));
  // The decoded name is the card's only FN.
  ASSERT_NE(r.cards[0].First("FN"), nullptr);
  EXPECT_EQ(r.cards[0].Values("FN").size(), 1u);
}

TEST(VcardReaderStream, ReadsAStreamLikeBytes) {
  const std::string text = Card1("FN:A\r\nTEL;CELL:1\r\n") + Card1("FN:B\r\n");
  std::istringstream in(text);
  ParseResult r = parseVcard(in);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(ContactsOf(r), (C{{"A", {"1"}}, {"B", {}}}));
}

TEST(VcardReaderRoundTrip, TenThousandExportedContactsReadBack) {
  std::vector<Contact> contacts;
  for (int i = 0; i < 10000; ++i) {
    contacts.push_back({"Name, " + std::to_string(i) + "\\x\nY;z:1", {std::to_string(i), "+86 138 0000 " + std::to_string(i)}});
  }
  contacts.push_back({"", {}});
  std::string bytes;
  AppendVcard(contacts, bytes);
  ParseResult r = parseVcard(bytes);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(ContactsOf(r), contacts);
}

}  // namespace
}  // namespace vcard
