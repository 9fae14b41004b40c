/*
 * Reads a server's CA, certificate and key from disk into a ServerTls, and turns that into gRPC
 * credentials which demand a client certificate signed by that CA.
 */
#include "tools/platform-sim/server_tls.h"

#include <fstream>
#include <sstream>

#include "tools/platform-sim/certs.h"

namespace platform_sim {

namespace {

bool Slurp(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream buf;
  buf << in.rdbuf();
  *out = buf.str();
  return true;
}

}  // namespace

std::string LoadServerTls(const std::string& dir, const std::string& cert_file,
                          const std::string& key_file, ServerTls* out) {
  for (const auto& [name, dest] : {std::pair<std::string, std::string*>{kCaCert, &out->ca_pem},
                                   {cert_file, &out->cert_pem},
                                   {key_file, &out->key_pem}}) {
    // Loading stops at the first file that fails, so `out` may then be partly filled. An empty
    // file counts as unreadable too.
    if (!Slurp(dir + "/" + name, dest) || dest->empty()) return "cannot read " + dir + "/" + name;
  }
  return "";
}

std::shared_ptr<grpc::ServerCredentials> MakeServerCredentials(const ServerTls& tls) {
  grpc::SslServerCredentialsOptions opts(GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY);
  opts.pem_root_certs = tls.ca_pem;
  // The pair takes the private key first, then the certificate.
  opts.pem_key_cert_pairs.push_back({tls.key_pem, tls.cert_pem});
  return grpc::SslServerCredentials(opts);
}

}  // namespace platform_sim
