// Stored rows come from the database file, which outlives any one version of
// the service. Whatever a contact row holds, its JSON written straight from
// the row must be the JSON of the record read from it, byte for byte, and a
// row that does not read must fail both ways with the same error. The input
// is split at NUL bytes into the stored texts: created, updated, deleted,
// name, phones (a missing one is NULL). The row is stored twice, then a
// plain one after it, so the answer's remembered time meets repeats and
// changes.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "models/contact_info.h"
#include "models/init.h"
#include "tools/db/row_json.h"

namespace {

// A migrated database file in a folder of this process, removed at exit.
class TestFile {
 public:
  TestFile() : dir_(std::filesystem::temp_directory_path() / ("addrix-row-json-fuzz-" + std::to_string(getpid()))) {
    setenv("TZ", "Europe/Amsterdam", 1);  // offsets with seconds before 1937
    tzset();
    std::filesystem::create_directories(dir_);
    auto opened = db::Database::Open((dir_ / "data.db").string(), false);
    if (!opened.ok() || !models::Init(**opened).ok()) std::abort();
    db_ = std::move(opened).value();
  }
  ~TestFile() {
    db_.reset();
    std::filesystem::remove_all(dir_);
  }
  db::Database& db() { return *db_; }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<db::Database> db_;
};

db::Database& TestDatabase() {
  static TestFile file;
  return file.db();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<db::Value> fields(5, db::Value(nullptr));
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  for (size_t i = 0; i < fields.size() && !rest.empty(); ++i) {
    const size_t cut = rest.find('\0');
    fields[i] = std::string(rest.substr(0, cut));
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
  }
  const db::Sql insert{"INSERT INTO contact_infos (createdAt, updatedAt, deletedAt, name, phones, user_id) "
                       "VALUES (?, ?, ?, ?, ?, 'u')",
                       fields};
  const db::Sql plain{"INSERT INTO contact_infos (createdAt, updatedAt, user_id, name, phones) VALUES "
                      "('2026-01-01 00:00:00+00:00', '2026-01-01 00:00:00+00:00', 'u', 'A', '{\"1\"}')",
                      {}};
  // Inside a transaction that is always rolled back: nothing is kept.
  util::Status kept = TestDatabase().Transaction([&](db::Executor& tx) {
    if (!tx.Exec(insert).ok() || !tx.Exec(insert).ok() || !tx.Exec(plain).ok()) std::abort();
    const db::Query all{{}, "`id`", -1};
    std::vector<models::ContactInfo> records;
    const util::Status read = db::Find(tx, all, &records);
    std::string json;
    const util::Status written = db::FindJsonArray<models::ContactInfo>(tx, all, &json);
    if (read.ok() != written.ok() || read.message() != written.message()) std::abort();
    if (read.ok() && json != models::ToJsonArrayText(records)) std::abort();
    return util::Status::Internal("roll back");
  });
  if (kept.message() != "roll back") std::abort();
  return 0;
}
