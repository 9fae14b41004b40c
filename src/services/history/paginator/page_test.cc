/*
 * Checks the page arithmetic and both ways of writing the answer. ComputePage supplies the figures
 * for the JSON tests, which first fix the key order and the optional error fields of the document
 * form. The text form is then compared with the dump of that document, so the document tests are
 * the base on which the byte comparison rests.
 */
#include "services/history/paginator/page.h"

#include <limits>

#include <gtest/gtest.h>

#include "models/json_codec.h"
#include "models/sync_history.h"

namespace paginator {
namespace {

TEST(ComputePageTest, Figures) {
  // In the last case 25 / INT64_MAX is 0 with remainder 25, which gives one page and max_page 0.
  struct Case {
    int64_t page, size, total, visible;
    int64_t want_size, want_total_pages, want_max_page;
    bool want_first, want_last;
  } cases[] = {
      {0, 10, 25, 10, 10, 3, 2, true, false},
      {1, 10, 25, 10, 10, 3, 2, false, false},
      {2, 10, 25, 5, 10, 3, 2, false, true},
      {7, 10, 25, 0, 10, 3, 2, false, true},   // beyond the end
      {0, 10, 0, 0, 10, 0, 0, true, true},     // no records
      {0, 10, 20, 10, 10, 2, 1, true, false},  // exact multiple
      {0, 10, 1, 1, 10, 1, 0, true, true},
      {0, 0, 25, 10, 10, 3, 2, true, false},   // size 0 falls back to 10
      {0, -4, 25, 10, 10, 3, 2, true, false},
      {0, std::numeric_limits<int64_t>::max(), 25, 25,
       std::numeric_limits<int64_t>::max(), 1, 0, true, true},
  };
  for (const auto& c : cases) {
    Page p = ComputePage(c.page, c.size, c.total, c.visible);
    SCOPED_TRACE(::testing::Message() << "page=" << c.page << " size=" << c.size
                                      << " total=" << c.total);
    EXPECT_EQ(p.page, c.page);
    EXPECT_EQ(p.size, c.want_size);
    EXPECT_EQ(p.total, c.total);
    EXPECT_EQ(p.total_pages, c.want_total_pages);
    EXPECT_EQ(p.max_page, c.want_max_page);
    EXPECT_EQ(p.first, c.want_first);
    EXPECT_EQ(p.last, c.want_last);
    EXPECT_EQ(p.visible, c.visible);
    EXPECT_FALSE(p.error);
  }
}

TEST(PageJsonTest, KeysInOrderAndErrorsOnlyWhenSet) {
  Page p = ComputePage(2, 10, 25, 2);
  nlohmann::json items = nlohmann::json::array({{{"id", 5}}, {{"id", 4}}});
  EXPECT_EQ(PageJson(p, items).dump(),
            R"({"items":[{"id":5},{"id":4}],"page":2,"size":10,"max_page":2,)"
            R"("total_pages":3,"total":25,"last":true,"first":false,"visible":2})");

  p.error = true;
  p.error_message = "bad filter";
  // p still carries visible 2 from ComputePage; the empty array passed here is what makes the
  // answer 0.
  auto with_error = PageJson(p, nlohmann::json::array());
  EXPECT_EQ(with_error["error"], true);
  EXPECT_EQ(with_error["error_message"], "bad filter");
  EXPECT_EQ(with_error["visible"], 0);
}

TEST(PageJsonTest, MissingItemsAnswerAnEmptyArray) {
  auto out = PageJson(ComputePage(0, 10, 0, 0), nullptr);
  EXPECT_EQ(out["items"], nlohmann::ordered_json::array());
  EXPECT_EQ(out["total_pages"], 0);
  EXPECT_EQ(out["max_page"], 0);
  EXPECT_EQ(out["first"], true);
  EXPECT_EQ(out["last"], true);
}


// The list answer written directly is the document form's dump, byte for
// byte: figures, the omitted error fields, and items with texts that need
// escapes or replacement.
TEST(PageJsonTextTest, SameBytesAsTheDocument) {
  models::SyncHistory plain;
  plain.ID = 7;
  plain.UserId = "u1";
  plain.DeviceId = "p1";
  plain.DeviceModel = "Pixel";
  plain.Count = 3000;
  // This time has a fraction of a second and UpdatedAt has none, so both forms of the time text
  // are compared.
  plain.CreatedAt = models::Time::FromUnixNanos(1765000000123456789);
  plain.UpdatedAt = models::Time::FromUnixNanos(1765000000000000000);
  models::SyncHistory odd = plain;
  odd.ID = 6;
  // The quote, the backslash and the control characters below 0x20 must be escaped in JSON; 0x7f
  // need not be.
  odd.UserId = "q\"uote\\ \n\x01 \x7f";
  // 0xff never occurs in UTF-8 and 0xc3 lacks its second byte, while the last three bytes are one
  // valid character that must survive.
  odd.DeviceId = "bad \xff\xc3 utf8 \xe4\xb8\xad";
  odd.DeviceModel.clear();
  odd.CreatedAt = models::Time();

  // The fourth case claims 9 visible records but holds one, so both writers must count the items
  // and ignore the figure in the page.
  struct Case {
    const char* name;
    Page page;
    std::vector<models::SyncHistory> items;
  } cases[] = {
      {"empty", ComputePage(0, 10, 0, 0), {}},
      {"one", ComputePage(0, 10, 1, 1), {plain}},
      {"escapes", ComputePage(3, 2, 9, 2), {plain, odd}},
      {"visible from the items", ComputePage(1, 10, 25, 9), {odd}},
      {"error", [] {
         Page p = ComputePage(0, 10, 5, 0);
         p.error = true;
         p.error_message = "bad \"filter\"";
         return p;
       }(), {}},
      {"message without the flag", [] {
         Page p = ComputePage(0, 10, 5, 0);
         // The two error fields are left out independently: with error false, the message is still
         // written.
         p.error_message = "x";
         return p;
       }(), {plain}},
  };
  for (const auto& c : cases) {
    // The replace handler is needed because the default one throws on the invalid bytes in odd.
    const std::string want = PageJson(c.page, models::ToJsonArray(c.items))
                                 .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    EXPECT_EQ(PageJsonText(c.page, c.items), want) << c.name;
  }
}

}  // namespace
}  // namespace paginator
