/*
 * Holds the direct JSON writer to the document serializer: the same value goes through both paths
 * and the bytes must be equal. Whole records come first, with a synthetic one covering the value
 * kinds and then stored ones, followed by an exhaustive sweep of short byte strings through
 * AppendJsonString. The last test checks that WriteJsonString keeps to the room JsonStringBound
 * promises. Because expectations come from the serializer, a change to ToJson alone makes these
 * tests fail as well.
 */
#include "models/json_text.h"

#include <cstdlib>
#include <limits>

#include <gtest/gtest.h>

#include "models/contact_info.h"
#include "models/page_parameter.h"
#include "models/sync_history.h"
#include "models/sync_status.h"

namespace models {
namespace {

// How answers were written before: the document, serialised.
template <class T>
std::string ViaDocument(const T& v) {
  // Indent -1 gives the compact form. The replace handler matters for the broken texts below: with
  // the default strict one, dump throws on invalid UTF-8.
  return v.dump(-1, ' ', /*ensure_ascii=*/false, OrderedJson::error_handler_t::replace);
}

// Every kind of field value the writer knows, omitted and skipped ones too.
struct Kinds {
  static constexpr const char* kTypeName = "Kinds";
  uint64_t U = 0;
  int64_t I = 0;
  unsigned Small = 0;
  bool B = false;
  std::string S;
  Time T;
  NullTime NT;
  NullBool NB;
  StringArray A;
  SyncStatusType E;
  std::vector<uint64_t> Ids;
  std::optional<bool> Opt;
  // Without omitempty a default-constructed value is still written, as null.
  nlohmann::json Free;
  OrderedJson Items;
  std::string Hidden;
  std::string Maybe;
  uint64_t MaybeN = 0;
  template <class V>
  static void Describe(V& v) {
    v.Field(&Kinds::U, "U", kNotStored, R"(json:"u")");
    v.Field(&Kinds::I, "I", kNotStored, R"(json:"i")");
    v.Field(&Kinds::Small, "Small", kNotStored, R"(json:"small")");
    v.Field(&Kinds::B, "B", kNotStored, R"(json:"b")");
    // The quote inside the key makes JsonKeyTextsOf escape a key, not just values.
    v.Field(&Kinds::S, "S", kNotStored, R"(json:"s\"q")");
    v.Field(&Kinds::T, "T", kNotStored, R"(json:"t")");
    v.Field(&Kinds::NT, "NT", kNotStored, R"(json:"nt")");
    v.Field(&Kinds::NB, "NB", kNotStored, R"(json:"nb")");
    v.Field(&Kinds::A, "A", kNotStored, R"(json:"a")");
    v.Field(&Kinds::E, "E", kNotStored, R"(json:"e")");
    v.Field(&Kinds::Ids, "Ids", kNotStored, R"(json:"ids")");
    v.Field(&Kinds::Opt, "Opt", kNotStored, R"(json:"opt")");
    v.Field(&Kinds::Free, "Free", kNotStored, R"(json:"free")");
    v.Field(&Kinds::Items, "Items", kNotStored, R"(json:"items")");
    // A skipped field still takes a slot in the key list. It stands before the last two fields so
    // that a lost slot would shift their keys.
    v.Field(&Kinds::Hidden, "Hidden", kNotStored, R"(json:"-")");
    v.Field(&Kinds::Maybe, "Maybe", kNotStored, R"(json:"maybe,omitempty")");
    v.Field(&Kinds::MaybeN, "MaybeN", kNotStored, R"(json:"maybeN,omitempty")");
  }
};

// Texts that exercise each escape and each way UTF-8 goes wrong.
const std::vector<std::string>& TrickyTexts() {
  // The NUL text needs its explicit length, or it would end at the NUL. The literal before "a" is
  // split because the hex escape would otherwise swallow the letter. Cuts differ in how many bytes
  // one U+FFFD covers: e4 b8 "a" gives one and then the letter, while e0 80 80 gives three, since
  // 80 is below the a0 that e0 requires.
  static const std::vector<std::string> texts = {
      "", "plain", "张三 Ünïcode 😀", "quote \" back \\ slash /", "\b\f\n\r\t", std::string("nul\0in", 6),
      "\x01\x1f\x7f", "\xff", "\x80", "\xc0\xaf", "\xc3", "\xe4\xb8", "\xe4\xb8" "a", "\xe0\x80\x80",
      "\xed\xa0\x80", "\xf0\x8f\xbf\xbf", "\xf4\x90\x80\x80", "\xf5\x80", "ok\xf0\x9f\x98", "\xf0\x9f\x98\x80\xff",
      "a\xc3\x28z", "\xe2\x82\xac\xe2\x82",
  };
  return texts;
}

TEST(JsonText, RecordsMatchTheDocumentForm) {
  setenv("TZ", "Europe/Amsterdam", 1);  // an offset with seconds in 1900
  tzset();
  // The first record keeps every default, so zero values and omitted fields are compared too.
  std::vector<Kinds> cases(3);
  cases[1].U = std::numeric_limits<uint64_t>::max();
  cases[1].I = std::numeric_limits<int64_t>::min();
  cases[1].Small = 4000000000u;
  cases[1].B = true;
  // Five nanoseconds after the start of 1900 in UTC, which also covers times before 1970 and a
  // fraction with leading zeros.
  cases[1].T = Time::FromUnixNanos(-2208988800LL * 1000000000 + 5);
  cases[1].NT = NullTime{Time::FromUnixNanos(1765799990123000000), true};
  cases[1].NB = NullBool::Of(true);
  cases[1].A = StringArray{{"", "\"x\"", "\xff"}, false};
  cases[1].E = kSyncStatusSyncing;
  cases[1].Ids = {0, 1, std::numeric_limits<uint64_t>::max()};
  cases[1].Opt = false;
  cases[1].Free = nlohmann::json::parse(R"({"z":1,"a":[true,null,"\u0001"],"m":{"k":-2.5}})");
  // The lone 80 byte inside a free-form value checks that AppendDump replaces bad UTF-8 as well.
  cases[1].Items = OrderedJson::array({ToJson(cases[0]), OrderedJson::object(), "\x80"});
  cases[1].Hidden = "never written";
  cases[1].Maybe = "kept";
  cases[1].MaybeN = 7;
  cases[2].I = -1;
  cases[2].A = StringArray::Null();
  cases[2].NB = NullBool::Of(false);
  cases[2].Opt = true;
  for (size_t i = 0; i < TrickyTexts().size(); ++i) {
    // Taken by copy from the first three records, so the push_back below may reallocate the vector
    // freely. The empty text also makes Maybe drop out.
    Kinds k = cases[i % 3];
    k.S = k.Maybe = TrickyTexts()[i];
    k.A.items.push_back(TrickyTexts()[i]);
    k.E.value = TrickyTexts()[i];
    cases.push_back(k);
  }
  for (const Kinds& k : cases) EXPECT_EQ(ToJsonText(k), ViaDocument(ToJson(k))) << ViaDocument(ToJson(k));
  // The array form goes through TimeJsonWriter. Neighbouring records here both share and change T,
  // so its kept text is reused as well as replaced.
  EXPECT_EQ(ToJsonArrayText(cases), ViaDocument(ToJsonArray(cases)));
  EXPECT_EQ(ToJsonArrayText(std::vector<Kinds>{}), "[]");
  // Later tests in this process should not inherit the zone.
  unsetenv("TZ");
  tzset();
}

TEST(JsonText, StoredRecordsMatchTheDocumentForm) {
  ContactInfo c;
  c.ID = 12;
  c.CreatedAt = Time::FromUnixNanos(1765799990123456789);
  c.UpdatedAt = c.CreatedAt;
  // Set although no key for it is expected: a null time is never empty, so only skipping keeps it
  // out.
  c.DeletedAt = NullTime{c.CreatedAt, true};
  c.UserId = "u\x01";
  c.DeviceId = "d";
  c.DeviceModel = "phone \"p1\"";
  c.SyncHistoryId = 3;
  c.NativeId = "\xe4\xb8";
  c.Name = "张三\n";
  c.Phones = StringArray{{"+86 138", "a\\b"}, false};
  std::vector<ContactInfo> contacts = {c, ContactInfo{}};
  EXPECT_EQ(ToJsonArrayText(contacts), ViaDocument(ToJsonArray(contacts)));
  SyncStatus s;
  s.Enable = NullBool::Of(true);
  s.Duration = -5;
  s.StatusType = kSyncStatusIdle;
  EXPECT_EQ(ToJsonText(s), ViaDocument(ToJson(s)));
  SyncHistory h;
  h.Count = 3000;
  EXPECT_EQ(ToJsonText(h), ViaDocument(ToJson(h)));
  PageParameter p;
  // Plain nlohmann::json sorts its keys, so both paths must write "a" before "b" despite the input
  // order.
  p.Filters = nlohmann::json::parse(R"({"b":[1,2],"a":"x"})");
  EXPECT_EQ(ToJsonText(p), ViaDocument(ToJson(p)));
}

// Every string of one or two bytes, and of three and four bytes over an
// alphabet of the bytes where UTF-8 checks change their answer, escapes and
// replaces exactly as the serializer does.
TEST(JsonText, StringsMatchTheSerializerByteForByte) {
  // Returns false on a mismatch so the loops stop at the first one instead of flooding the log.
  // The input is reported as decimal byte values, since it may not be printable.
  auto check = [](const std::string& s) {
    std::string direct;
    AppendJsonString(&direct, s);
    const std::string want = ViaDocument(OrderedJson(s));
    if (direct != want) {
      std::string hex;
      for (unsigned char c : s) hex += " " + std::to_string(c);
      ADD_FAILURE() << "bytes" << hex << ": " << direct << " != " << want;
      return false;
    }
    return true;
  };
  for (int a = 0; a < 256; ++a) {
    if (!check(std::string(1, static_cast<char>(a)))) return;
    for (int b = 0; b < 256; ++b) {
      if (!check(std::string{static_cast<char>(a), static_cast<char>(b)})) return;
    }
  }
  // Neighbours such as 8f/90 and 9f/a0 straddle the second-byte limits for f0, f4, e0 and ed. With
  // 23 bytes, four levels make 279841 strings, where all four-byte strings would be over four
  // billion.
  const unsigned char alphabet[] = {0x00, 0x1f, '"', '\\', 'a', 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf,
                                    0xc0, 0xc2, 0xdf, 0xe0, 0xe1, 0xed, 0xef, 0xf0, 0xf4, 0xf5, 0xff};
  for (unsigned char a : alphabet) {
    for (unsigned char b : alphabet) {
      for (unsigned char c : alphabet) {
        const std::string three{static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)};
        if (!check(three)) return;
        for (unsigned char d : alphabet) {
          if (!check(three + static_cast<char>(d))) return;
        }
      }
    }
  }
}

// WriteJsonString writes into room made ahead for JsonStringBound bytes:
// the texts that grow most (every byte escaped, every byte replaced, cut
// sequences) stay within it, and give AppendJsonString's bytes.
TEST(JsonText, WrittenStringsStayWithinTheirBound) {
  std::string controls, bad_leads, cut;
  // Of these 32 bytes, 27 grow to six and five have two-byte escapes: 174 bytes with the quotes,
  // against a bound of 194.
  for (int c = 0; c < 0x20; ++c) controls.push_back(static_cast<char>(c));
  for (int c = 0x80; c < 0x100; ++c) bad_leads.push_back(static_cast<char>(c));
  // Each two-byte cut sequence becomes one three-byte U+FFFD, so 40 bytes give 62 with the quotes.
  for (int i = 0; i < 20; ++i) cut += "\xe4\xb8";
  const std::string cases[] = {"", "plain", controls, bad_leads, cut, "\"\\\"\\", "\xf0\x9f\x98", "张三 \x7f"};
  // Occurs in no case text and no escape, so a stray write past the bound cannot pass for the
  // guard.
  constexpr char kGuard = '#';
  for (const std::string& text : cases) {
    SCOPED_TRACE(testing::PrintToString(text));
    const size_t bound = JsonStringBound(text.size());
    // WriteJsonString is given no size and cannot stop itself; the extra 64 bytes catch an overrun
    // inside memory the test owns.
    std::string room(bound + 64, kGuard);
    char* end = WriteJsonString(room.data(), text);
    std::string appended;
    AppendJsonString(&appended, text);
    EXPECT_EQ(std::string(room.data(), static_cast<size_t>(end - room.data())), appended);
    EXPECT_LE(static_cast<size_t>(end - room.data()), bound);
    EXPECT_EQ(room.substr(bound), std::string(64, kGuard));
  }
}

}  // namespace
}  // namespace models
