#include "models/init.h"

#include "models/contact_info.h"
#include "models/sync_history.h"
#include "models/sync_status.h"
#include "tools/db/helpers.h"

namespace models {

util::Status Init(db::Executor& db) {
  util::Status s = db::Migrate<SyncHistory>(db);
  if (s.ok()) s = db::Migrate<SyncStatus>(db);
  if (s.ok()) s = db::Migrate<ContactInfo>(db);
  return s;
}

}  // namespace models
