#ifndef ADDRIX_TOOLS_PLATFORM_SIM_SERVER_TLS_H_
#define ADDRIX_TOOLS_PLATFORM_SIM_SERVER_TLS_H_

#include <grpcpp/security/server_credentials.h>

#include <memory>
#include <string>

namespace platform_sim {

// A server's TLS material: the CA that clients must be signed by, and the
// server's own certificate and key (PEM).
struct ServerTls {
  std::string ca_pem;
  std::string cert_pem;
  std::string key_pem;
};

// Loads the CA and one server's certificate and key from a certificate set
// folder (see certs.h); returns an error text, empty on success.
std::string LoadServerTls(const std::string& dir, const std::string& cert_file,
                          const std::string& key_file, ServerTls* out);

// TLS server credentials that require a client certificate and verify it
// against the CA, as the platform's servers do.
std::shared_ptr<grpc::ServerCredentials> MakeServerCredentials(const ServerTls& tls);

}  // namespace platform_sim

#endif  // ADDRIX_TOOLS_PLATFORM_SIM_SERVER_TLS_H_
