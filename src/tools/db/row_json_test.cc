/*
 * Stores small sets of contact rows and answers the same query twice, once through records and
 * once straight from the columns, then compares status, message and bytes. No expected JSON is
 * spelled out: the record path is the reference, so a change that alters both paths alike passes
 * here. The whole table of cases runs again in each time zone.
 */
#include "tools/db/row_json.h"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "models/contact_info.h"
#include "tools/db/test_database.h"

namespace db {
namespace {

using RowJson = MigratedDatabase;

// One stored contact row, column by column.
struct StoredRow {
  // In the order of the INSERT's column list below; the cases fill it by position.
  Value created_at, updated_at, deleted_at, user_id, device_id, sync_history_id, native_id, name, phones;
};

const Value kNull = nullptr;
// The three differ in form as well as instant: a half second at +08:00, an offset that itself has
// seconds (midnight UTC), and nine fraction digits at -05:00, which in UTC is already July 1.
const Value kT1 = std::string("2026-01-01 08:00:00.5+08:00");
const Value kT2 = std::string("1900-01-01 00:19:32+00:19:32");
const Value kT3 = std::string("2026-06-30 23:59:59.123456789-05:00");

// By default both times are the same text, so the second one read can come from the writer's
// memory.
StoredRow Row(Value name, Value phones, Value created = kT1, Value updated = kT1) {
  return StoredRow{created, updated, kNull, std::string("u"), std::string("p"), int64_t{7}, std::string("n"), name, phones};
}

// The answer written straight from the rows is, byte for byte, the answer
// written from the records read from them; a row that does not read fails
// both with the same error. In several zones, as the times are written in
// the local one.
TEST_F(RowJson, RowsWriteTheJsonOfTheirRecords) {
  struct Case {
    const char* name;
    std::vector<StoredRow> rows;
  };
  // Holds a byte that is never valid UTF-8, a two-byte lead without its continuation, a quote, a
  // backslash, control characters, valid Chinese text and a three-byte character cut off at the
  // end.
  const std::string bad_utf8 = "a\xff\xc3(\"\\\x01\x7f 张三\xe4\xb8";
  // The good cases aim at the remembered time and at conversions: a sync_history_id stored as -1
  // must come out as 18446744073709551615. In the failing ones, an empty time text in the row
  // after a NULL must still be refused, though both have an empty text view.
  std::vector<Case> cases = {
      {"no rows", {}},
      {"one backup: shared times", {Row(std::string("A"), std::string("{\"1\"}")),
                                    Row(std::string(bad_utf8), std::string("{\"a\",\"b\\\"c\",\"\\\\\"}")),
                                    Row(std::string("C"), std::string("{}"))}},
      {"times change and come back", {Row(std::string("A"), kNull, kT1, kT2), Row(std::string("B"), kNull, kT2, kT1),
                                      Row(std::string("C"), kNull, kT3, kT3), Row(std::string("D"), kNull, kT1, kT1)}},
      {"NULL times are the zero time", {Row(std::string("A"), kNull, kNull, kT1), Row(std::string("B"), kNull, kT1, kNull),
                                        Row(std::string("C"), kNull, kNull, kNull)}},
      {"lists", {Row(kNull, std::string("{a,b c}")), Row(kNull, std::string("{\"\",\",\",\"}\"}")),
                 Row(kNull, std::string("{\"x\\y\"}"))}},
      {"plain columns as stored", {StoredRow{kT1, kT1, kNull, kNull, int64_t{42}, int64_t{-1}, std::string("a\0b", 3),
                                             int64_t{5}, kNull},
                                   StoredRow{kT1, kT1, kNull, std::string(""), std::string(""), std::string("17"),
                                             std::string(""), std::string(""), std::string("{}")}}},
      {"a deleted time is read", {StoredRow{kT1, kT1, kT2, kNull, kNull, kNull, kNull, kNull, kNull}}},
      // Rows that do not read.
      {"empty time text", {Row(std::string("A"), kNull, std::string(""), kT1)}},
      {"empty time text after NULL", {Row(std::string("A"), kNull, kT1, kNull), Row(std::string("B"), kNull, std::string(""), kT1)}},
      {"time out of range", {Row(std::string("A"), kNull, kT1, std::string("2262-04-11 23:47:17+00:00"))}},
      {"bad time after good rows", {Row(std::string("A"), kNull), Row(std::string("B"), kNull, kT1, std::string("x"))}},
      {"bad deleted time", {StoredRow{kT1, kT1, std::string("soon"), kNull, kNull, kNull, kNull, kNull, kNull}}},
      {"unclosed list", {Row(std::string("A"), std::string("{a"))}},
      {"NULL element", {Row(std::string("A"), std::string("{NULL}"))}},
      {"list stored as a number", {Row(std::string("A"), int64_t{12})}},
  };
  const char* old_tz = std::getenv("TZ");
  // Copied before the loop, since setenv may invalidate the pointer getenv returned; afterwards
  // old_tz only tells whether TZ was set.
  const std::string saved = old_tz != nullptr ? old_tz : "";
  for (const char* tz : {"UTC", "Asia/Shanghai", "Europe/Amsterdam", "America/New_York"}) {
    setenv("TZ", tz, 1);
    // Makes the C library take up the new TZ before times are written.
    tzset();
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(tz) + ": " + c.name);
      ASSERT_TRUE(db_->Exec(Sql{"DELETE FROM contact_infos", {}}).ok());
      for (const StoredRow& r : c.rows) {
        ASSERT_TRUE(db_->Exec(Sql{"INSERT INTO contact_infos (createdAt, updatedAt, deletedAt, user_id, device_id, "
                                  "sync_history_id, native_id, name, phones) VALUES (?,?,?,?,?,?,?,?,?)",
                                  {r.created_at, r.updated_at, r.deleted_at, r.user_id, r.device_id,
                                   r.sync_history_id, r.native_id, r.name, r.phones}})
                        .ok());
      }
      // Ordering by id gives both queries the rows as inserted, which keeps the repeats and
      // changes of time where the case put them.
      const Query all{{}, "`id`", -1};
      std::vector<models::ContactInfo> records;
      const util::Status read = Find(*db_, all, &records);
      std::string json;
      // Makes a new writer on each call, so no time formatted in the previous zone is reused.
      const util::Status written = FindJsonArray<models::ContactInfo>(*db_, all, &json);
      EXPECT_EQ(written.message(), read.message());
      EXPECT_EQ(written.ok(), read.ok());
      // After an error the JSON text has no meaning, so only the status is compared then.
      if (read.ok() && written.ok()) {
        EXPECT_EQ(json, models::ToJsonArrayText(records));
      }
    }
  }
  // An unset TZ is removed again, not set to empty, because an empty value selects UTC instead of
  // the system's zone.
  if (old_tz != nullptr) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace db
