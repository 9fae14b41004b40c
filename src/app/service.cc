/*
 * Wires the services to one HTTP engine and later stops them within a time limit. BuildService
 * creates the services, installs the engine-wide steps and registers the routes. StopService ends
 * the listener and the scheduler side by side while another thread waits to cancel remote calls
 * once the grace is over.
 */
#include "app/service.h"

#include <spdlog/spdlog.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/identity_middleware.h"
#include "http/access_log.h"
#include "http/recovery.h"

namespace app {

std::unique_ptr<Service> BuildService(db::Database& db, const kwoapi::KwoApiManager& apim,
                                      const ServiceOptions& options) {
  auto s = std::make_unique<Service>();
  s->autosync = autosync::NewAutoSync(db, apim, options.autosync);
  s->exportimport = std::make_unique<exportimport::ExportImportService>(db, apim, options.home_root);
  s->history = std::make_unique<history::SyncHistoryManager>(db, apim);

  s->engine = std::make_unique<http::Engine>();
  // The order matters: the access log also covers requests that later steps refuse, and recovery
  // stands before the identity check and the handlers.
  s->engine->Use(http::AccessLog(options.access_log));
  s->engine->Use(http::Recovery());
  s->engine->Use(identityMiddleware(options.debug));
  s->autosync->Register(s->engine->Group("/autosync"));
  s->engine->Group("/contact");
  s->exportimport->Register(s->engine->Group("/export-import"));
  s->history->Register(s->engine->Group("/history"));
  return s;
}

void StopService(Service& service, const kwoapi::KwoApiManager& apim, std::chrono::milliseconds grace) {
  std::mutex mu;
  std::condition_variable cv;
  bool ended = false;  // guarded by mu
  std::thread cut([&] {
    std::unique_lock<std::mutex> lock(mu);
    // True as soon as `ended` is set, so a quick stop cancels nothing; false when the grace runs
    // out first.
    if (cv.wait_for(lock, grace, [&] { return ended; })) return;
    // Only what was still waiting is worth a line.
    const size_t waiting = apim.CallsUnderWay();
    apim.CancelCalls();
    if (waiting > 0) {
      SPDLOG_WARN("stopping: {} calls to the platform or a phone still waiting after {} ms are cancelled",
                  waiting, grace.count());
    }
  });
  // Both at once: neither the listener nor the scheduler waits for the
  // other's work to end.
  std::thread scheduled([&] { service.autosync->Stop(); });
  service.engine->Stop(grace);
  // The scheduler must have ended too before `ended` is set, or the cancel would be called off
  // while a scheduled sync still waits on a phone.
  scheduled.join();
  {
    std::lock_guard<std::mutex> lock(mu);
    ended = true;
  }
  cv.notify_all();
  cut.join();
}

}  // namespace app
