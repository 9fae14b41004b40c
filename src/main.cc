// The contacts backup service: start-up in order, or the TypeScript export.
#include <sys/resource.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stop_token>
#include <string>

#include <spdlog/spdlog.h>

#include "app/export_typescript.h"
#include "app/logger.h"
#include "app/service.h"
#include "app/stop_signals.h"
#include "flags/flag_set.h"
#include "i18n/languages/catalog.h"
#include "models/init.h"
#include "sdk/paths.h"
#include "sdk/rpc/descriptors.h"
#include "services/autosync/autosync.h"
#include "services/kwoapi/kwoapi.h"
#include "tools/db/database.h"
#include "tools/db/folder.h"
#include "util/free_memory.h"

namespace {

constexpr const char* kDevAppId = "corvane.app.devaddrix";
// How long the work under way may go on after a stop signal.
constexpr std::chrono::seconds kStopGrace{5};

[[noreturn]] void Fatal(const std::string& message) {
  SPDLOG_CRITICAL("{}", message);
  spdlog::shutdown();
  std::exit(1);
}

// Raises the limit of open descriptors to its hard limit: every connection
// takes one, also one that waits for its request, and the usual soft limit
// of 1,024 would stop the accept loop well before the workers are busy.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  const rlim_t soft = limit.rlim_cur;
  limit.rlim_cur = limit.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    SPDLOG_WARN("open descriptors stay limited to {}: {}", soft, std::strerror(errno));
  }
}

// `addr` with its port replaced by `port`: where the service listens.
std::string BoundAddress(const std::string& addr, int port) {
  return addr.substr(0, addr.rfind(':') + 1) + std::to_string(port);
}

// Steps 8-12 on the open database (the file at `db_file`), until a stop is
// requested; returns the exit status once nothing uses the database any more.
int Serve(db::Database& database, const std::string& db_file, const std::string& addr, bool debug,
          std::stop_token stop) {
  // No sync of this process runs yet: a "syncing" state in the file was left
  // by one that ended during a sync.
  if (util::Status s = autosync::EndInterruptedSyncs(database); !s.ok()) {
    SPDLOG_CRITICAL("{}", s.message());
    return 1;
  }

  // 8. The platform gateway: blocks until it answers, or a stop; nothing
  // listens before.
  auto apim = kwoapi::KwoApiManager::NewKwoApi(sdk::GatewayConfig(), kwoapi::Deadlines(), stop);
  if (!apim.ok()) {
    if (stop.stop_requested()) return 0;
    SPDLOG_CRITICAL("{}", apim.status().message());
    return 1;
  }

  // 9-11. The services (the scheduled sync starts here) on the engine.
  app::ServiceOptions options;
  options.debug = debug;
  std::unique_ptr<app::Service> service = app::BuildService(database, **apim, options);

  // 12. Serve plain HTTP until a stop signal, which ends the serving in
  // order on the signal thread (at once here, should it have come already).
  // Leaving this block waits for that to end. A listener that cannot start
  // is an error, not a quiet exit. The line once it listens is the one that
  // says the service is ready, and on which port (scripts/run.sh reads it).
  std::stop_callback stop_serving(stop, [&] { app::StopService(*service, **apim, kStopGrace); });
  util::Status listen = service->engine->ListenAndServe(addr, [&](int port) {
    SPDLOG_INFO("listening on {}, database {}", BoundAddress(addr, port), db_file);
  });
  if (!listen.ok()) {
    SPDLOG_CRITICAL("{}", listen.message());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // 0. The allocator, before any thread allocates: what a burst's threads
  // free must be able to go back to the system.
  util::SetUpAllocator();

  // 1. Command line.
  const char* app_id = std::getenv("VELMORA_APP_ID");
  bool debug_default = app_id != nullptr && std::string(app_id) == kDevAppId;
  flags::FlagSet fs("addrix");
  const std::string* addr = fs.String("addr", ":6002", "http server address.");
  const std::string* dbdir = fs.String("dbdir", "/kwoapp/var/addrix-database", "database dir.");
  const bool* debug = fs.Bool("debug", debug_default, "debug mode");
  const bool* ts = fs.Bool("ts", false, "export model typescript to stdin");
  if (auto code = flags::ExitCode(fs, fs.Parse(argc, argv), std::cerr)) return *code;

  // 2. The TypeScript export touches nothing else.
  if (*ts) return app::ExportTypescript();

  // 3. Logger, message catalog, and the check that every platform schema
  // registered (a missing one means its generated code was not linked in).
  // SIGTERM and SIGINT become a request to stop before any other thread
  // starts (the logger and catalog start none).
  app::SetupLogger(*debug);
  RaiseDescriptorLimit();
  languages::Init();
  app::StopSignals signals;
  if (auto err = sdk::rpc::CheckSchemaFiles()) Fatal(err.text());

  // 4-7. Database folder, file, migration (run again on a new file should
  // the folder be removed while the service runs).
  if (util::Status made = db::MakeFolder(*dbdir); !made.ok()) Fatal(made.message());
  db::DatabaseOptions db_options;
  db_options.debug = *debug;
  db_options.init = [](db::Executor& ex) { return models::Init(ex); };
  const std::string db_file = (std::filesystem::path(*dbdir) / "data.db").string();
  auto opened = db::Database::Open(db_file, db_options);
  if (!opened.ok()) Fatal(opened.status().message());
  std::unique_ptr<db::Database> database = std::move(opened).value();

  // 8-12. Serve; then close the database, however serving ended: SQLite
  // copies the write-ahead log back into the file and removes it, so that a
  // file put in place of data.db while the service is stopped never meets
  // this file's log. A log that stays (a full disk) is the last line said,
  // and the exit status 1.
  const int status = Serve(*database, db_file, *addr, *debug, signals.token());
  if (util::Status closed = database->Close(); !closed.ok()) {
    SPDLOG_CRITICAL("stopped, but {}", closed.message());
    return 1;
  }
  if (status == 0) SPDLOG_INFO("stopped");
  return status;
}
