/*
 * Checks the document form of records in both directions: ToJson's keys, order and zero values,
 * and the bodies DecodeJsonBody accepts or refuses. Encoding tests compare dumped text or single
 * keys. Each decoding case starts from a new record, so a default that survives shows the body
 * left that field alone.
 */
#include "models/json_codec.h"

#include <gtest/gtest.h>

#include "models/contact_info.h"
#include "models/sync_status.h"

namespace models {
namespace {

// A request-like record with the optional kinds the API uses.
struct Req {
  static constexpr const char* kTypeName = "Req";
  // Optional, so that omitempty drops only an absent switch; with a plain bool an explicit false
  // would vanish too.
  std::optional<bool> Enable;
  uint64_t Days = 0;
  std::string Path;
  template <class V>
  static void Describe(V& v) {
    v.Field(&Req::Enable, "Enable", kNotStored, R"(json:"enable,omitempty")");
    v.Field(&Req::Days, "Days", kNotStored, R"(json:"days,omitempty")");
    v.Field(&Req::Path, "Path", kNotStored, R"(json:"path,omitempty")");
  }
};

TEST(JsonCodec, StoredRecordKeysInOrder) {
  // Times are written in the local zone, so it is fixed here for the expected text to end in Z.
  setenv("TZ", "UTC", 1);
  tzset();
  ContactInfo c;
  c.ID = 7;
  c.CreatedAt = Time::FromUnixNanos(1765799990000000000);
  c.UpdatedAt = c.CreatedAt;
  c.UserId = "u";
  c.DeviceId = "d";
  c.SyncHistoryId = 3;
  c.Name = "张三";
  c.Phones = StringArray::Null();
  EXPECT_EQ(ToJson(c).dump(),
            R"({"id":7,"createdAt":"2025-12-15T11:59:50Z","updatedAt":"2025-12-15T11:59:50Z",)"
            R"("userId":"u","deviceId":"d","deviceModel":"","syncHistoryId":3,"nativeId":"",)"
            R"("name":"张三","phones":[]})");
}

TEST(JsonCodec, NullBoolAbsentIsFalse) {
  SyncStatus s;
  EXPECT_EQ(ToJson(s)["enable"], false);
  s.Enable = NullBool::Of(true);
  EXPECT_EQ(ToJson(s)["enable"], true);
  EXPECT_EQ(ToJson(s)["status"], "");
}

TEST(JsonCodec, OmitemptyLeavesOutZeroValues) {
  Req r;
  EXPECT_EQ(ToJson(r).dump(), "{}");
  r.Enable = false;
  r.Days = 2;
  EXPECT_EQ(ToJson(r).dump(), R"({"enable":false,"days":2})");
}

TEST(JsonCodec, DecodesRequests) {
  // The failures stop at different depths: an empty body and "{" in DecodeJsonBody, [1] in
  // FromJson as a non-object, the rest in FromJsonValue. ENABLE matches through FindKey's
  // case-blind fallback.
  struct Case {
    const char* body;
    bool ok;
    std::optional<bool> enable;
    uint64_t days;
  } cases[] = {
      {R"({"enable":true,"days":3})", true, true, 3},
      {R"({})", true, std::nullopt, 0},
      {R"({"enable":null})", true, std::nullopt, 0},
      {R"({"ENABLE":false})", true, false, 0},
      {R"({"other":1})", true, std::nullopt, 0},
      {"null", true, std::nullopt, 0},
      {R"({"days":-1})", false, std::nullopt, 0},
      {R"({"days":1.5})", false, std::nullopt, 0},
      {R"({"days":"3"})", false, std::nullopt, 0},
      {R"({"enable":1})", false, std::nullopt, 0},
      {"", false, std::nullopt, 0},
      {"{", false, std::nullopt, 0},
      {"[1]", false, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    Req r;
    util::Status s = DecodeJsonBody(c.body, &r);
    EXPECT_EQ(s.ok(), c.ok) << c.body << " " << s.ToString();
    if (!c.ok) {
      EXPECT_TRUE(s.IsInvalidArgument()) << c.body;
    }
    // A failed decode may already have filled earlier fields, so values are compared only on
    // success.
    if (c.ok) {
      EXPECT_EQ(r.Enable, c.enable) << c.body;
      EXPECT_EQ(r.Days, c.days) << c.body;
    }
  }
}

}  // namespace
}  // namespace models
