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

std::ostream& operator<<(std::ostream& os, const ValueCase& c) { return os << testing::PrintToString(c.name); }

class VcardWriterEscaping : public testing::TestWithParam<ValueCase> {};

TEST_P(VcardWriterEscaping, EscapesOnlyBackslashLineFeedAndComma) {
  const std::string out = Export({{GetParam().name, {}}});
  EXPECT_EQ(out, "BEGIN:VCARD\r\nVERSION:3.0\r\n" + GetParam().written_fn_line + "END:VCARD\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VcardWriterEscaping,
    testing::Values(ValueCase{"Doe, John", "FN:Doe\\, John\r\n"},
                    ValueCase{"line1\nline2", "FN:line1\\nline2\r\n"},
                    ValueCase{"a\\b", "FN:a\\\\b\r\n"},
                    ValueCase{"a;b:c\rd", "FN:a;b:c\rd\r\n"},
                    ValueCase{"", "FN:\r\n"},
                    ValueCase{"张三", "FN:张三\r\n"},
                    // Long values are not folded.
                    ValueCase{std::string(200, 'x'), "FN:" + std::string(200, 'x') + "\r\n"}));

TEST(VcardWriter, PhonesAreEscapedAndKeepTheirOrder) {
  EXPECT_EQ(Export({{"N", {"9,1", "8", "7"}}}),
            "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:N\r\nTEL:9\\,1\r\nTEL:8\r\nTEL:7\r\nEND:VCARD\r\n");
}

TEST(VcardWriter, EmptyListWritesNothing) {
  EXPECT_EQ(Export({}), "");
}

TEST(VcardWriter, AppendsToExistingBuffer) {
  std::string out = "head";
  AppendVcard({{"A", {}}}, out);
  EXPECT_EQ(out, "headBEGIN:VCARD\r\nVERSION:3.0\r\nFN:A\r\nEND:VCARD\r\n");
}

TEST(VcardWriter, CardWriterSortsByNameAndDropsGroupsAndParameters) {
  Card card;
  Property tel;
  tel.group = "item1";
  tel.params["TYPE"] = {"CELL"};
  tel.value = "5";
  card.Add("tel", tel);
  card.Add("VERSION", std::string("2.1"));  // always written as 3.0
  card.Add("NOTE", std::string("n"));
  card.Add("FN", std::string("F"));
  std::string out;
  WriteCards({card, card}, out);
  const std::string one = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:F\r\nNOTE:n\r\nTEL:5\r\nEND:VCARD\r\n";
  EXPECT_EQ(out, one + one);
}

TEST(VcardWriter, CardsOfContactsWriteTheSameBytesAsTheOneCall) {
  const std::vector<Contact> contacts = {{"A", {"1"}}, {"", {}}, {"C", {"3", "4"}}};
  std::string via_cards;
  WriteCards(contactInfos2vcard(contacts), via_cards);
  EXPECT_EQ(via_cards, Export(contacts));
}

}  // namespace
}  // namespace vcard
