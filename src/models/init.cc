#include "models/init.h"

#include "models/contact_info.h"
#include "models/sync_history.h"
#include "models/sync_status.h"
#include "tools/db/helpers.h"

namespace models {
namespace {

// Indexes for the services' own queries, beside the two each record
// declares. An index holds the row id after its columns, so the one on
// contact_infos(user_id) reads a user's contacts in stored order and finds
// chosen contact ids of the user without reading the others.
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
    {"idx_contact_infos_device_user", ContactInfo::kTable, "`device_id`,`user_id`"},
    // One backup's contacts; all of a user's, or chosen ones.
    {"idx_contact_infos_history_user", ContactInfo::kTable, "`sync_history_id`,`user_id`"},
    {"idx_contact_infos_user_id", ContactInfo::kTable, "`user_id`"},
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
