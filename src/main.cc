// The contacts backup service: start-up in order, or the TypeScript export.
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include <spdlog/spdlog.h>

#include "app/export_typescript.h"
#include "app/logger.h"
#include "app/service.h"
#include "flags/flag_set.h"
#include "i18n/languages/catalog.h"
#include "models/init.h"
#include "sdk/rpc/descriptors.h"
#include "services/autosync/autosync.h"
#include "services/kwoapi/kwoapi.h"
#include "tools/db/database.h"
#include "tools/db/folder.h"

namespace {

constexpr const char* kDevAppId = "corvane.app.devaddrix";

[[noreturn]] void Fatal(const std::string& message) {
  SPDLOG_CRITICAL("{}", message);
  spdlog::shutdown();
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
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
  app::SetupLogger(*debug);
  languages::Init();
  if (auto err = sdk::rpc::CheckSchemaFiles()) Fatal(err.text());

  // 4-7. Database folder, file, migration (run again on a new file should
  // the folder be removed while the service runs).
  if (util::Status made = db::MakeFolder(*dbdir); !made.ok()) Fatal(made.message());
  db::DatabaseOptions db_options;
  db_options.debug = *debug;
  db_options.init = [](db::Executor& ex) { return models::Init(ex); };
  auto opened = db::Database::Open((std::filesystem::path(*dbdir) / "data.db").string(), db_options);
  if (!opened.ok()) Fatal(opened.status().message());
  std::unique_ptr<db::Database> database = std::move(opened).value();
  // No sync of this process runs yet: a "syncing" state in the file was left
  // by one that ended during a sync.
  if (util::Status s = autosync::EndInterruptedSyncs(*database); !s.ok()) Fatal(s.message());

  // 8. The platform gateway: blocks until it answers; nothing listens before.
  auto apim = kwoapi::KwoApiManager::NewKwoApi();
  if (!apim.ok()) Fatal(apim.status().message());

  // 9-11. The services (the scheduled sync starts here) on the engine.
  app::ServiceOptions options;
  options.debug = *debug;
  std::unique_ptr<app::Service> service = app::BuildService(*database, **apim, options);

  // 12. Serve plain HTTP until killed. A listener that cannot start is an
  // error, not a quiet exit.
  util::Status listen = service->engine->ListenAndServe(*addr);
  if (!listen.ok()) Fatal(listen.message());
  return 0;
}
