#ifndef ADDRIX_SERVICES_HISTORY_HISTORY_H_
#define ADDRIX_SERVICES_HISTORY_HISTORY_H_

#include "http/engine.h"
#include "services/kwoapi/kwoapi.h"
#include "tools/db/database.h"

namespace history {

// Backups of the caller, under the route group "/history": this month's
// count, the list page by page, the contacts of the newest or of one backup,
// and deletion of the calling device's data. Reads and deletes only.
class SyncHistoryManager {
 public:
  SyncHistoryManager(db::Database& db, const kwoapi::KwoApiManager& apim) : db_(db), apim_(apim) {}

  void Register(http::RouterGroup group);

  void getTimes(http::Context& c);
  void getList(http::Context& c);
  void getLatest(http::Context& c);
  void getDataById(http::Context& c);
  void deleteAll(http::Context& c);

 private:
  db::Database& db_;
  const kwoapi::KwoApiManager& apim_;
};

}  // namespace history

#endif  // ADDRIX_SERVICES_HISTORY_HISTORY_H_
