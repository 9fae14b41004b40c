#ifndef ADDRIX_TESTS_E2E_SERVICE_ENV_H_
#define ADDRIX_TESTS_E2E_SERVICE_ENV_H_

// The whole service in-process for end-to-end tests: the platform stand-in
// (gateway over TLS on a unix socket, phones over TLS on loopback) with its
// own certificates, a fresh database file, the three HTTP services on an
// engine serving 127.0.0.1, and an HTTP client for it.

#include <httplib.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/service.h"
#include "services/kwoapi/kwoapi.h"
#include "tools/db/database.h"
#include "tools/platform-sim/test_env.h"

namespace e2e {

struct ServiceEnvOptions {
  platform_sim::Fixture fixture;
  bool debug = false;
  // The scheduled sync does not run by itself in tests: call RunPass.
  autosync::AutoSyncManager::Options autosync{.start_scheduler = false};
  // The bounds of the platform calls; tests of silent peers shorten them.
  kwoapi::Deadlines deadlines;
  // Collect the access log (instead of writing it to standard output) and
  // the service's log lines, for AccessLog and ServiceLog.
  bool capture_logs = false;
};

class ServiceEnv {
 public:
  // Null with `error` set on failure.
  static std::unique_ptr<ServiceEnv> Start(ServiceEnvOptions options, std::string* error);
  ~ServiceEnv();

  platform_sim::TestEnv& platform() { return *platform_; }
  db::Database& db() { return *db_; }
  const kwoapi::KwoApiManager& apim() const { return *apim_; }
  app::Service& service() { return *service_; }
  // The users' home folders (each user's folder is created on first use by
  // the test, not by the service).
  const std::string& home_root() const { return home_root_; }
  std::string HomeOf(const std::string& uid) const { return home_root_ + "/" + uid; }

  // Requests with the identity headers of `uid` and `device` (omitted when empty).
  httplib::Result Get(const std::string& path, const std::string& uid, const std::string& device);
  httplib::Result Delete(const std::string& path, const std::string& uid, const std::string& device);
  httplib::Result Put(const std::string& path, const std::string& body, const std::string& uid,
                      const std::string& device);
  httplib::Result Post(const std::string& path, const std::string& body, const std::string& uid,
                       const std::string& device, const std::string& content_type = "application/json");
  httplib::Result PostForm(const std::string& path, const httplib::MultipartFormDataItems& items,
                           const std::string& uid, const std::string& device);
  httplib::Client& client() { return *client_; }
  // The service's port on 127.0.0.1, for requests no client would send.
  int port() const { return port_; }

  // Runs an SQL query and returns the first column of every row as text.
  std::vector<std::string> Column(const std::string& sql);

  // With capture_logs: the access-log lines written so far, and the
  // messages of the service's log lines (the text after level and caller).
  std::string AccessLog() const;
  std::vector<std::string> ServiceLog() const;

 private:
  ServiceEnv() = default;
  static httplib::Headers Identity(const std::string& uid, const std::string& device);

  std::unique_ptr<platform_sim::TestEnv> platform_;
  std::unique_ptr<platform_sim::TempDir> dir_;
  std::string home_root_;
  std::unique_ptr<db::Database> db_;
  std::unique_ptr<kwoapi::KwoApiManager> apim_;
  std::unique_ptr<app::Service> service_;
  std::unique_ptr<httplib::Client> client_;
  int port_ = 0;
  std::FILE* access_log_ = nullptr;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> service_log_;
};

// The API address of a device that refuses connections: a loopback port
// that was bound and released again.
std::string UnreachableDeviceUrl();

// A device entry of a fixture with a simulated phone holding `contacts`.
platform_sim::DeviceConfig Phone(const std::string& id, std::vector<platform_sim::ContactEntry> contacts,
                                 bool is_mobile = true);

}  // namespace e2e

#endif  // ADDRIX_TESTS_E2E_SERVICE_ENV_H_
