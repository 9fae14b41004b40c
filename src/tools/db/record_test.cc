#include "tools/db/record.h"

#include <gtest/gtest.h>

#include "models/contact_info.h"
#include "tools/db/helpers.h"
#include "tools/db/test_database.h"

namespace db {
namespace {

using RecordRows = MigratedDatabase;

// Stored values that do not fit their field are refused with the column's
// name, not read as something else (a time outside the int64 range of
// nanoseconds would overflow).
TEST_F(RecordRows, ValuesThatDoNotFitAreRefused) {
  Database& db = *db_;

  struct Case {
    const char* column;
    Value stored;
    const char* error;  // nullptr: reads
  } cases[] = {
      {"createdAt", std::string("1900-01-01 00:19:32+00:19:32"), nullptr},
      {"createdAt", std::string("1500-01-01 00:00:00+00:00"),
       "sql: Scan error on column \"createdAt\": unsupported time text 1500-01-01 00:00:00+00:00"},
      {"updatedAt", std::string("2262-04-11 23:47:17+00:00"),
       "sql: Scan error on column \"updatedAt\": unsupported time text 2262-04-11 23:47:17+00:00"},
      {"updatedAt", std::string("2026-02-30 00:00:00+00:00"),
       "sql: Scan error on column \"updatedAt\": unsupported time text 2026-02-30 00:00:00+00:00"},
      {"phones", std::string("{\"a\",\"b\\\"c\"}"), nullptr},
      {"phones", std::string("{a"),
       "sql: Scan error on column \"phones\": pq: unable to parse array; unexpected end of input"},
      {"phones", std::string("{NULL}"),
       "sql: Scan error on column \"phones\": pq: unable to parse array; NULL elements are not supported"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(db.Exec(Sql{"DELETE FROM contact_infos", {}}).ok());
    Sql insert{"INSERT INTO contact_infos (user_id, createdAt, updatedAt, phones) VALUES ('u', ?, ?, ?)",
               {std::string("2026-01-01 00:00:00+00:00"), std::string("2026-01-01 00:00:00+00:00"), nullptr}};
    const std::string column = c.column;
    insert.args[column == "createdAt" ? 0 : column == "updatedAt" ? 1 : 2] = c.stored;
    ASSERT_TRUE(db.Exec(insert).ok());
    std::vector<models::ContactInfo> rows;
    util::Status s = Find(db, Query{Sql{"user_id = ?", {std::string("u")}}, "", -1}, &rows);
    if (c.error == nullptr) {
      EXPECT_TRUE(s.ok()) << c.column << ": " << s.ToString();
      EXPECT_EQ(rows.size(), 1u) << c.column;
    } else {
      EXPECT_EQ(s.message(), c.error);
      EXPECT_TRUE(rows.empty());
    }
  }
}

// Plain columns read without a NULL test: NULL reads as 0 and as empty
// text, other stored types as SQLite converts them, and a text column keeps
// its bytes (zeros and invalid UTF-8 included) and its length.
TEST_F(RecordRows, PlainColumnsReadAsStored) {
  Database& db = *db_;

  struct Case {
    const char* name;
    Value sync_history_id;
    Value native_id;
    uint64_t want_id;
    std::string want_native;
  } cases[] = {
      {"null", nullptr, nullptr, 0, ""},
      {"empty text", int64_t{5}, std::string(), 5, ""},
      {"integer as text", int64_t{-1}, int64_t{42}, ~uint64_t{0}, "42"},
      {"text as integer", std::string("17"), std::string("a"), 17, "a"},
      {"bytes kept", int64_t{1}, std::string("a\0b\xff\"", 5), 1, std::string("a\0b\xff\"", 5)},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(db.Exec(Sql{"DELETE FROM contact_infos", {}}).ok());
    ASSERT_TRUE(db.Exec(Sql{"INSERT INTO contact_infos (user_id, createdAt, updatedAt, sync_history_id, native_id) "
                            "VALUES ('u', '2026-01-01 00:00:00+00:00', '2026-01-01 00:00:00+00:00', ?, ?)",
                            {c.sync_history_id, c.native_id}})
                    .ok());
    std::vector<models::ContactInfo> rows;
    util::Status s = Find(db, Query{Sql{"user_id = ?", {std::string("u")}}, "", -1}, &rows);
    ASSERT_TRUE(s.ok()) << c.name << ": " << s.ToString();
    ASSERT_EQ(rows.size(), 1u) << c.name;
    EXPECT_EQ(rows[0].SyncHistoryId, c.want_id) << c.name;
    EXPECT_EQ(rows[0].NativeId, c.want_native) << c.name;
    EXPECT_EQ(rows[0].UserId, "u") << c.name;
    EXPECT_TRUE(rows[0].DeviceId.empty()) << c.name;  // NULL column
    EXPECT_TRUE(rows[0].Phones.null) << c.name;
  }
}

// Times repeat from row to row (a backup's rows share them); each row still
// reads its own, whatever the row before it held.
TEST_F(RecordRows, RepeatedAndChangingTimes) {
  Database& db = *db_;

  const struct {
    const char* created;
    int64_t want_nanos;  // 0: the zero time
  } rows[] = {
      {"2026-01-01 00:00:00+00:00", 1767225600000000000},
      {"2026-01-01 00:00:00+00:00", 1767225600000000000},
      {"2026-01-01 08:00:00.5+08:00", 1767225600500000000},
      {"0001-01-01 00:00:00+00:00", 0},
      {"2026-01-01 00:00:00+00:00", 1767225600000000000},
      {"2026-01-01 00:00:00Z", 1767225600000000000},
  };
  for (const auto& r : rows) {
    ASSERT_TRUE(db.Exec(Sql{"INSERT INTO contact_infos (user_id, createdAt, updatedAt) VALUES ('u', ?, ?)",
                            {std::string(r.created), std::string(r.created)}})
                    .ok());
  }
  std::vector<models::ContactInfo> got;
  ASSERT_TRUE(Find(db, Query{Sql{"user_id = ?", {std::string("u")}}, "`id`", -1}, &got).ok());
  ASSERT_EQ(got.size(), std::size(rows));
  for (size_t i = 0; i < got.size(); ++i) {
    for (const models::Time& t : {got[i].CreatedAt, got[i].UpdatedAt}) {
      if (rows[i].want_nanos == 0) {
        EXPECT_TRUE(t.IsZero()) << rows[i].created;
      } else {
        EXPECT_EQ(t.UnixNanos(), rows[i].want_nanos) << rows[i].created;
      }
    }
  }
}

}  // namespace
}  // namespace db
