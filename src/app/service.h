#ifndef ADDRIX_APP_SERVICE_H_
#define ADDRIX_APP_SERVICE_H_

#include <cstdio>
#include <memory>

#include "http/engine.h"
#include "services/autosync/autosync.h"
#include "services/exportimport/service.h"
#include "services/history/history.h"
#include "services/kwoapi/kwoapi.h"
#include "tools/db/database.h"

namespace app {

// The three HTTP services on one engine, as start-up wires them: engine-wide
// steps (access log, recovery, identity check), then the groups "/autosync",
// "/contact" (empty), "/export-import" and "/history".
struct Service {
  std::unique_ptr<autosync::AutoSyncManager> autosync;
  std::unique_ptr<exportimport::ExportImportService> exportimport;
  std::unique_ptr<history::SyncHistoryManager> history;
  std::unique_ptr<http::Engine> engine;
};

struct ServiceOptions {
  bool debug = false;
  autosync::AutoSyncManager::Options autosync;
  std::string home_root = helper::kHomeRoot;
  std::FILE* access_log = stdout;  // where the access-log lines go
};

std::unique_ptr<Service> BuildService(db::Database& db, const kwoapi::KwoApiManager& apim,
                                      const ServiceOptions& options);

}  // namespace app

#endif  // ADDRIX_APP_SERVICE_H_
