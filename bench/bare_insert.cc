/*
 * Times a bulk insert of contact rows through the raw SQLite wrapper. The journal mode, the
 * schema, the array literals and the timestamp are dealt with first, so the clock covers only
 * BEGIN, the batched inserts and COMMIT. Rows are bound as views into strings owned by the caller
 * and by the outer function, which must stay unchanged until the transaction ends. The first step
 * that fails stops the rest, and the connection's error text becomes the result.
 */
#include "bench/bare_insert.h"

#include <algorithm>
#include <optional>

#include "bench/raw_sqlite.h"
#include "bench/timing.h"
#include "models/string_array.h"
#include "models/time.h"

namespace bench {
namespace {

// Must equal the columns named in the INSERT, the placeholders in a group and the values pushed
// for a row.
constexpr size_t kColumns = 9;

std::string InsertSql(size_t rows) {
  std::string sql =
      "INSERT INTO `contact_infos` (`createdAt`,`updatedAt`,`deletedAt`,`user_id`,`device_id`,"
      "`sync_history_id`,`native_id`,`name`,`phones`) VALUES ";
  // Needs at least one row. Only the groups after the first bring a comma, so 2 rows give
  // "(...),(...)".
  for (size_t i = 0; i < rows; ++i) sql += i ? ",(?,?,?,?,?,?,?,?,?)" : "(?,?,?,?,?,?,?,?,?)";
  return sql;
}

// The array literal of each contact's numbers, made before the clock runs.
std::vector<std::optional<std::string>> PhoneLiterals(const std::vector<platform_sim::ContactEntry>& contacts) {
  std::vector<std::optional<std::string>> out;
  out.reserve(contacts.size());
  for (const auto& c : contacts) {
    models::StringArray phones;
    // A contact without numbers gets the null array, not an empty one.
    if (c.phones.empty()) phones = models::StringArray::Null();
    else phones.items = c.phones;
    out.push_back(models::EncodeArrayLiteral(phones));
  }
  return out;
}

// The timed transaction; false with the error kept in `db`.
bool InsertAll(RawSqlite& db, const std::vector<platform_sim::ContactEntry>& contacts,
               const std::vector<std::optional<std::string>>& phones, const std::string& now,
               const std::string& user_id, const std::string& device_id, size_t batch) {
  if (!db.Exec("BEGIN")) return false;
  const int64_t history_id = 1;
  // Prepared at the first full batch. With 120 contacts and a batch of 50, it runs twice and a
  // one-time statement takes the last 20.
  std::optional<RawStatement> full;
  std::vector<RawArg> args;
  args.reserve(batch * kColumns);
  for (size_t start = 0; start < contacts.size(); start += batch) {
    const size_t end = std::min(contacts.size(), start + batch);
    // Clearing keeps the reserved capacity, so later batches refill the same memory.
    args.clear();
    for (size_t i = start; i < end; ++i) {
      const auto& c = contacts[i];
      const RawArg phones_arg = phones[i] ? RawArg(std::string_view(*phones[i])) : RawArg(nullptr);
      args.insert(args.end(), {std::string_view(now), std::string_view(now), nullptr, std::string_view(user_id),
                               std::string_view(device_id), history_id, std::string_view(c.id),
                               std::string_view(c.name), phones_arg});
    }
    if (end - start == batch) {
      if (!full) full.emplace(db, InsertSql(batch));
      if (!full->Run(args)) return false;
    } else if (!RawStatement(db, InsertSql(end - start)).Run(args)) {
      return false;
    }
  }
  return db.Exec("COMMIT");
}

}  // namespace

BareInsertResult BareInsertContacts(const std::string& path, const std::string& journal_mode,
                                    const std::vector<std::string>& schema,
                                    const std::vector<platform_sim::ContactEntry>& contacts,
                                    const std::string& user_id, const std::string& device_id,
                                    size_t rows_per_statement) {
  BareInsertResult r;
  RawSqlite db(path);
  bool ok = db.Exec("PRAGMA journal_mode=" + journal_mode);
  for (size_t i = 0; ok && i < schema.size(); ++i) ok = db.Exec(schema[i]);
  const std::vector<std::optional<std::string>> phones = PhoneLiterals(contacts);
  const std::string now = models::Time::Now().DbText();
  if (ok) {
    r.seconds = TimeSeconds([&] { ok = InsertAll(db, contacts, phones, now, user_id, device_id, rows_per_statement); });
  }
  if (!ok) r.error = db.error();
  return r;
}

}  // namespace bench
