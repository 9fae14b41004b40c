/*
 * Serves one simulated phone over TLS on a loopback port: it grants random tokens to callers whose
 * request passes a check, and hands out its contacts to calls that carry a token it still accepts.
 * Both gRPC services work on one State, whose mutex guards the configuration, the counters and the
 * tokens, so a test can change the phone while calls are running. A contacts call is first
 * admitted by its token, then may wait at a latch, and only then is answered. Shutdown wakes
 * waiting calls before it drains the server.
 */
#include "tools/platform-sim/phone.h"

#include <grpcpp/server_builder.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "localdevice/contacts.grpc.pb.h"
#include "localdevice/permission.grpc.pb.h"
#include "tools/platform-sim/certs.h"
#include "tools/platform-sim/token_check.h"

namespace platform_sim {

namespace ld = corvane::apis::localdevice;
using Clock = std::chrono::system_clock;

namespace {

constexpr char kTokenKey[] = "kwo_dapi_auth_token";

std::string RandomToken() {
  unsigned char bytes[16];
  RAND_bytes(bytes, sizeof bytes);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  // High half first: 0xa7 becomes "a7", so 16 bytes give 32 characters.
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

void Fill(ld::Contact* out, const ContactEntry& c) {
  out->set_id(c.id);
  out->set_name(c.name);
  for (const auto& p : c.phones) out->add_phones(p);
}

}  // namespace

struct PhoneServer::State {
  mutable std::mutex mu;
  std::condition_variable changed;  // config or stats changed, or stopping
  bool stopping = false;
  PhoneConfig config;
  Cert ca;
  PhoneStats stats;
  // Entries stay after they expire; Admit compares the time on each call. The largest time point
  // stands for a token without a deadline.
  std::map<std::string, Clock::time_point> valid_until;  // granted token -> end of acceptance
  std::vector<std::string> grants;
  std::vector<std::string> tokens_seen;

  // Returns a copy, so callers can sleep or write to the network without the lock. It locks mu
  // itself and must not be called with mu held.
  PhoneConfig Config() const {
    std::lock_guard<std::mutex> lock(mu);
    return config;
  }

  // Counts a contacts call and tells whether its token is currently valid.
  bool Admit(const grpc::ServerContext& ctx) {
    std::string token;
    const auto& md = ctx.client_metadata();
    // The metadata value is not null-terminated, so it is copied by length. A call without the key
    // is recorded as an empty token and rejected.
    if (auto it = md.find(kTokenKey); it != md.end()) token.assign(it->second.data(), it->second.size());
    std::lock_guard<std::mutex> lock(mu);
    stats.contacts_calls++;
    tokens_seen.push_back(token);
    auto it = valid_until.find(token);
    if (it != valid_until.end() && Clock::now() < it->second) return true;
    stats.contacts_calls_rejected++;
    return false;
  }

  // Holds the call while the latch `flag` is set, the caller waits and the
  // phone serves. False when the caller gave up.
  bool Hold(const grpc::ServerContext& ctx, bool PhoneConfig::*flag) {
    std::unique_lock<std::mutex> lock(mu);
    if (!(config.*flag)) return true;
    // Counted once per call, and only if the latch was set on arrival. The notification wakes
    // WaitForHeldCalls.
    stats.held_calls++;
    changed.notify_all();
    // The runtime gives no wake-up for a caller that leaves: look often.
    while (config.*flag && !stopping && !ctx.IsCancelled()) {
      changed.wait_for(lock, std::chrono::milliseconds(20));
    }
    // Also true when the phone is stopping: the call then goes on to its normal answer.
    return !ctx.IsCancelled();
  }
};

namespace {

grpc::Status Unauthenticated() {
  return grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "invalid or expired device token");
}

class PermissionService final : public ld::PermissionManager::Service {
 public:
  explicit PermissionService(PhoneServer::State* s) : s_(s) {}

  grpc::Status RequestAuthToken(grpc::ServerContext* ctx, const ld::RequestAuthTokenRequest* req,
                                ld::RequestAuthTokenResponse* reply) override {
    const bool carried_token = ctx->client_metadata().count(kTokenKey) > 0;
    // Hold locks the mutex itself, so it has to come before the lock below. A request is therefore
    // not in token_requests while held, nor if its caller gives up there; held_calls shows it.
    if (!s_->Hold(*ctx, &PhoneConfig::hold_tokens)) return grpc::Status(grpc::StatusCode::CANCELLED, "caller went away");
    std::lock_guard<std::mutex> lock(s_->mu);
    s_->stats.token_requests++;
    if (carried_token) s_->stats.token_requests_with_token++;
    // An empty reason means the request is accepted.
    std::string reason = s_->config.refuse_tokens ? "token requests are refused"
                                                  : CheckTokenRequest(*req, s_->ca.get());
    if (!reason.empty()) {
      s_->stats.tokens_refused++;
      return grpc::Status(grpc::StatusCode::PERMISSION_DENIED, reason);
    }
    const std::string token = RandomToken();
    const auto now = Clock::now();
    if (s_->config.token_no_deadline) {
      s_->valid_until[token] = Clock::time_point::max();
    } else {
      const auto deadline = now + std::chrono::milliseconds(s_->config.token_ttl_ms);
      // With a ttl of -1000 and a grace of 5000 the client is told a deadline one second in the
      // past, yet the phone accepts the token for four more seconds.
      s_->valid_until[token] = deadline + std::chrono::milliseconds(s_->config.token_grace_ms);
      const auto ns =
          std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
      reply->mutable_deadline()->set_seconds(ns / 1000000000);
      reply->mutable_deadline()->set_nanos(static_cast<int32_t>(ns % 1000000000));
    }
    reply->set_token(token);
    s_->grants.push_back(token);
    s_->stats.tokens_granted++;
    return grpc::Status::OK;
  }

 private:
  PhoneServer::State* s_;
};

class ContactsService final : public ld::ContactsManager::Service {
 public:
  explicit ContactsService(PhoneServer::State* s) : s_(s) {}

  // Sends the whole address book in one reply; batch size, delay, failure point and legacy mode
  // affect only the stream method.
  grpc::Status ListContacts(grpc::ServerContext* ctx, const google::protobuf::Empty*,
                            ld::ListContactsReply* reply) override {
    if (!s_->Admit(*ctx)) return Unauthenticated();
    if (!s_->Hold(*ctx, &PhoneConfig::hold_contacts)) return grpc::Status(grpc::StatusCode::CANCELLED, "caller went away");
    std::lock_guard<std::mutex> lock(s_->mu);
    for (const auto& c : s_->config.contacts) Fill(reply->add_contacts(), c);
    return grpc::Status::OK;
  }

  grpc::Status ListContactsStream(grpc::ServerContext* ctx, const ld::ListContactsStreamRequest* req,
                                  grpc::ServerWriter<ld::ListContactsReply>* writer) override {
    // The token is checked before the legacy mode, so a caller without a valid one gets
    // UNAUTHENTICATED even from a phone that lacks the stream.
    if (!s_->Admit(*ctx)) return Unauthenticated();
    switch (s_->Config().legacy) {
      case LegacyMode::kNotImplemented:
        return grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "method ListContactsStream not implemented");
      case LegacyMode::kUnimplementedEmpty:
        return grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "");
      case LegacyMode::kNone:
        break;
    }
    if (!s_->Hold(*ctx, &PhoneConfig::hold_contacts)) return grpc::Status(grpc::StatusCode::CANCELLED, "caller went away");
    // Copied after the latch, so changes made while the call was held take effect; later ones do
    // not touch this stream.
    const PhoneConfig cfg = s_->Config();
    // A batch size asked for by the caller wins over the phone's own.
    const int batch = req->batch_size() > 0 ? req->batch_size() : cfg.batch_size;
    int sent = 0;
    // Every message goes through here, empty ones included, so all count towards fail_after: with
    // 2, two messages arrive and the third attempt fails; with 0, nothing is sent.
    auto send = [&](const ld::ListContactsReply& msg) -> grpc::Status {
      if (cfg.fail_after >= 0 && sent >= cfg.fail_after) {
        return grpc::Status(grpc::StatusCode::INTERNAL, "simulated stream failure");
      }
      if (cfg.message_delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(cfg.message_delay_ms));
      if (!writer->Write(msg)) return grpc::Status(grpc::StatusCode::CANCELLED, "client went away");
      ++sent;
      // Locked only after the write, so a slow reader does not block other calls.
      std::lock_guard<std::mutex> lock(s_->mu);
      s_->stats.stream_messages++;
      return grpc::Status::OK;
    };
    const ld::ListContactsReply empty;
    const size_t n = cfg.contacts.size();
    // 120 contacts in batches of 50 go out as 50, 50 and 20; with empty_messages that makes seven
    // messages. An empty address book sends none, or a single empty one.
    const size_t step = batch > 0 ? static_cast<size_t>(batch) : std::max<size_t>(n, 1);
    for (size_t i = 0; i < n; i += step) {
      if (cfg.empty_messages) {
        if (auto st = send(empty); !st.ok()) return st;
      }
      ld::ListContactsReply msg;
      for (size_t j = i; j < std::min(n, i + step); ++j) Fill(msg.add_contacts(), cfg.contacts[j]);
      if (auto st = send(msg); !st.ok()) return st;
    }
    if (cfg.empty_messages) {
      if (auto st = send(empty); !st.ok()) return st;
    }
    // A failure point past the last message fails the stream at its end.
    if (cfg.fail_after >= 0 && sent >= cfg.fail_after) {
      return grpc::Status(grpc::StatusCode::INTERNAL, "simulated stream failure");
    }
    return grpc::Status::OK;
  }

 private:
  PhoneServer::State* s_;
};

}  // namespace

std::unique_ptr<PhoneServer> PhoneServer::Start(PhoneConfig config, const ServerTls& tls,
                                                std::string* error) {
  std::unique_ptr<PhoneServer> phone(new PhoneServer());
  phone->state_ = std::make_shared<State>();
  phone->state_->config = std::move(config);
  // The BIO reads the PEM text in place, without a copy. It is freed before the result is tested,
  // so the failure path does not leak it.
  BIO* bio = BIO_new_mem_buf(tls.ca_pem.data(), static_cast<int>(tls.ca_pem.size()));
  phone->state_->ca.reset(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  if (!phone->state_->ca) {
    *error = "phone: cannot parse the CA certificate";
    return nullptr;
  }

  phone->services_.push_back(std::make_unique<PermissionService>(phone->state_.get()));
  phone->services_.push_back(std::make_unique<ContactsService>(phone->state_.get()));
  grpc::ServerBuilder builder;
  // Port 0 lets the system choose. BuildAndStart fills port_, which stays 0 if the bind failed.
  builder.AddListeningPort("127.0.0.1:0", MakeServerCredentials(tls), &phone->port_);
  // The builder does not take ownership: services_ keeps the services alive while the server runs,
  // as state_ does for the State they point to.
  for (auto& s : phone->services_) builder.RegisterService(s.get());
  phone->server_ = builder.BuildAndStart();
  if (!phone->server_ || phone->port_ == 0) {
    *error = "phone: cannot listen on 127.0.0.1";
    return nullptr;
  }
  return phone;
}

PhoneServer::~PhoneServer() { Shutdown(); }

void PhoneServer::Shutdown() {
  // Makes a second call harmless, such as the destructor's after an explicit Shutdown.
  if (!server_) return;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    // Set before the server stops; otherwise held calls would wait until the two-second deadline
    // cancels them.
    state_->stopping = true;
  }
  state_->changed.notify_all();
  server_->Shutdown(Clock::now() + std::chrono::seconds(2));
  server_->Wait();
  server_.reset();
}

std::string PhoneServer::ApiUrl() const {
  return "https://127.0.0.1:" + std::to_string(port_) + "/api";
}

void PhoneServer::Update(const std::function<void(PhoneConfig&)>& change) {
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    // Runs with the lock held, so the callback must not call this object's other locking methods,
    // such as Config or Stats: that would deadlock.
    change(state_->config);
  }
  state_->changed.notify_all();
}

bool PhoneServer::WaitForHeldCalls(int n, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(state_->mu);
  // held_calls never goes down and covers both latches: after one call was held and released,
  // waiting for the next one takes n = 2.
  return state_->changed.wait_for(lock, timeout, [&] { return state_->stats.held_calls >= n; });
}

PhoneConfig PhoneServer::Config() const { return state_->Config(); }

PhoneStats PhoneServer::Stats() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->stats;
}

std::vector<std::string> PhoneServer::Grants() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->grants;
}

// One entry per contacts call in order of arrival, rejected calls included.
std::vector<std::string> PhoneServer::TokensSeen() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->tokens_seen;
}

}  // namespace platform_sim
