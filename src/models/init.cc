#include "models/init.h"

#include "models/contact_info.h"
#include "models/sync_history.h"
#include "models/sync_status.h"
#include "tools/db/helpers.h"

namespace models {
namespace {

// Indexes for the services' own queries, beside the two each record
// declares. An index holds the row id after its columns. Every index on
// contact_infos is paid by each stored contact of every backup, so that
// table has only two, each shared by several queries.
struct QueryIndex {
  const char* name;
  const char* table;
  const char* columns;
};
constexpr QueryIndex kQueryIndexes[] = {
    // The user's backups counted since a time, and the newest by update time.
    {"idx_sync_histories_user_updated", SyncHistory::kTable, "`user_id`,`updatedAt`"},
    // A user's setting; a device's backups, setting and contacts, deleted together.
    {"idx_sync_histories_device_user", SyncHistory::kTable, "`device_id`,`user_id`"},
    {"idx_sync_statuses_user_device", SyncStatus::kTable, "`user_id`,`device_id`"},
    {"idx_contact_infos_user_device", ContactInfo::kTable, "`user_id`,`device_id`"},
    // One backup's contacts, and all of a user's in (backup, id) order, which
    // is stored order. Chosen contacts are found by their primary key.
    {"idx_contact_infos_user_history", ContactInfo::kTable, "`user_id`,`sync_history_id`"},
};

}  // namespace

util::Status Init(db::Executor& db) {
  util::Status s = db::Migrate<SyncHistory>(db);
  if (s.ok()) s = db::Migrate<SyncStatus>(db);
  if (s.ok()) s = db::Migrate<ContactInfo>(db);
  for (const QueryIndex& index : kQueryIndexes) {
    if (s.ok()) s = db::EnsureIndex(db, index.name, index.table, index.columns);
  }
  return s;
}

}  // namespace models
