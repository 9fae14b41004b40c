#ifndef ADDRIX_SERVICES_HISTORY_HISTORY_H_
#define ADDRIX_SERVICES_HISTORY_HISTORY_H_

#include "http/engine.h"
#include "services/kwoapi/kwoapi.h"
#include "tools/db/database.h"
#include "util/status.h"

namespace history {

// Backups of the caller, under the route group "/history": this month's
// count, the list page by page, the contacts of the newest or of one backup,
// and deletion of the calling device's data. Reads and deletes only.
class SyncHistoryManager {
 public:
  SyncHistoryManager(db::Database& db, const kwoapi::KwoApiManager& apim) : db_(db), apim_(apim) {}

  void Register(http::RouterGroup group);

 private:
  // Each handler answers its success itself and returns its failure, which
  // Register's route table turns into the route's status.
  util::Status getTimes(http::Context& c);
  util::Status getList(http::Context& c);
  util::Status getLatest(http::Context& c);
  util::Status getDataById(http::Context& c);
  util::Status deleteAll(http::Context& c);

  db::Database& db_;
  const kwoapi::KwoApiManager& apim_;
};

}  // namespace history

#endif  // ADDRIX_SERVICES_HISTORY_HISTORY_H_
