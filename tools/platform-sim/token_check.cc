/*
 * Decides whether a device token request may be granted, returning the reason for a refusal or an
 * empty text. CheckTokenRequest compares the box certificate with the CA, checks that the CA
 * signed the app certificate, and only then uses that certificate's public key on the signature.
 * The signed message is not a field of the request: it is the serialNumber text in the app
 * certificate's subject. The first failing check decides the reason.
 */
#include "tools/platform-sim/token_check.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509_vfy.h>

#include <memory>

#include "tools/platform-sim/certs.h"

namespace platform_sim {

namespace {

Cert FirstCert(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
  // Frees the wrapper, not the PEM text, which it reads in place; a null bio is accepted. The Cert
  // is empty when nothing could be parsed.
  BIO_free(bio);
  return Cert(cert);
}

std::string LastSerialNumber(X509* cert) {
  X509_NAME* subject = X509_get_subject_name(cert);
  std::string value;
  // The search resumes after index i, so -1 starts at the first entry. With serialNumber entries
  // at 0 and 2, the loop visits both and keeps the one at 2; with none, the result is empty.
  for (int i = -1; (i = X509_NAME_get_index_by_NID(subject, NID_serialNumber, i)) >= 0;) {
    unsigned char* utf8 = nullptr;
    const int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, i)));
    value = n >= 0 ? std::string(reinterpret_cast<char*>(utf8), static_cast<size_t>(n)) : "";
    OPENSSL_free(utf8);
  }
  return value;
}

bool VerifiedByCa(X509* cert, X509* ca) {
  std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
  std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(),
                                                                        X509_STORE_CTX_free);
  if (!store || !ctx || X509_STORE_add_cert(store.get(), ca) != 1 ||
      X509_STORE_CTX_init(ctx.get(), store.get(), cert, nullptr) != 1) {
    return false;
  }
  // No intermediate certificates were supplied, so the app certificate must chain straight to the
  // CA. The verification also covers validity dates.
  return X509_verify_cert(ctx.get()) == 1;
}

bool SignatureValid(EVP_PKEY* key, const std::string& message, const std::string& signature) {
  static const unsigned char kEmpty[1] = {0};
  const auto* msg = message.empty() ? kEmpty : reinterpret_cast<const unsigned char*>(message.data());
  const auto* sig = reinterpret_cast<const unsigned char*>(signature.data());
  if (EVP_PKEY_get_base_id(key) == EVP_PKEY_ED25519) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Ed25519 does its own hashing, so no digest is named and the whole message goes in with one
    // call.
    return ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key) == 1 &&
           EVP_DigestVerify(ctx.get(), sig, signature.size(), msg, message.size()) == 1;
  }
  if (EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA) {
    // Recover what was signed and compare: the signed bytes are the message
    // itself, padded, with no digest.
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key, nullptr),
                                                                    EVP_PKEY_CTX_free);
    std::string recovered(static_cast<size_t>(EVP_PKEY_get_size(key)), '\0');
    // Goes in as the buffer's size and comes out as the number of bytes recovered: a 2048-bit key
    // gives a buffer of 256, cut down to the message's length on success.
    size_t len = recovered.size();
    if (!ctx || EVP_PKEY_verify_recover_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_verify_recover(ctx.get(), reinterpret_cast<unsigned char*>(recovered.data()), &len,
                                sig, signature.size()) != 1) {
      return false;
    }
    recovered.resize(len);
    return recovered == message;
  }
  return false;
}

}  // namespace

std::string CheckTokenRequest(const corvane::apis::localdevice::RequestAuthTokenRequest& request,
                              X509* ca) {
  std::string reason;
  Cert box = FirstCert(request.box_cert());
  Cert app = FirstCert(request.app_cert());
  if (!box || X509_cmp(box.get(), ca) != 0) {
    reason = "box_cert is not this platform's CA";
  } else if (!app) {
    reason = "app_cert holds no certificate";
  } else if (!VerifiedByCa(app.get(), ca)) {
    reason = "app_cert is not signed by the platform's CA";
  } else {
    EVP_PKEY* key = X509_get0_pubkey(app.get());
    if (key == nullptr || !SignatureValid(key, LastSerialNumber(app.get()), request.signature())) {
      reason = "bad signature";
    }
  }
  // Failed parsing or verification leaves entries in this thread's OpenSSL error queue, which a
  // later call could take for its own failure.
  ERR_clear_error();
  return reason;
}

}  // namespace platform_sim
