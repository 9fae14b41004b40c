#ifndef ADDRIX_SDK_KEYS_H_
#define ADDRIX_SDK_KEYS_H_

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <string_view>

#include "sdk/rpc/error.h"

// The application's key and certificate as the device token request needs
// them: PEM decoding, key and certificate parsing, signing.

namespace sdk {

struct EvpPkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct X509Free {
  void operator()(X509* c) const { X509_free(c); }
};
using PrivateKey = std::unique_ptr<EVP_PKEY, EvpPkeyFree>;
using Certificate = std::unique_ptr<X509, X509Free>;

struct KeyResult {
  PrivateKey key;  // null when err is set
  rpc::Error err;
};
struct CertResult {
  Certificate cert;  // null when err is set
  rpc::Error err;
};
struct SignResult {
  std::string signature;
  rpc::Error err;
};

// A passphrase callback for OpenSSL's key readers that gives none. Without
// one, OpenSSL asks on the terminal for the passphrase of an encrypted key
// and start-up waits for a person; with it the key fails to parse at once.
int RefusePassphrase(char* buf, int size, int rwflag, void* userdata);

// The private key of the first PEM block of `pem` (text ahead of it is
// skipped): an Ed25519 or RSA key.
//  - no PEM block: "cannot parse private key";
//  - "PRIVATE KEY" (PKCS #8): an Ed25519 or RSA key; another kind of key
//    fails with "unsupported private key type <Go type>" (an EC key gives
//    "unsupported private key type *ecdsa.PrivateKey"); a parse failure
//    returns the parser's error;
//  - "RSA PRIVATE KEY" (PKCS #1): the RSA key or the parse error;
//  - any other block type: "Not support Private Key type: <block type>".
KeyResult privateKeyFromPEM(std::string_view pem);

// The X.509 certificate in the first PEM block of `pem`, whatever the
// block's type; "cannot load pem cert" when there is no block.
CertResult certFromPEM(std::string_view pem);

// The serialNumber attribute (OID 2.5.4.5) of the certificate's subject as
// UTF-8; the later one when the subject holds it twice, empty when absent.
std::string SubjectSerialNumber(const X509& cert);

// Signs `message` itself, with no pre-hash: pure Ed25519 (RFC 8032), or
// RSASSA-PKCS1-v1_5 over the raw bytes without a DigestInfo prefix. Both are
// deterministic.
SignResult SignMessage(EVP_PKEY& key, std::string_view message);

}  // namespace sdk

#endif  // ADDRIX_SDK_KEYS_H_
