/*
 * Checks both directions of the mapping between contacts and cards, on cards built in memory
 * rather than read from vCard text.
 */
#include "services/exportimport/vcard/convert.h"

#include <gtest/gtest.h>

namespace vcard {
namespace {

TEST(VcardConvert, ContactBecomesVersionFnAndTels) {
  std::vector<Card> cards = contactInfos2vcard({{"B", {"2", "3"}}, {"", {}}});
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(cards[0].FirstValue("VERSION"), "3.0");
  EXPECT_EQ(cards[0].FirstValue("FN"), "B");
  EXPECT_EQ(cards[0].Values("TEL"), (std::vector<std::string>{"2", "3"}));
  // This counts distinct names, not properties: VERSION, FN and TEL make three, though TEL holds
  // two values.
  EXPECT_EQ(cards[0].properties().size(), 3u);
  // An empty name still gets its FN; no phones means no TEL.
  ASSERT_NE(cards[1].First("FN"), nullptr);
  EXPECT_EQ(cards[1].First("TEL"), nullptr);
}

TEST(VcardConvert, CardToContactTakesFirstFnAndTrimsSpacesOfPhones) {
  Card card;
  card.Add("FN", std::string("first"));
  card.Add("FN", std::string("second"));
  card.Add("TEL", std::string("  12 34 "));
  card.Add("TEL", std::string("\t5"));  // only spaces are trimmed
  // Trims to an empty phone that stays in the list, hence the "" expected last.
  card.Add("TEL", std::string("   "));
  EXPECT_EQ(vcard2contact(card), (Contact{"first", {"12 34", "\t5", ""}}));
}

TEST(VcardConvert, CardWithoutFnHasEmptyName) {
  EXPECT_EQ(vcard2contact(Card()), (Contact{"", {}}));
}

}  // namespace
}  // namespace vcard
