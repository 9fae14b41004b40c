#include "bench/bare_insert.h"

#include <sqlite3.h>

#include "bench/timing.h"
#include "models/string_array.h"
#include "models/time.h"

namespace bench {
namespace {

// Runs SQL text that returns no rows; false with `error` set on failure.
bool Exec(sqlite3* db, const std::string& sql, std::string* error) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return true;
  *error = sql + ": " + (message ? message : "unknown error");
  sqlite3_free(message);
  return false;
}

bool BindText(sqlite3_stmt* stmt, int index, const std::string& text) {
  return sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) == SQLITE_OK;
}

// The timed transaction; false with `error` set on failure (the caller
// closes the database, which drops an open transaction).
bool InsertAll(sqlite3* db, const std::vector<platform_sim::ContactEntry>& contacts, const std::string& user_id,
               const std::string& device_id, std::string* error) {
  static const char kInsert[] =
      "INSERT INTO `contact_infos` (`createdAt`,`updatedAt`,`deletedAt`,`user_id`,`device_id`,"
      "`sync_history_id`,`native_id`,`name`,`phones`) VALUES (?,?,?,?,?,?,?,?,?)";
  if (!Exec(db, "BEGIN", error)) return false;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, kInsert, -1, &stmt, nullptr) != SQLITE_OK) {
    *error = std::string("prepare: ") + sqlite3_errmsg(db);
    return false;
  }
  const std::string now = models::Time::Now().DbText();
  const int64_t history_id = 1;
  bool ok = true;
  for (const auto& c : contacts) {
    models::StringArray phones;
    if (c.phones.empty()) phones = models::StringArray::Null();
    else phones.items = c.phones;
    const std::optional<std::string> literal = models::EncodeArrayLiteral(phones);
    ok = BindText(stmt, 1, now) && BindText(stmt, 2, now) && sqlite3_bind_null(stmt, 3) == SQLITE_OK &&
         BindText(stmt, 4, user_id) && BindText(stmt, 5, device_id) &&
         sqlite3_bind_int64(stmt, 6, history_id) == SQLITE_OK && BindText(stmt, 7, c.id) &&
         BindText(stmt, 8, c.name) &&
         (literal ? BindText(stmt, 9, *literal) : sqlite3_bind_null(stmt, 9) == SQLITE_OK) &&
         sqlite3_step(stmt) == SQLITE_DONE;
    if (!ok) {
      *error = std::string("insert: ") + sqlite3_errmsg(db);
      break;
    }
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  return ok && Exec(db, "COMMIT", error);
}

}  // namespace

BareInsertResult BareInsertContacts(const std::string& path, const std::vector<std::string>& schema,
                                    const std::vector<platform_sim::ContactEntry>& contacts,
                                    const std::string& user_id, const std::string& device_id) {
  BareInsertResult r;
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
    r.error = "open " + path + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_close(db);
    return r;
  }
  bool ok = Exec(db, "PRAGMA journal_mode=WAL", &r.error);
  for (size_t i = 0; ok && i < schema.size(); ++i) ok = Exec(db, schema[i], &r.error);
  if (ok) r.seconds = TimeSeconds([&] { ok = InsertAll(db, contacts, user_id, device_id, &r.error); });
  sqlite3_close(db);
  return r;
}

}  // namespace bench
