#include "bench/bare_insert.h"

#include "bench/raw_sqlite.h"
#include "bench/timing.h"
#include "models/string_array.h"
#include "models/time.h"

namespace bench {
namespace {

// The timed transaction; false with the error kept in `db`.
bool InsertAll(RawSqlite& db, const std::vector<platform_sim::ContactEntry>& contacts, const std::string& user_id,
               const std::string& device_id) {
  if (!db.Exec("BEGIN")) return false;
  RawStatement insert(db,
                      "INSERT INTO `contact_infos` (`createdAt`,`updatedAt`,`deletedAt`,`user_id`,`device_id`,"
                      "`sync_history_id`,`native_id`,`name`,`phones`) VALUES (?,?,?,?,?,?,?,?,?)");
  const std::string now = models::Time::Now().DbText();
  const int64_t history_id = 1;
  for (const auto& c : contacts) {
    models::StringArray phones;
    if (c.phones.empty()) phones = models::StringArray::Null();
    else phones.items = c.phones;
    const std::optional<std::string> literal = models::EncodeArrayLiteral(phones);
    const RawArg phones_arg = literal ? RawArg(std::string_view(*literal)) : RawArg(nullptr);
    if (!insert.Run({now, now, nullptr, user_id, device_id, history_id, c.id, c.name, phones_arg})) return false;
  }
  return db.Exec("COMMIT");
}

}  // namespace

BareInsertResult BareInsertContacts(const std::string& path, const std::vector<std::string>& schema,
                                    const std::vector<platform_sim::ContactEntry>& contacts,
                                    const std::string& user_id, const std::string& device_id) {
  BareInsertResult r;
  RawSqlite db(path);
  bool ok = db.Exec("PRAGMA journal_mode=WAL");
  for (size_t i = 0; ok && i < schema.size(); ++i) ok = db.Exec(schema[i]);
  if (ok) r.seconds = TimeSeconds([&] { ok = InsertAll(db, contacts, user_id, device_id); });
  if (!ok) r.error = db.error();
  return r;
}

}  // namespace bench
