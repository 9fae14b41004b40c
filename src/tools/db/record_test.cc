#include "tools/db/record.h"

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "models/contact_info.h"
#include "models/init.h"
#include "tools/db/helpers.h"

namespace db {
namespace {

// Stored values that do not fit their field are refused with the column's
// name, not read as something else (a time outside the int64 range of
// nanoseconds would overflow).
TEST(RecordRows, ValuesThatDoNotFitAreRefused) {
  const auto dir = std::filesystem::temp_directory_path() / ("addrix-record-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  auto opened = Database::Open((dir / "data.db").string(), false);
  ASSERT_TRUE(opened.ok()) << opened.status().ToString();
  Database& db = **opened;
  ASSERT_TRUE(models::Init(db).ok());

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
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace db
