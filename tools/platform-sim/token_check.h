#ifndef ADDRIX_TOOLS_PLATFORM_SIM_TOKEN_CHECK_H_
#define ADDRIX_TOOLS_PLATFORM_SIM_TOKEN_CHECK_H_

#include <openssl/x509.h>

#include <string>

#include "localdevice/permission.pb.h"

namespace platform_sim {

// Checks a token request as a device does: box_cert is the platform's CA
// `ca`; app_cert is signed by it; signature is the app certificate key's
// signature over the certificate subject's serialNumber (the later one when
// repeated, empty when absent): pure Ed25519, or PKCS #1 v1.5 over the raw
// bytes for RSA. Returns the reason for a refusal, empty when it is good.
std::string CheckTokenRequest(const corvane::apis::localdevice::RequestAuthTokenRequest& request,
                              X509* ca);

}  // namespace platform_sim

#endif  // ADDRIX_TOOLS_PLATFORM_SIM_TOKEN_CHECK_H_
