/*
 * Makes a CA and three certificates signed by it with OpenSSL, and writes them with their keys to
 * a folder as PEM files. WriteCertSet drives the work: the CA comes first because its key signs
 * the others, and writing starts only once all four certificates exist. GenerateKey and IssueCert
 * return owning pointers that are null on failure, which WriteCertSet turns into an error text. A
 * KeyKind chooses the algorithm in GenerateKey and the PEM layout in KeyPem.
 */
#include "tools/platform-sim/certs.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <fstream>

namespace platform_sim {

namespace {

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};

// The data pointer refers to the BIO's own buffer, which has no terminating zero, so the length is
// needed and the copy must be made before the BIO is freed.
std::string BioText(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(n));
}

bool AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Some values are computed from these certificates: "hash" needs the public key of cert, and
  // "keyid:always" the key identifier of issuer, so both must be in place before the call.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) return false;
  // X509_add_ext appends (-1) its own copy, so ext is freed whether or not this succeeds.
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

}  // namespace

Key GenerateKey(KeyKind kind) {
  switch (kind) {
    case KeyKind::kEd25519:
      return Key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    case KeyKind::kRsaPkcs8:
    case KeyKind::kRsaPkcs1:
      // The function is variadic and reads the RSA size as a size_t, so a plain int literal would
      // have the wrong type.
      return Key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048)));
    case KeyKind::kEcPkcs8:
    case KeyKind::kEcSec1:
      return Key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  }
  return nullptr;
}

std::string KeyPem(EVP_PKEY* key, KeyKind form) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  // The form only picks the writer; the algorithm comes from the key itself, so form should be the
  // kind the key was generated with.
  const bool traditional = form == KeyKind::kRsaPkcs1 || form == KeyKind::kEcSec1;
  const int ok = traditional
                     ? PEM_write_bio_PrivateKey_traditional(bio.get(), key, nullptr, nullptr, 0,
                                                            nullptr, nullptr)
                     : PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  return ok == 1 ? BioText(bio.get()) : "";
}

// Pass issuer and issuer_key together or leave both null: the first supplies the issuer name, the
// second the signature, and each is checked on its own.
Cert IssueCert(const CertSpec& spec, EVP_PKEY* subject_key, X509* issuer, EVP_PKEY* issuer_key) {
  Cert cert(X509_new());
  if (!cert) return nullptr;
  X509* x = cert.get();
  // The field counts from zero, so 2 means version 3, which extensions require.
  X509_set_version(x, 2);

  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  serial[0] &= 0x7f;  // positive
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x));
  BN_free(bn);

  // Starts one hour in the past, so a peer whose clock runs slightly behind still accepts the
  // certificate.
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 10L * 365 * 24 * 3600);
  X509_set_pubkey(x, subject_key);

  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("addrix test"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(spec.common_name.c_str()), -1, -1, 0);
  for (const auto& sn : spec.serial_numbers) {
    X509_NAME_add_entry_by_NID(name, NID_serialNumber, MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(sn.c_str()), -1, -1, 0);
  }
  // A self-signed certificate is its own signer, so its subject must be complete before it is
  // copied as the issuer name.
  X509* signer = issuer != nullptr ? issuer : x;
  X509_set_issuer_name(x, X509_get_subject_name(signer));

  bool ok = AddExtension(x, signer, NID_subject_key_identifier, "hash");
  if (issuer != nullptr) ok = ok && AddExtension(x, signer, NID_authority_key_identifier, "keyid:always");
  if (spec.is_ca) {
    ok = ok && AddExtension(x, signer, NID_basic_constraints, "critical,CA:TRUE") &&
         AddExtension(x, signer, NID_key_usage, "critical,keyCertSign,cRLSign,digitalSignature");
  } else {
    ok = ok && AddExtension(x, signer, NID_basic_constraints, "critical,CA:FALSE") &&
         AddExtension(x, signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
  }
  std::string eku;
  if (spec.server_auth) eku = "serverAuth";
  if (spec.client_auth) eku += eku.empty() ? "clientAuth" : ",clientAuth";
  if (!eku.empty()) ok = ok && AddExtension(x, signer, NID_ext_key_usage, eku);
  std::string san;
  // DNS names a and b followed by one address give "DNS:a,DNS:b,IP:" and the address; with
  // neither, no extension is added.
  for (const auto& d : spec.dns_names) san += (san.empty() ? "DNS:" : ",DNS:") + d;
  for (const auto& ip : spec.ip_addresses) san += (san.empty() ? "IP:" : ",IP:") + ip;
  if (!san.empty()) ok = ok && AddExtension(x, signer, NID_subject_alt_name, san);

  EVP_PKEY* sign_key = issuer_key != nullptr ? issuer_key : subject_key;
  // Ed25519 signs without a separate digest.
  const EVP_MD* md = EVP_PKEY_get_base_id(sign_key) == EVP_PKEY_ED25519 ? nullptr : EVP_sha256();
  // Signing comes last because the signature covers the fields and extensions above. X509_sign
  // returns the signature length, hence the > 0.
  ok = ok && X509_sign(x, sign_key, md) > 0;
  // Empties the thread's OpenSSL error queue, so leftovers from here are not taken for errors of a
  // later call.
  ERR_clear_error();
  return ok ? std::move(cert) : nullptr;
}

std::string CertPem(X509* cert) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  return PEM_write_bio_X509(bio.get(), cert) == 1 ? BioText(bio.get()) : "";
}

bool WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
  return static_cast<bool>(out);
}

std::string WriteCertSet(const std::string& dir, const CertSetOptions& options) {
  Key ca_key = GenerateKey(KeyKind::kEcPkcs8);
  CertSpec ca_spec;
  ca_spec.common_name = "addrix test box CA";
  ca_spec.is_ca = true;
  Cert ca = ca_key ? IssueCert(ca_spec, ca_key.get(), nullptr, nullptr) : nullptr;
  if (!ca) return "cannot make the CA certificate";

  Key app_key = GenerateKey(options.app_key);
  CertSpec app_spec;
  app_spec.common_name = "addrix test app";
  app_spec.serial_numbers = options.app_serial_numbers;
  app_spec.client_auth = true;
  Cert app = app_key ? IssueCert(app_spec, app_key.get(), ca.get(), ca_key.get()) : nullptr;
  if (!app) return "cannot make the application certificate";

  Key gw_key = GenerateKey(KeyKind::kEcPkcs8);
  CertSpec gw_spec;
  gw_spec.common_name = "addrix test gateway";
  gw_spec.server_auth = true;
  gw_spec.dns_names = {"localhost"};
  Cert gw = gw_key ? IssueCert(gw_spec, gw_key.get(), ca.get(), ca_key.get()) : nullptr;
  if (!gw) return "cannot make the gateway certificate";

  Key phone_key = GenerateKey(KeyKind::kEcPkcs8);
  CertSpec phone_spec;
  phone_spec.common_name = "addrix test phone";
  phone_spec.server_auth = true;
  phone_spec.dns_names = {"localhost"};
  phone_spec.ip_addresses = {"127.0.0.1"};
  Cert phone = phone_key ? IssueCert(phone_spec, phone_key.get(), ca.get(), ca_key.get()) : nullptr;
  if (!phone) return "cannot make the phone certificate";

  const std::string base = dir + "/";
  // Stops at the first file that fails and leaves those already written in place. The application
  // key uses the form from the options, the other keys PKCS #8.
  const bool ok = WriteFile(base + kCaCert, CertPem(ca.get())) &&
                  WriteFile(base + kCaKey, KeyPem(ca_key.get(), KeyKind::kEcPkcs8)) &&
                  WriteFile(base + kAppCert, CertPem(app.get())) &&
                  WriteFile(base + kAppKey, KeyPem(app_key.get(), options.app_key)) &&
                  WriteFile(base + kGatewayCert, CertPem(gw.get())) &&
                  WriteFile(base + kGatewayKey, KeyPem(gw_key.get(), KeyKind::kEcPkcs8)) &&
                  WriteFile(base + kPhoneCert, CertPem(phone.get())) &&
                  WriteFile(base + kPhoneKey, KeyPem(phone_key.get(), KeyKind::kEcPkcs8));
  return ok ? "" : "cannot write the certificate files in " + dir;
}

}  // namespace platform_sim
