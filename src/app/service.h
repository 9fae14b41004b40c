#ifndef ADDRIX_APP_SERVICE_H_
#define ADDRIX_APP_SERVICE_H_

#include <chrono>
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

// Ends serving in order, for a stop of the process: the listener closes at
// once (idle connections close, the others take no further request), and
// the scheduled sync starts nothing more. The work under way, requests and
// scheduled syncs, gets `grace` to end; then every remote call still waiting
// is cancelled (`apim.CancelCalls`), so a sync still reading a phone fails
// and stores nothing, the connections still receiving a request or sending
// an answer are shut down (Engine::Stop), and the rest ends at once. Returns
// when no work runs, whatever clients do: the database can then be closed.
// Database writes are never cut: a sync that has its contacts commits in one
// short transaction.
void StopService(Service& service, const kwoapi::KwoApiManager& apim, std::chrono::milliseconds grace);

}  // namespace app

#endif  // ADDRIX_APP_SERVICE_H_
