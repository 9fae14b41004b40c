/*
 * Feeds vCard texts to the reader and compares the contacts, or the error, that come back. Most
 * tests are rows of ReaderCase: an input with either the contacts it must give or nullopt, all
 * judged by the single TEST_P body through parseVcard. The round-trip tests first write contacts
 * with AppendVcard, so they hold the writer and the reader to each other. The remaining tests
 * check what the rows leave out: calling Reader card by card, and the exact text of errors. Inputs
 * spell out their line ends, since these decide where lines, folds and soft line breaks begin and
 * end.
 */
#include "services/exportimport/vcard/reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "services/exportimport/vcard/test_utf16.h"
#include "services/exportimport/vcard/writer.h"

namespace vcard {
namespace {

// Wraps property lines in one card with CR LF line ends.
std::string Card1(const std::string& body) { return "BEGIN:VCARD\r\nVERSION:3.0\r\n" + body + "END:VCARD\r\n"; }


// One input and its outcome. The groups of rows below share this type and the one test body, so a
// new case needs only a row, placed in the group whose rule it shows.
struct ReaderCase {
  // The label of the row. It is printed with the parameter and again in each failure message, so
  // it should tell the rule under test; gtest itself only numbers the rows.
  const char* what;
  // The whole text, BEGIN and END lines included. It is a std::string because the UTF-16 rows hold
  // zero bytes ("B" in little-endian is 42 00), where a C string would end. Card1 puts in
  // VERSION:3.0, which leaves a name undecoded unless its FN declares the encoding; a row about
  // version 2.1, where the name is decoded without that, has to write its card out.
  std::string in;
  // An empty vector is not the same as nullopt: it says that the parse succeeds and finds no card,
  // as for an empty text or one of blank lines. A card without FN and TEL still counts, as {"",
  // {}}.
  std::optional<std::vector<Contact>> want;  // nullopt: the parse fails
};

// gtest finds this operator through the namespace of ReaderCase, so it has to stay in the same
// one. Without it a failing row would be shown as a dump of the struct's bytes.
std::ostream& operator<<(std::ostream& os, const ReaderCase& c) { return os << c.what; }

// Each INSTANTIATE_TEST_SUITE_P below adds a group of rows to this suite, and its first argument
// must differ from those of the other groups. The groups pass no name generator, so gtest names a
// test by its position, as in Cases/VcardReader.Parses/0: a row put in the middle of a group
// renumbers the ones after it.
class VcardReader : public testing::TestWithParam<ReaderCase> {};

// Reads the row's text in one call, as an import of a whole file does, and then takes one of two
// paths: a row with nullopt is done once the kind of error is right, and any other row must parse
// and give exactly its contacts.
TEST_P(VcardReader, Parses) {
  const ReaderCase& c = GetParam();
  util::StatusOr<std::vector<Contact>> r = parseVcard(c.in);
  // Only the kind of error is compared here; the wording is pinned by the VcardReaderErrors tests.
  // A failing parse gives the status alone, without the cards read so far: in "error after a good
  // card" the contact A has already been read when "FN:B" stands where BEGIN:VCARD must be, and
  // the caller still gets no contact.
  if (!c.want) {
    EXPECT_TRUE(r.status().IsInvalidArgument()) << c.what << ": " << r.status().ToString();
    return;
  }
  // An ASSERT, since the next line reads the value of the result, and a failed parse has none.
  ASSERT_TRUE(r.ok()) << c.what << ": " << r.status().ToString();
  // The vectors are compared element by element, so a lost, extra or reordered card fails the row
  // just as a wrong name or number does.
  EXPECT_EQ(*r, *c.want) << c.what;
}

using C = std::vector<Contact>;

// The row with a folded TEL line shows how the rules meet. The fold is joined first, giving
// "TEL;CELL:1=TEL;X:3"; each piece from one "TEL;" to the next is a number, so "1=" and "3" come
// back, the first with its "=" because its piece declares no encoding. The name before it, "a=",
// does declare one and ends in a soft line break, but the next line begins a property, so nothing
// is joined and decoding drops the "=", leaving "a".
INSTANTIATE_TEST_SUITE_P(
    Cases, VcardReader,
    testing::Values(
        // TEL rewrite.
        ReaderCase{"TEL parameters are dropped", Card1("FN:A\r\nTEL;TYPE=CELL:123\r\nTEL;WORK;VOICE:456\r\n"),
                   C{{"A", {"123", "456"}}}},
        ReaderCase{"TEL with parameters keeps a colon in its value",
                   Card1("FN:A\r\nTEL;VALUE=uri:tel:+1-555\r\nTEL;TYPE=CELL:7\r\n"), C{{"A", {"tel:+1-555", "7"}}}},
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
        // A soft line break never joins a line that begins a property, the
        // TEL rewrite's own lines included; the "=" left at the end vanishes.
        ReaderCase{"a soft line break leaves the TEL lines after it",
                   Card1("FN:A\r\nNOTE;QUOTED-PRINTABLE:a=\r\nTEL;CELL:1\r\nTEL;CELL:2\r\n"), C{{"A", {"1", "2"}}}},
        ReaderCase{"a soft line break leaves the pieces of a folded TEL line",
                   "BEGIN:VCARD\r\nFN;QUOTED-PRINTABLE:a=\r\nTEL;CELL:1=\r\n TEL;X:3\r\nEND:VCARD\r\n",
                   C{{"a", {"1=", "3"}}}},
        ReaderCase{"a name ending in a soft line break before END",
                   "BEGIN:VCARD\r\nFN;ENCODING=QUOTED-PRINTABLE:Ann=\r\nEND:VCARD\r\n" + Card1("FN:Bob\r\n"),
                   C{{"Ann", {}}, {"Bob", {}}}},
        ReaderCase{"a name ending in a soft line break before END, last in the file",
                   Card1("FN:Ann\r\n") + "BEGIN:VCARD\r\nFN;QUOTED-PRINTABLE:=E5=BC=A0=\r\nEND:VCARD\r\n",
                   C{{"Ann", {}}, {"张", {}}}},
        ReaderCase{"a name ending in a soft line break before other properties",
                   Card1("FN;QUOTED-PRINTABLE:=E5=BC=A0=\r\nitem1.X-ABLabel:x\r\nTEL:1\r\n") +
                       Card1("FN;QUOTED-PRINTABLE:B=\r\nTEL;CELL:2\r\n") +
                       Card1("FN;QUOTED-PRINTABLE:C=\r\nX-A;TYPE=\"a:b\";X-B:y\r\n"),
                   C{{"张", {"1"}}, {"B", {"2"}}, {"C", {}}}},
        // What has no property's shape joins: encoded text, plain text with no
        // colon, or one after a blank, a digit or a parameter with a blank.
        ReaderCase{"a soft line break joins text that begins no property",
                   Card1("FN;QUOTED-PRINTABLE:Ann=\r\nMarie Lee\r\nTEL:1\r\n") +
                       Card1("FN;QUOTED-PRINTABLE:Ann=\r\nLee (work): x\r\n") +
                       Card1("FN;QUOTED-PRINTABLE:at=\r\n12:30\r\n") +
                       Card1("FN;QUOTED-PRINTABLE:a=\r\nDoe;John Smith:x\r\n") +
                       Card1("FN;QUOTED-PRINTABLE:a=\r\n.b:x=\r\n-c;:\r\n"),
                   C{{"AnnMarie Lee", {"1"}}, {"AnnLee (work): x", {}}, {"at12:30", {}}, {"aDoe;John Smith:x", {}},
                     {"a.b:x-c;:", {}}}},
        ReaderCase{"a trailing = without the encoding does not swallow the next line",
                   Card1("NOTE:x=\r\nFN:A\r\nTEL:1\r\n"), C{{"A", {"1"}}}},
        ReaderCase{"escapes in the name", Card1("FN:Doe\\, John\\nII\\\\x\\;y\r\n"), C{{"Doe, John\nII\\x;y", {}}}},
        ReaderCase{"the first FN wins", Card1("FN:First\r\nFN:Second\r\n"), C{{"First", {}}}},
        ReaderCase{"no FN gives an empty name", Card1("TEL:1\r\n"), C{{"", {"1"}}}},
        // FN is quoted-printable only where the card or the property says so.
        ReaderCase{"a 3.0 name keeps its =", Card1("FN:Tom=41\r\nTEL:1\r\n") + Card1("FN:x=\r\n"),
                   C{{"Tom=41", {"1"}}, {"x=", {}}}},
        ReaderCase{"a 3.0 name keeps trailing blanks", Card1("FN:Ann \t\r\n"), C{{"Ann \t", {}}}},
        ReaderCase{"a control byte in a name keeps its card", Card1("FN:bad\x01\x1bname\r\nTEL:1\r\n") + Card1("FN:ok\r\n"),
                   C{{"bad\x01\x1bname", {"1"}}, {"ok", {}}}},
        ReaderCase{"quoted-printable name with a raw control byte keeps its card",
                   Card1("FN;ENCODING=QUOTED-PRINTABLE:a\x1b=41 \r\nTEL:1\r\n"), C{{"a\x1b" "A", {"1"}}}},
        ReaderCase{"a 2.1 card decodes its name without a parameter",
                   "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:=E5=BC=A0 \r\nEND:VCARD\r\n", C{{"张", {}}}},
        ReaderCase{"a 2.1 card decodes its name also when VERSION comes later",
                   "BEGIN:VCARD\r\nFN:Tom=41\r\nVERSION:2.1\r\nEND:VCARD\r\n", C{{"TomA", {}}}},
        ReaderCase{"only the first VERSION counts",
                   "BEGIN:VCARD\r\nVERSION:3.0\r\nVERSION:2.1\r\nFN:Tom=41\r\nEND:VCARD\r\n", C{{"Tom=41", {}}}},
        ReaderCase{"the encoding of a later FN does not count",
                   Card1("FN:Tom=41\r\nFN;ENCODING=QUOTED-PRINTABLE:x\r\n"), C{{"Tom=41", {}}}},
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
        ReaderCase{"error after a good card", Card1("FN:A\r\n") + "FN:B\r\n", std::nullopt},
        ReaderCase{"a blank inside the BEGIN value", "BEGIN:V CARD\r\nEND:VCARD\r\n", std::nullopt},
        ReaderCase{"a blank inside the END value", "BEGIN:VCARD\r\nEND:VCARD X\r\n", std::nullopt}));

// Old mail clients wrote "begin:vcard " with a blank after the value; blanks
// around the BEGIN and END values do not count.
INSTANTIATE_TEST_SUITE_P(
    BlanksAroundBeginAndEnd, VcardReader,
    testing::Values(
        ReaderCase{"a blank after the values", "begin:vcard \r\nfn:A\r\ntel:1\r\nend:vcard \r\n", C{{"A", {"1"}}}},
        ReaderCase{"blanks before the values", "BEGIN: VCARD\r\nFN:A\r\nEND:  vCard\r\n", C{{"A", {}}}},
        ReaderCase{"tabs around the values", "BEGIN:\tVCARD \t\r\nFN:A\r\nEND:\tVCARD\t\r\n", C{{"A", {}}}},
        ReaderCase{"the well-formed card before one with blanks is kept",
                   Card1("FN:A\r\nTEL:1\r\n") + "begin:vcard \r\nfn:B\r\nend:vcard \r\n",
                   C{{"A", {"1"}}, {"B", {}}}},
        ReaderCase{"a line of blanks after END folds into it", Card1("FN:A\r\n") + "  \r\n" + Card1("FN:B\r\n"),
                   C{{"A", {}}, {"B", {}}}}));

// Editors and converters on Windows begin a file with a byte order mark, and
// some save it as UTF-16.
INSTANTIATE_TEST_SUITE_P(
    ByteOrderMarks, VcardReader,
    testing::Values(
        ReaderCase{"a UTF-8 mark", "\xEF\xBB\xBF" + Card1("FN:Ann\r\nTEL:+1 555\r\n"), C{{"Ann", {"+1 555"}}}},
        ReaderCase{"UTF-16, little-endian",
                   Utf16Le(u"BEGIN:VCARD\r\nVERSION:3.0\r\nFN:张三 😀\r\nTEL:+1 555\r\nEND:VCARD\r\n"),
                   C{{"张三 😀", {"+1 555"}}}},
        ReaderCase{"UTF-16, big-endian, two cards",
                   Utf16Be(u"BEGIN:VCARD\nFN:Ann\nTEL;VALUE=uri:tel:+1\nEND:VCARD\nBEGIN:VCARD\nFN:Ñ\nEND:VCARD\n"),
                   C{{"Ann", {"tel:+1"}}, {"Ñ", {}}}}));

// Old Mac tools end lines with CR alone.
INSTANTIATE_TEST_SUITE_P(
    CrLineEnds, VcardReader,
    testing::Values(
        ReaderCase{"one card", "BEGIN:VCARD\rVERSION:3.0\rFN:Ann\rTEL:+1 555\rEND:VCARD\r", C{{"Ann", {"+1 555"}}}},
        ReaderCase{"folds, a soft line break, TEL pieces, blank lines and no last line end",
                   "BEGIN:VCARD\rVERSION:2.1\rFN;ENCODING=QUOTED-PRINTABLE:=C3=91=\r=C3=91\rTEL;CELL:1TEL;HOME:2\r"
                   "NOTE:x\r y\rTEL:3\r 4\rEND:VCARD\r\r\rBEGIN:VCARD\rFN:B\rEND:VCARD",
                   C{{"ÑÑ", {"1", "2", "34"}}, {"B", {}}}},
        ReaderCase{"UTF-16", Utf16Be(u"BEGIN:VCARD\rFN:张三\rTEL:1\rEND:VCARD\r"), C{{"张三", {"1"}}}}));

// vCard 4.0 writes numbers as "tel:" URIs. A TEL value is the text after the
// ":" that ends the parameters (a ":" inside a double-quoted parameter value
// does not), as written: the URI is not taken apart.
INSTANTIATE_TEST_SUITE_P(
    TelUris, VcardReader,
    testing::Values(
        ReaderCase{"a URI", Card1("FN:A\r\nTEL;VALUE=uri:tel:+1-555-555-5555\r\n"), C{{"A", {"tel:+1-555-555-5555"}}}},
        ReaderCase{"a URI after several parameters",
                   Card1("FN:A\r\nTEL;TYPE=work,voice;VALUE=uri:tel:+11115551212\r\n"), C{{"A", {"tel:+11115551212"}}}},
        ReaderCase{"a quoted type list before a URI with an extension",
                   Card1("FN:A\r\nTEL;VALUE=uri;TYPE=\"voice,home\":tel:+1-555-555-5555;ext=5555\r\n"),
                   C{{"A", {"tel:+1-555-555-5555;ext=5555"}}}},
        ReaderCase{"a quoted parameter value holding a colon", Card1("FN:A\r\nTEL;X-LABEL=\"a:b\";TYPE=CELL:123\r\n"),
                   C{{"A", {"123"}}}},
        ReaderCase{"every written form alike",
                   Card1("FN:A\r\ntel;value=uri:tel:+1\r\nTEL;VALUE=uri:tel:+2\r\nitem1.TEL;VALUE=uri:tel:+3\r\n"
                         "TEL:tel:+4\r\n"),
                   C{{"A", {"tel:+1", "tel:+2", "tel:+3", "tel:+4"}}}},
        ReaderCase{"each TEL; piece of one line a URI", Card1("FN:A\r\nTEL;VALUE=uri:tel:+1TEL;VALUE=uri:tel:+2\r\n"),
                   C{{"A", {"tel:+1", "tel:+2"}}}},
        ReaderCase{"a folded URI with blanks around it", Card1("FN:A\r\nTEL;VALUE=uri: tel:+1-555\r\n -5555 \r\n"),
                   C{{"A", {"tel:+1-555-5555"}}}}));

// vCard 3.0 and 4.0 escape ";" in text values, and write a line break as
// backslash-n in either case.
INSTANTIATE_TEST_SUITE_P(
    EscapedSemicolonsAndLineBreaks, VcardReader,
    testing::Values(
        ReaderCase{"semicolons in a name", Card1("FN:Mr. First \\; special \\; middle Last\r\n"),
                   C{{"Mr. First ; special ; middle Last", {}}}},
        ReaderCase{"an upper-case N is a line break", Card1("FN:a\\Nb\\nc\r\n"), C{{"a\nb\nc", {}}}},
        ReaderCase{"an escaped backslash, then an escaped semicolon", Card1("FN:a\\\\\\;b\r\n"),
                   C{{"a\\;b", {}}}},
        ReaderCase{"in a quoted-printable name", Card1("FN;ENCODING=QUOTED-PRINTABLE:=41\\;=42\r\n"),
                   C{{"A;B", {}}}},
        ReaderCase{"in a number", Card1("FN:A\r\nTEL:1\\;2\\N3\r\n"), C{{"A", {"1;2\n3"}}}}));

// vCard 2.1 writes types and the encoding as parameters without "=": each
// is a parameter of its own, and the value still follows the ":".
INSTANTIATE_TEST_SUITE_P(
    BareParameters, VcardReader,
    testing::Values(
        ReaderCase{"a lower-case TEL with a bare type", Card1("FN:A\r\ntel;fax:+30 31 998492\r\n"),
                   C{{"A", {"+30 31 998492"}}}},
        ReaderCase{"a mixed-case TEL with a bare type", Card1("FN:A\r\nTel;Cell:555\r\n"), C{{"A", {"555"}}}},
        ReaderCase{"a grouped TEL with a bare type", Card1("FN:A\r\nitem1.TEL;CELL:777\r\n"), C{{"A", {"777"}}}},
        ReaderCase{"bare and named parameters mixed", Card1("FN;X-A;LANGUAGE=de;X-B:Ann\r\ntel;type=cell;pref:1\r\n"),
                   C{{"Ann", {"1"}}}},
        ReaderCase{"an empty parameter", Card1("FN;:Ann\r\ntel;:2\r\n"), C{{"Ann", {"2"}}}},
        ReaderCase{"a bare QUOTED-PRINTABLE last declares the encoding",
                   Card1("FN;CHARSET=UTF-8;QUOTED-PRINTABLE:=E5=BC=A0\r\n"), C{{"张", {}}}},
        ReaderCase{"a bare quoted-printable in lower case, with a soft line break",
                   Card1("fn;charset=utf-8;quoted-printable:=E5=BC=\r\n=A0\r\nTEL:1\r\n"), C{{"张", {"1"}}}},
        ReaderCase{"a 2.1 card", "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=UTF-8:Doe;Ann\r\nFN;CHARSET=UTF-8:=41nn\r\n"
                                 "Tel;Work;Voice:+30 1\r\nEND:VCARD\r\n",
                   C{{"Ann", {"+30 1"}}}},
        ReaderCase{"the first FN only", Card1("FN;X:First\r\nFN:Second\r\nFN;Y:Third\r\n"), C{{"First", {}}}},
        ReaderCase{"no name from N, numbers trimmed of spaces", Card1("N;X:Doe;Ann\r\ntel;cell:  1 2 \r\n"),
                   C{{"", {"1 2"}}}},
        ReaderCase{"a number declaring the encoding is decoded", Card1("FN:A\r\ntel;quoted-printable:=31\r\n"),
                   C{{"A", {"1"}}}}));

// vCard 2.1 phones and address books write numbers quoted-printable as they
// write names, soft line breaks included. A TEL whose parameters declare the
// encoding is decoded, then trimmed of spaces; any other TEL stays as written.
INSTANTIATE_TEST_SUITE_P(
    QuotedPrintableNumbers, VcardReader,
    testing::Values(
        ReaderCase{"ENCODING=QUOTED-PRINTABLE", Card1("FN:A\r\nTEL;ENCODING=QUOTED-PRINTABLE:=31=32=33\r\n"),
                   C{{"A", {"123"}}}},
        ReaderCase{"the bare parameter among types", Card1("FN:A\r\nTEL;CELL;QUOTED-PRINTABLE;VOICE:=31=32\r\n"),
                   C{{"A", {"12"}}}},
        ReaderCase{"with CHARSET=UTF-8", Card1("FN:A\r\nTEL;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:+86 =E5=8F=B7\r\n"),
                   C{{"A", {"+86 号"}}}},
        ReaderCase{"in a group", Card1("FN:A\r\nitem1.TEL;type=CELL;ENCODING=QUOTED-PRINTABLE:=35=35\r\n"),
                   C{{"A", {"55"}}}},
        // An address book's test card: each TEL line ends in a soft line break.
        ReaderCase{"several numbers, each with a soft line break, beside a name of that shape",
                   "BEGIN:VCARD\r\nVERSION:2.1\r\nFN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=E5=BC=A0=\r\n=E4=B8=89\r\n"
                   "TEL;CELL;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=31=32=E5=\r\n=8F=B7\r\n"
                   "TEL;HOME;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=33=34=E5=\r\n=8F=B7\r\n"
                   "item1.TEL;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=35=36=E5=\r\n=8F=B7\r\n"
                   "TEL;WORK;CHARSET=UTF-8;QUOTED-PRINTABLE:=37=\r\n=38=\r\n=E5=8F=B7\r\nEND:VCARD\r\n",
                   C{{"张三", {"12号", "34号", "56号", "78号"}}}},
        ReaderCase{"a soft line break of the last of several numbers on a line",
                   Card1("FN:A\r\nTEL;CELL:1TEL;QUOTED-PRINTABLE:=32=\r\n=33\r\nTEL:4\r\n"), C{{"A", {"1", "23", "4"}}}},
        ReaderCase{"a folded number", Card1("FN:A\r\nTEL;QUOTED-PRINTABLE:=31\r\n =32\r\n"), C{{"A", {"12"}}}},
        ReaderCase{"decoded before it is trimmed", Card1("FN:A\r\nTEL;QUOTED-PRINTABLE: =20=31 =32=20 \r\n"),
                   C{{"A", {"1 2"}}}},
        ReaderCase{"escapes", Card1("FN:A\r\nTEL;QUOTED-PRINTABLE:=31\\;=32\r\n"), C{{"A", {"1;2"}}}},
        ReaderCase{"other parameters leave a number as written",
                   Card1("FN:A\r\nTEL;CHARSET=UTF-8:=31\r\nTEL:=32=\r\nTEL;X-ENC=QUOTED-PRINTABLE:=33\r\nNOTE:x\r\n"),
                   C{{"A", {"=31", "=32=", "=33"}}}},
        ReaderCase{"a 2.1 card leaves a number as written",
                   "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:=41\r\nTEL;CELL:=31\r\nEND:VCARD\r\n", C{{"A", {"=31"}}}},
        // A soft line break before a line that begins a property joins
        // nothing: its "=" vanishes, and the lines after it stay lines.
        ReaderCase{"a soft line break before END",
                   "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Ann\r\nTEL;CELL;ENCODING=QUOTED-PRINTABLE:+1 555=\r\n"
                   "END:VCARD\r\nBEGIN:VCARD\r\nVERSION:2.1\r\nFN:Bob\r\nTEL;CELL:666\r\nEND:VCARD\r\n"
                   "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Cid\r\nTEL;CELL:777\r\nEND:VCARD\r\n",
                   C{{"Ann", {"+1 555"}}, {"Bob", {"666"}}, {"Cid", {"777"}}}},
        ReaderCase{"a soft line break before the file's last END",
                   Card1("FN:Bob\r\nTEL;CELL:666\r\n") +
                       "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Ann\r\nTEL;CELL;ENCODING=QUOTED-PRINTABLE:+1 555=\r\nEND:VCARD",
                   C{{"Bob", {"666"}}, {"Ann", {"+1 555"}}}},
        ReaderCase{"a soft line break before another TEL line",
                   "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Dee\r\nTEL;CELL;ENCODING=QUOTED-PRINTABLE:=2B86=\r\n"
                   "TEL;CELL:555\r\nEND:VCARD\r\n",
                   C{{"Dee", {"+86", "555"}}}},
        ReaderCase{"soft line breaks before properties with a group, parameters or none",
                   Card1("FN:A\r\nTEL;QUOTED-PRINTABLE:=31=\r\nitem1.TEL:2\r\nTEL;QUOTED-PRINTABLE:=33=\r\nTEL:4\r\n"
                         "TEL;QUOTED-PRINTABLE:5=\r\nNOTE;X-L=\"a;b\":n\r\n"),
                   C{{"A", {"1", "2", "3", "4", "5"}}}},
        ReaderCase{"a soft line break before the next TEL piece of its line",
                   Card1("FN:A\r\nTEL;QUOTED-PRINTABLE:=31=TEL;QUOTED-PRINTABLE:=32\r\n"), C{{"A", {"1", "2"}}}},
        ReaderCase{"a soft line break still joins encoded text and plain text",
                   Card1("FN:A\r\nTEL;QUOTED-PRINTABLE:=2B=\r\n=38=36=\r\n138 0\r\nTEL:2\r\n"),
                   C{{"A", {"+86138 0", "2"}}}}));

// Files joined from several exports mix their line ends: CR LF, LF and CR
// (with any CRs before it) each end a line wherever they stand.
INSTANTIATE_TEST_SUITE_P(
    MixedLineEnds, VcardReader,
    testing::Values(
        ReaderCase{"CR-only lines, the file closed by CR LF", "BEGIN:VCARD\rFN:A\rTEL:1\rEND:VCARD\r\n",
                   C{{"A", {"1"}}}},
        ReaderCase{"a CR-only card, then an LF card",
                   "BEGIN:VCARD\rFN:A\rTEL:1\rEND:VCARD\rBEGIN:VCARD\nFN:B\nTEL:2\nEND:VCARD\n",
                   C{{"A", {"1"}}, {"B", {"2"}}}},
        ReaderCase{"an LF card, then a CR-only card",
                   "BEGIN:VCARD\nFN:A\nEND:VCARD\nBEGIN:VCARD\rFN:B\rTEL;CELL:2\rEND:VCARD", C{{"A", {}}, {"B", {"2"}}}},
        ReaderCase{"every line end in one card", "BEGIN:VCARD\r\nFN:A\nTEL;CELL:1\rTEL:2\r\r\nTEL:3\rEND:VCARD\r",
                   C{{"A", {"1", "2", "3"}}}},
        ReaderCase{"a CR inside an LF file ends its line", "BEGIN:VCARD\nFN:a\rTEL:1\r2\nEND:VCARD\n",
                   C{{"a", {"1"}}}},
        ReaderCase{"folds across the line ends", Card1("FN:Jo\r hn\n\t Doe\rTEL;CELL:1\n 2\r\n\t3\r\n"),
                   C{{"John Doe", {"123"}}}},
        ReaderCase{"soft line breaks across the line ends",
                   "BEGIN:VCARD\rFN;QUOTED-PRINTABLE:=C3=91=\n=C3=91=\r=C3=91\r\n"
                   "TEL;QUOTED-PRINTABLE:=31=\r=32\nEND:VCARD\r",
                   C{{"ÑÑÑ", {"12"}}}},
        ReaderCase{"the TEL pieces of a CR-ended line", "BEGIN:VCARD\nFN:A\nTEL;A:1TEL;B:2\rNOTE:x\nEND:VCARD\n",
                   C{{"A", {"1", "2"}}}},
        ReaderCase{"blank lines of every kind", "\r\n\r\n\n\rBEGIN:VCARD\rFN:A\n\r\nEND:VCARD\n\r", C{{"A", {}}}}));

// Writes 10,001 contacts into one text and reads them all back. No name or number here has
// anything that the round trip changes (a CR, or spaces around a number), so the contacts read
// must equal the ones written, with no mapping between them.
TEST(VcardReaderRoundTrip, TenThousandExportedContactsReadBack) {
  std::vector<Contact> contacts;
  for (int i = 0; i < 10000; ++i) {
    // The name holds a comma, a backslash, a line feed, a semicolon and a colon. Except for the
    // colon, these come back only if the writer's escapes and the reader's unescaping agree; the
    // colon must stay in the value, because only the one that ends the name and parameters
    // separates. The loop index makes each name and number differ, so a card that is lost, doubled
    // or out of place shows up in the comparison. The spaces inside the second number are kept, as
    // only those around a number are removed.
    contacts.push_back({"Name, " + std::to_string(i) + "\\x\nY;z:1", {std::to_string(i), "+86 138 0000 " + std::to_string(i)}});
  }
  // A contact with neither name nor numbers must still take up a card of its own. It comes last,
  // right after a full one, so anything carried over from the card before would show in it.
  contacts.push_back({"", {}});
  std::string bytes;
  AppendVcard(contacts, bytes);
  util::StatusOr<std::vector<Contact>> r = parseVcard(bytes);
  // The message of the status tells which line stopped the parse, and the comparison below needs a
  // value to read.
  ASSERT_TRUE(r.ok()) << r.status().ToString();
  // Also checks the count: 10,000 numbered contacts and the empty one, in the order in which they
  // were written.
  EXPECT_EQ(*r, contacts);
}

// Names that once came back changed or not at all. Line breaks come back as
// LF and phones without the spaces around them; everything else is kept.
TEST(VcardReaderRoundTrip, OddNamesAndNumbersReadBack) {
  // A contact as it goes into the writer beside the contact that must come out of the reader. Two
  // fields are needed because line breaks and the spaces around numbers do change on the way; in
  // the other rows both sides are the same.
  struct Case {
    Contact written;
    // Spelled out by hand, following the rule that ReadBack in read_back.h computes, so these rows
    // do not depend on that function.
    Contact read;
  };
  // "Tom=41" would come back as "TomA" if the card made its name quoted-printable. In
  // "a\r\nb\rc\n\nd" CR LF counts as one line break, CR as another, and the two LFs stay two. The
  // name holding END:VCARD and BEGIN:VCARD must stay one value and not close its card. The number
  // "\\n" is a backslash and an "n", which must not turn into a line break. The name with a zero
  // byte is built with its length, 8 (3 + 1 + 4), because a C string would stop at "nul".
  const Case cases[] = {
      {{"Tom=41", {"1=2"}}, {"Tom=41", {"1=2"}}},
      {{"x=", {}}, {"x=", {}}},
      {{"=E5=BC=A0", {}}, {"=E5=BC=A0", {}}},
      {{"Ann ", {" 5 "}}, {"Ann ", {"5"}}},
      {{"esc\x1b", {"7"}}, {"esc\x1b", {"7"}}},
      {{"cr\r", {"8\r"}}, {"cr\n", {"8\n"}}},
      {{"a\r\nb\rc\n\nd", {}}, {"a\nb\nc\n\nd", {}}},
      {{"\nEND:VCARD\r\nBEGIN:VCARD", {"\nTEL;X:9"}}, {"\nEND:VCARD\nBEGIN:VCARD", {"\nTEL;X:9"}}},
      {{std::string("nul\0byte", 8), {}}, {std::string("nul\0byte", 8), {}}},
      {{"back\\slash\\", {"\\n"}}, {"back\\slash\\", {"\\n"}}},
  };
  // Both lists are filled in the same order, so the contact at one index in `want` is the expected
  // reading of the one at that index in `written`.
  std::vector<Contact> written, want;
  for (const Case& c : cases) {
    written.push_back(c.written);
    want.push_back(c.read);
  }
  std::string bytes;
  // All contacts go into one text and not one text each, so a name that broke out of its card
  // would upset the cards after it as well, or fail the whole parse.
  AppendVcard(written, bytes);
  util::StatusOr<std::vector<Contact>> r = parseVcard(bytes);
  ASSERT_TRUE(r.ok()) << r.status().ToString();
  // One comparison covers all rows; their number counts too, so a name that split one card into
  // two could not pass.
  EXPECT_EQ(*r, want);
}

// Uses Reader directly, as parseVcard would hide what this shows: a card before an error is handed
// out before the error is met, and after the error no further card comes, even though a good one
// follows in the text.
TEST(VcardReaderStream, CardsComeOneAtATimeAndAnErrorStopsThem) {
  // Kept in a named variable because Reader holds a view of UTF-8 text and reads it in place; a
  // temporary string would be gone before the first Next. The NOTE line stands between two cards,
  // where only BEGIN:VCARD or a line that is no property may stand.
  const std::string text = Card1("FN:A\r\n") + "NOTE:x\r\n" + Card1("FN:B\r\n");
  Reader reader(text);
  Contact c;
  // Stops after the END line of the first card, so the NOTE line has not been looked at yet and
  // cannot fail this call.
  ASSERT_TRUE(reader.Next(&c));
  // The parentheses around the contact keep the macro from taking the comma inside the braces as
  // the end of an argument.
  EXPECT_EQ(c, (Contact{"A", {}}));
  // False means either the end of the text or an error, and only status() tells which. Next clears
  // the contact only after it has read a BEGIN line, so `c` still holds A here: a caller has to go
  // by the returned bool and not by what the contact contains.
  EXPECT_FALSE(reader.Next(&c));
  // Compares the kind and the whole message. Only the property name is quoted, in upper case; its
  // value, "x", is not.
  EXPECT_EQ(reader.status(), util::Status::InvalidArgument("vcard: expected BEGIN:VCARD, got NOTE"));
  // The reader has already moved past the NOTE line, so the next line is the BEGIN of card B. Next
  // has to look at the status first, or this call would return B and the error would go unnoticed
  // by a caller that reads on.
  EXPECT_FALSE(reader.Next(&c));
}

// An error quotes the text that caused it, and the text is the client's: it
// comes as a short excerpt with control bytes escaped, never whole.
TEST(VcardReaderErrors, QuoteAnExcerptOfTheText) {
  // 5 << 20 is 5,242,880 bytes, the number that the first message gives after its cut mark.
  const std::string x(5 << 20, 'X');
  // A text that fails and the exact message it must give. Escapes in the expected messages are
  // written in raw strings: there \x1b stands for four printable characters, not for the control
  // byte in the input.
  struct Case {
    const char* what;
    std::string in;
    // A long quote is its first 100 bytes and then the full length of the quoted piece, so the
    // BEGIN row says 300, without "BEGIN:". A name is quoted only up to its ":", which is why
    // nothing after "]2" appears in the row with terminal escapes. In the END row the written
    // backslash-n is first unescaped to a line feed and then escaped again for the message. Valid
    // Chinese text stays readable, and only the invalid byte becomes \xff.
    std::string message;
  } cases[] = {
      {"5 MB property name outside a card", x + ":y\r\n",
       "vcard: expected BEGIN:VCARD, got " + std::string(100, 'X') + "...[cut, 5242880 bytes]"},
      {"terminal escapes in a name outside a card", "note\x1b[2J\x1b]2:pwned\x07\r\n",
       R"(vcard: expected BEGIN:VCARD, got NOTE\x1b[2J\x1b]2)"},
      {"long BEGIN value", "BEGIN:" + std::string(300, 'v') + "\r\n",
       "vcard: invalid BEGIN value: " + std::string(100, 'v') + "...[cut, 300 bytes]"},
      {"END value with a line break", "BEGIN:VCARD\r\nEND:VCARD\\nBEGIN:VCARD\r\n",
       R"(vcard: invalid END value: VCARD\nBEGIN:VCARD)"},
      {"END value with invalid UTF-8 and Chinese", "BEGIN:VCARD\r\nEND:名片\xff\r\n",
       R"(vcard: invalid END value: 名片\xff)"},
      {"short names stay as they are", "NOTE:x\r\n", "vcard: expected BEGIN:VCARD, got NOTE"},
  };
  for (const Case& c : cases) {
    util::StatusOr<std::vector<Contact>> r = parseVcard(c.in);
    // An ASSERT leaves the whole test, so the rows after a text that parses by mistake are not
    // tried; the label tells which row it was.
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_TRUE(r.status().IsInvalidArgument()) << c.what;
    const std::string& got = r.status().message();
    // Compared inside EXPECT_TRUE and not with EXPECT_EQ, which would print both strings in full:
    // if the message ever quoted the 5 MB name whole, the test log would hold it too. The first
    // 300 bytes and the size are enough to see what went wrong.
    EXPECT_TRUE(got == c.message) << c.what << ": " << got.substr(0, 300) << " (" << got.size() << " bytes)";
  }
}

// Invalid UTF-16 fails the parse and says where, quoting none of it.
TEST(VcardReaderErrors, InvalidUtf16) {
  // A UTF-16 text that cannot be converted, and its message. The status is already set while
  // Reader is being constructed, so the first Next returns false before any line is read; that is
  // why these inputs need not look like cards.
  struct Case {
    const char* what;
    std::string in;
    // The offset counts bytes from the start of the input, with the two bytes of the mark, and
    // points at the character that is wrong. In the first row the mark takes bytes 0 and 1, "A"
    // takes 2 and 3, and the surrogate starts at 4. The literal there is in two parts because "B"
    // is a hex digit and would otherwise belong to the escape. In the last row the mark, "A" and
    // "B" fill bytes 0 to 5, so the single byte left over is at 6.
    std::string message;
  } cases[] = {
      {"a lone high surrogate", Utf16Le(u"A\xD83D" u"B"), "vcard: invalid UTF-16 at byte 4: a lone surrogate"},
      {"a lone low surrogate", Utf16Be(u"\xDE00"), "vcard: invalid UTF-16 at byte 2: a lone surrogate"},
      {"a high surrogate at the end", Utf16Le(u"AB\xD83D"),
       "vcard: invalid UTF-16 at byte 6: the text ends inside a character"},
      {"an odd number of bytes", Utf16Be(u"AB") + "C",
       "vcard: invalid UTF-16 at byte 6: the text ends inside a character"},
  };
  for (const Case& c : cases) {
    util::StatusOr<std::vector<Contact>> r = parseVcard(c.in);
    ASSERT_FALSE(r.ok()) << c.what;
    // Compares kind and message together. These messages quote nothing from the input and stay
    // short, so a mismatch can be printed whole.
    EXPECT_EQ(r.status(), util::Status::InvalidArgument(c.message)) << c.what << ": " << r.status().ToString();
  }
}

}  // namespace
}  // namespace vcard
