#include "tests/e2e/service_env.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include <spdlog/spdlog.h>

#include "models/init.h"
#include "tests/e2e/process.h"

namespace e2e {

std::unique_ptr<ServiceEnv> ServiceEnv::Start(ServiceEnvOptions options, std::string* error) {
  unsetenv("KWOAPP_API_GATEWAY_ADDRESS");  // always the TLS socket here
  std::unique_ptr<ServiceEnv> env(new ServiceEnv());
  platform_sim::TestEnvOptions popts;
  popts.fixture = std::move(options.fixture);
  env->platform_ = platform_sim::TestEnv::Start(std::move(popts), error);
  if (!env->platform_) return nullptr;

  env->dir_ = std::make_unique<platform_sim::TempDir>();
  env->home_root_ = env->dir_->File("home");
  std::filesystem::create_directories(env->home_root_);
  auto opened = db::Database::Open(env->dir_->File("data.db"), options.debug);
  util::Status s = opened.status();
  // The tables are set up only if the file opened, so s holds the first failure of either step and
  // one check below covers both.
  if (opened.ok()) {
    env->db_ = std::move(opened).value();
    s = models::Init(*env->db_);
  }
  if (!s.ok()) {
    *error = s.message();
    return nullptr;
  }

  sdk::GatewayConfig gw;
  gw.files = sdk::CertFiles{env->platform_->CaFile(), env->platform_->CertFile(), env->platform_->KeyFile()};
  gw.socket_target = env->platform_->GatewayUnixTarget();
  auto apim = kwoapi::KwoApiManager::NewKwoApi(gw, options.deadlines);
  if (!apim.ok()) {
    *error = apim.status().message();
    return nullptr;
  }
  env->apim_ = std::move(apim).value();

  app::ServiceOptions sopts;
  sopts.debug = options.debug;
  sopts.autosync = options.autosync;
  sopts.home_root = env->home_root_;
  if (options.capture_logs) {
    env->access_log_ = std::tmpfile();
    if (env->access_log_ == nullptr) {
      *error = "no temporary file for the access log";
      return nullptr;
    }
    sopts.access_log = env->access_log_;
    // The ring keeps the last 1024 messages, so in a longer run the oldest lines drop out of
    // ServiceLog.
    env->service_log_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(1024);
    spdlog::default_logger()->sinks().push_back(env->service_log_);
  }
  env->service_ = app::BuildService(*env->db_, *env->apim_, sopts);
  int port = 0;
  // Port 0 lets the system pick a free port, so environments running side by side do not collide;
  // the chosen one comes back in port.
  util::Status listen = env->service_->engine->Start("127.0.0.1:0", &port);
  if (!listen.ok()) {
    *error = listen.message();
    return nullptr;
  }
  env->port_ = port;
  env->client_ = std::make_unique<httplib::Client>("127.0.0.1", port);
  env->client_->set_read_timeout(60, 0);
  return env;
}

ServiceEnv::~ServiceEnv() {
  // The engine stops first, so that no new request can start work while the device tasks are
  // awaited. The null checks cover a Start that failed early and a test that has already reset
  // autosync.
  if (service_ && service_->engine) service_->engine->Stop();
  if (service_ && service_->autosync) service_->autosync->WaitForDeviceTasks();
  if (service_log_) {
    // The default logger is shared by the whole process: a sink left behind would go on collecting
    // lines from later tests.
    auto& sinks = spdlog::default_logger()->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), service_log_), sinks.end());
  }
  if (access_log_ != nullptr) std::fclose(access_log_);
}

// Reads through the same stream the service writes to: flush, rewind, read to the end, then seek
// back to the end so that the next log line is appended. Empty without capture_logs.
std::string ServiceEnv::AccessLog() const {
  std::string text;
  if (access_log_ == nullptr) return text;
  std::fflush(access_log_);
  std::rewind(access_log_);
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, access_log_)) > 0;) text.append(buf, n);
  std::fseek(access_log_, 0, SEEK_END);
  return text;
}

std::vector<std::string> ServiceEnv::ServiceLog() const {
  std::vector<std::string> out;
  if (!service_log_) return out;
  for (const auto& m : service_log_->last_raw()) out.emplace_back(m.payload.data(), m.payload.size());
  return out;
}

httplib::Headers ServiceEnv::Identity(const std::string& uid, const std::string& device) {
  httplib::Headers h;
  if (!uid.empty()) h.emplace("X-Qc-User-Id", uid);
  if (!device.empty()) h.emplace("X-Qc-Device-Id", device);
  return h;
}

httplib::Result ServiceEnv::Get(const std::string& path, const std::string& uid, const std::string& device) {
  return client_->Get(path, Identity(uid, device));
}

httplib::Result ServiceEnv::Delete(const std::string& path, const std::string& uid, const std::string& device) {
  return client_->Delete(path, Identity(uid, device));
}

httplib::Result ServiceEnv::Put(const std::string& path, const std::string& body, const std::string& uid,
                                const std::string& device) {
  return client_->Put(path, Identity(uid, device), body, "application/json");
}

httplib::Result ServiceEnv::Post(const std::string& path, const std::string& body, const std::string& uid,
                                 const std::string& device, const std::string& content_type) {
  return client_->Post(path, Identity(uid, device), body, content_type);
}

httplib::Result ServiceEnv::PostForm(const std::string& path, const httplib::MultipartFormDataItems& items,
                                     const std::string& uid, const std::string& device) {
  return client_->Post(path, Identity(uid, device), items);
}

std::vector<std::string> ServiceEnv::Column(const std::string& sql) {
  std::vector<std::string> out;
  // SQL NULL becomes the text "NULL". A failed query adds an "ERROR: " entry instead of throwing,
  // so a comparison in a test fails with the message in view.
  util::Status s = db_->Query(db::Sql{sql, {}}, [&](const db::Row& r) {
    out.push_back(r.IsNull(0) ? "NULL" : r.Text(0));
  });
  if (!s.ok()) out.push_back("ERROR: " + s.message());
  return out;
}

std::string UnreachableDeviceUrl() {
  return "https://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/api";
}

platform_sim::DeviceConfig Phone(const std::string& id, std::vector<platform_sim::ContactEntry> contacts,
                                 bool is_mobile) {
  platform_sim::DeviceConfig d;
  d.unique_deivce_id = id;
  d.name = "phone " + id;
  d.model = "model " + id;
  d.is_mobile = is_mobile;
  // The phone has to exist before contacts can be moved into it.
  d.phone = platform_sim::PhoneConfig();
  d.phone->contacts = std::move(contacts);
  return d;
}

}  // namespace e2e
