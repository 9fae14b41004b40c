#ifndef ADDRIX_SDK_CRED_H_
#define ADDRIX_SDK_CRED_H_

#include <grpcpp/security/credentials.h>

#include <memory>
#include <string>

#include "sdk/rpc/error.h"

namespace sdk {

// The TLS dial option of the application: its client certificate and key,
// and the platform's CA as the only trust anchor.
struct CredOption {
  std::shared_ptr<grpc::ChannelCredentials> creds;  // null when err is set
  rpc::Error err;
};

// Builds the TLS dial option from the CA file, the key file and the
// certificate file, in that order. Everything is checked here, before
// anything is dialled:
//  - the certificate file holds at least one PEM certificate (a chain may
//    follow the first) and the key file a private key, and the key belongs
//    to the first certificate (the gRPC runtime does not check this, and a
//    blocking dial with a mismatched pair would wait for ever);
//  - the CA file holds at least one PEM certificate; every one of them is
//    trusted and nothing else (the runtime, given no roots, would silently
//    trust the system's).
// The server's certificate is always verified against those CAs, with the
// dial target's host (or "localhost" on a unix socket) as expected name.
CredOption BuildClientCredOption(const std::string& ca_file, const std::string& key_file,
                                 const std::string& cert_file);

}  // namespace sdk

#endif  // ADDRIX_SDK_CRED_H_
