/*
 * Turns PEM text into OpenSSL keys and certificates, reads the serial number from a certificate's
 * subject, and signs messages. The first PEM block is decoded to DER, and for keys its label picks
 * the parser. Results own their OpenSSL objects, and failures are returned as error texts. Paths
 * on which OpenSSL may have queued an error go through Clean.
 */
#include "sdk/keys.h"

#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <optional>

namespace sdk {

namespace {

// These deleters let unique_ptr free OpenSSL objects on every early return.
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct Pkcs8Free {
  void operator()(PKCS8_PRIV_KEY_INFO* p) const { PKCS8_PRIV_KEY_INFO_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct DecoderCtxFree {
  void operator()(OSSL_DECODER_CTX* c) const { OSSL_DECODER_CTX_free(c); }
};

// The label from the BEGIN line and the decoded bytes. The bytes may contain zeros, so their
// length counts, not a terminator.
struct PemBlock {
  std::string type;
  std::string der;
};

// OpenSSL keeps failures in a per-thread queue that other users of the
// library (the TLS stack) read; leave it empty.
template <class T>
T Clean(T value) {
  // The argument is complete by the time this runs, so clearing the queue cannot affect the error
  // text it carries.
  ERR_clear_error();
  return value;
}

std::optional<PemBlock> DecodeFirstPem(std::string_view pem) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long len = 0;
  // Text before the first BEGIN line is skipped. On success OpenSSL allocates all three buffers,
  // and they are freed below once copied. The header is dropped and nothing is decrypted here.
  if (!bio || PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1) {
    return Clean(std::optional<PemBlock>());
  }
  PemBlock block{name, std::string(reinterpret_cast<char*>(data), static_cast<size_t>(len))};
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(data);
  return block;
}

std::string ObjectText(const ASN1_OBJECT* obj) {
  char buf[128];
  // The last argument asks for dotted numbers instead of a name, such as 1.2.840.113549.1.1.1 for
  // RSA. The return value is the length of the full text even when the buffer cuts it, hence the
  // limit of 127 characters.
  const int n = OBJ_obj2txt(buf, sizeof buf, obj, 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(std::min<int>(n, sizeof buf - 1))) : "";
}

KeyResult ParsePkcs8(const std::string& der) {
  // d2i functions move the pointer they are given past what they read, so they get a copy of it.
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  std::unique_ptr<PKCS8_PRIV_KEY_INFO, Pkcs8Free> info(
      d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size())));
  if (!info) return Clean(KeyResult{nullptr, rpc::Error::New("x509: failed to parse private key")});
  const ASN1_OBJECT* algorithm = nullptr;
  PKCS8_pkey_get0(&algorithm, nullptr, nullptr, nullptr, info.get());
  // Built now because two branches below use it, and while info, which owns the algorithm object,
  // is alive.
  const rpc::Error unknown = rpc::Error::New(
      "x509: PKCS#8 wrapping contained private key with unknown algorithm: " + ObjectText(algorithm));

  // The wrapper has parsed by now; this step reads the key inside. An unknown algorithm and
  // damaged key bytes both fail here with the same text.
  PrivateKey key(EVP_PKCS82PKEY(info.get()));
  if (!key) return Clean(KeyResult{nullptr, unknown});
  switch (EVP_PKEY_get_base_id(key.get())) {
    case EVP_PKEY_ED25519:
    case EVP_PKEY_RSA:
      return KeyResult{std::move(key), rpc::Error()};
    // Kinds the platform's PKCS #8 parser knows but signing does not take;
    // the text names them by that parser's type names.
    case EVP_PKEY_EC:
      return KeyResult{nullptr, rpc::Error::New("unsupported private key type *ecdsa.PrivateKey")};
    case EVP_PKEY_X25519:
      return KeyResult{nullptr, rpc::Error::New("unsupported private key type *ecdh.PrivateKey")};
    default:
      // An RSA-PSS key ends here, since its base id differs from plain RSA; the text then shows
      // 1.2.840.113549.1.1.10.
      return KeyResult{nullptr, unknown};
  }
}

KeyResult ParsePkcs1(const std::string& der) {
  EVP_PKEY* raw = nullptr;
  // The decoder writes its key to raw. The arguments narrow it to a DER-encoded RSA key pair in
  // the algorithm's own structure, not a PKCS #8 wrapping.
  std::unique_ptr<OSSL_DECODER_CTX, DecoderCtxFree> dctx(OSSL_DECODER_CTX_new_for_pkey(
      &raw, "DER", "type-specific", "RSA", EVP_PKEY_KEYPAIR, nullptr, nullptr));
  if (dctx) OSSL_DECODER_CTX_set_pem_password_cb(dctx.get(), RefusePassphrase, nullptr);
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  size_t len = der.size();
  if (!dctx || OSSL_DECODER_from_data(dctx.get(), &p, &len) != 1 || raw == nullptr) {
    // A failed decode may still have set raw, which has no owner yet; freeing null does nothing.
    EVP_PKEY_free(raw);
    return Clean(KeyResult{nullptr, rpc::Error::New("x509: failed to parse private key")});
  }
  return KeyResult{PrivateKey(raw), rpc::Error()};
}

}  // namespace

// A negative result tells OpenSSL that no passphrase is available, so an encrypted key fails
// instead of waiting for input.
int RefusePassphrase(char*, int, int, void*) { return -1; }

KeyResult privateKeyFromPEM(std::string_view pem) {
  std::optional<PemBlock> block = DecodeFirstPem(pem);
  if (!block) return KeyResult{nullptr, rpc::Error::New("cannot parse private key")};
  // Labels must match exactly, and only the first block counts: a file with its certificate before
  // the key gives "Not support Private Key type: CERTIFICATE".
  if (block->type == "PRIVATE KEY") return ParsePkcs8(block->der);
  if (block->type == "RSA PRIVATE KEY") return ParsePkcs1(block->der);
  return KeyResult{nullptr, rpc::Error::New("Not support Private Key type: " + block->type)};
}

CertResult certFromPEM(std::string_view pem) {
  // The label is not looked at, so a block of another kind fails as a malformed certificate. From
  // a chain file the first certificate is taken.
  std::optional<PemBlock> block = DecodeFirstPem(pem);
  if (!block) return CertResult{nullptr, rpc::Error::New("cannot load pem cert")};
  const auto* p = reinterpret_cast<const unsigned char*>(block->der.data());
  Certificate cert(d2i_X509(nullptr, &p, static_cast<long>(block->der.size())));
  if (!cert) return Clean(CertResult{nullptr, rpc::Error::New("x509: malformed certificate")});
  return CertResult{std::move(cert), rpc::Error()};
}

std::string SubjectSerialNumber(const X509& cert) {
  const X509_NAME* subject = X509_get_subject_name(&cert);
  std::string value;
  // Each search starts after index i, and a negative result ends the loop. The last match wins:
  // with serialNumber entries at 1 and 3, the value comes from 3. This is the subject's attribute,
  // not the certificate's own serial number.
  for (int i = -1; (i = X509_NAME_get_index_by_NID(subject, NID_serialNumber, i)) >= 0;) {
    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, i));
    unsigned char* utf8 = nullptr;
    const int n = ASN1_STRING_to_UTF8(&utf8, data);
    // A failed conversion gives an empty value and leaves utf8 null, which the free below accepts.
    value = n >= 0 ? std::string(reinterpret_cast<char*>(utf8), static_cast<size_t>(n)) : "";
    OPENSSL_free(utf8);
  }
  return Clean(value);
}

SignResult SignMessage(EVP_PKEY& key, std::string_view message) {
  // An empty message (a subject without serialNumber) is signed too; give
  // OpenSSL a valid pointer for it.
  static const unsigned char kEmpty[1] = {0};
  const auto* msg =
      message.empty() ? kEmpty : reinterpret_cast<const unsigned char*>(message.data());
  switch (EVP_PKEY_get_base_id(&key)) {
    case EVP_PKEY_ED25519: {
      std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
      size_t len = 0;
      // Ed25519 does its own hashing, so no digest is named. The call with a null buffer only asks
      // for the signature's length; the one below signs.
      if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, &key) != 1 ||
          EVP_DigestSign(ctx.get(), nullptr, &len, msg, message.size()) != 1) {
        return Clean(SignResult{"", rpc::Error::New("ed25519: signing failed")});
      }
      std::string sig(len, '\0');
      if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len, msg,
                         message.size()) != 1) {
        return Clean(SignResult{"", rpc::Error::New("ed25519: signing failed")});
      }
      sig.resize(len);
      return SignResult{std::move(sig), rpc::Error()};
    }
    case EVP_PKEY_RSA: {
      // PKCS #1 v1.5 type-1 padding needs 11 bytes besides the message.
      const size_t k = static_cast<size_t>(EVP_PKEY_get_size(&key));
      // A 2048-bit key has k = 256, so 245 bytes still fit, while 246 + 11 = 257 is refused.
      // Adding on the left avoids the wrap that k - 11 would have for a tiny k.
      if (message.size() + 11 > k) {
        return SignResult{"", rpc::Error::New("crypto/rsa: message too long for RSA key size")};
      }
      std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(&key, nullptr));
      // No signature digest is set, so the provider pads and signs the bytes
      // as given: no hashing, no DigestInfo.
      std::string sig(k, '\0');
      size_t len = sig.size();
      // The order matters: padding can be set only after the init. len goes in as the buffer's
      // size and comes back as the bytes written.
      if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
          EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
          EVP_PKEY_sign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len, msg,
                        message.size()) != 1) {
        return Clean(SignResult{"", rpc::Error::New("crypto/rsa: signing failed")});
      }
      sig.resize(len);
      return SignResult{std::move(sig), rpc::Error()};
    }
    default:
      // privateKeyFromPEM hands out only Ed25519 and RSA keys, so this is for keys obtained in
      // another way.
      return SignResult{"", rpc::Error::New("unsupported private key type for signing")};
  }
}

}  // namespace sdk
