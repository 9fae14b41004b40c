#ifndef ADDRIX_TOOLS_PLATFORM_SIM_CERTS_H_
#define ADDRIX_TOOLS_PLATFORM_SIM_CERTS_H_

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

// Test certificates for the stand-in and the tests, made with OpenSSL: a CA
// (the platform's "box" CA), the application's certificate and key, and the
// server certificates of the gateway and of the phones. make-certs.sh makes
// the same set from the command line.

namespace platform_sim {

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct X509Free {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;

// The kind of a key and the PEM form it is written in.
enum class KeyKind {
  kEd25519,   // "PRIVATE KEY" (PKCS #8)
  kRsaPkcs8,  // RSA 2048, "PRIVATE KEY"
  kRsaPkcs1,  // RSA 2048, "RSA PRIVATE KEY"
  kEcPkcs8,   // EC P-256, "PRIVATE KEY"
  kEcSec1,    // EC P-256, "EC PRIVATE KEY"
};

Key GenerateKey(KeyKind kind);
std::string KeyPem(EVP_PKEY* key, KeyKind form);

struct CertSpec {
  std::string common_name;
  std::vector<std::string> serial_numbers;  // subject serialNumber attributes, in order
  bool is_ca = false;
  bool client_auth = false;  // extended key usage clientAuth
  bool server_auth = false;  // extended key usage serverAuth
  std::vector<std::string> dns_names;
  std::vector<std::string> ip_addresses;
};

// A certificate for `subject_key`, signed by `issuer`/`issuer_key`, or
// self-signed when `issuer` is null. Null on failure.
Cert IssueCert(const CertSpec& spec, EVP_PKEY* subject_key, X509* issuer, EVP_PKEY* issuer_key);
std::string CertPem(X509* cert);

// The file names of a certificate set in its folder.
inline constexpr char kCaCert[] = "box.crt";
inline constexpr char kCaKey[] = "box.key";
inline constexpr char kAppCert[] = "app.crt";
inline constexpr char kAppKey[] = "app.key";
inline constexpr char kGatewayCert[] = "gateway.crt";
inline constexpr char kGatewayKey[] = "gateway.key";
inline constexpr char kPhoneCert[] = "phone.crt";
inline constexpr char kPhoneKey[] = "phone.key";

struct CertSetOptions {
  KeyKind app_key = KeyKind::kEd25519;
  std::vector<std::string> app_serial_numbers = {"corvane.app.devaddrix"};
};

// Writes a whole set into `dir` (which must exist): the CA, the application's
// certificate and key (signed by the CA), the gateway's server certificate
// (DNS:localhost) and the phones' (IP:127.0.0.1, DNS:localhost). Returns an
// error text, empty on success.
std::string WriteCertSet(const std::string& dir, const CertSetOptions& options = CertSetOptions());

// Writes `data` to `path`; false on failure.
bool WriteFile(const std::string& path, const std::string& data);

}  // namespace platform_sim

#endif  // ADDRIX_TOOLS_PLATFORM_SIM_CERTS_H_
