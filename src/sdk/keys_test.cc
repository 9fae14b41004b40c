#include "sdk/keys.h"

#include <gtest/gtest.h>
#include <openssl/rsa.h>

#include "tools/platform-sim/certs.h"

namespace sdk {
namespace {

using platform_sim::KeyKind;

// Checks a signature with OpenSSL directly: Ed25519 over the message; RSA by
// recovering the signed bytes, which must be the message itself (no hash, no
// DigestInfo).
bool Verifies(EVP_PKEY* key, const std::string& msg, const std::string& sig) {
  const auto* m = reinterpret_cast<const unsigned char*>(msg.data());
  const auto* s = reinterpret_cast<const unsigned char*>(sig.data());
  if (EVP_PKEY_get_base_id(key) == EVP_PKEY_ED25519) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok = EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
                    EVP_DigestVerify(ctx, s, sig.size(), m, msg.size()) == 1;
    EVP_MD_CTX_free(ctx);
    return ok;
  }
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  std::string out(static_cast<size_t>(EVP_PKEY_get_size(key)), '\0');
  size_t len = out.size();
  const bool ok = EVP_PKEY_verify_recover_init(ctx) == 1 &&
                  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
                  EVP_PKEY_verify_recover(ctx, reinterpret_cast<unsigned char*>(out.data()), &len, s,
                                          sig.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  return ok && out.substr(0, len) == msg;
}

TEST(SdkKeysTest, SupportedKeysSignTheRawMessage) {
  for (KeyKind kind : {KeyKind::kEd25519, KeyKind::kRsaPkcs8, KeyKind::kRsaPkcs1}) {
    platform_sim::Key generated = platform_sim::GenerateKey(kind);
    ASSERT_TRUE(generated);
    // Text ahead of the block is skipped.
    const std::string pem = "issued for testing\n" + platform_sim::KeyPem(generated.get(), kind);
    KeyResult parsed = privateKeyFromPEM(pem);
    ASSERT_FALSE(parsed.err) << parsed.err.text();
    for (const std::string msg : {"corvane.app.devaddrix", ""}) {
      SignResult sig = SignMessage(*parsed.key, msg);
      ASSERT_FALSE(sig.err) << sig.err.text();
      EXPECT_TRUE(Verifies(generated.get(), msg, sig.signature)) << static_cast<int>(kind);
      // Both schemes are deterministic.
      EXPECT_EQ(SignMessage(*parsed.key, msg).signature, sig.signature);
    }
  }
}

TEST(SdkKeysTest, UnsupportedKeysFailWithTheirTexts) {
  platform_sim::Key ec = platform_sim::GenerateKey(KeyKind::kEcPkcs8);
  const struct {
    std::string pem;
    const char* error;
  } cases[] = {
      {platform_sim::KeyPem(ec.get(), KeyKind::kEcPkcs8), "unsupported private key type *ecdsa.PrivateKey"},
      {platform_sim::KeyPem(ec.get(), KeyKind::kEcSec1), "Not support Private Key type: EC PRIVATE KEY"},
      {"no key in here\n", "cannot parse private key"},
      {"", "cannot parse private key"},
      {"-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n",
       "Not support Private Key type: PUBLIC KEY"},
      {"-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n", "x509: failed to parse private key"},
      {"-----BEGIN RSA PRIVATE KEY-----\nAAAA\n-----END RSA PRIVATE KEY-----\n",
       "x509: failed to parse private key"},
  };
  for (const auto& c : cases) {
    KeyResult r = privateKeyFromPEM(c.pem);
    EXPECT_EQ(r.key, nullptr);
    EXPECT_EQ(r.err.text(), c.error) << c.pem;
  }
}

TEST(SdkKeysTest, CertFromPemReadsTheFirstBlockWhateverItsType) {
  platform_sim::Key key = platform_sim::GenerateKey(KeyKind::kEd25519);
  platform_sim::CertSpec spec;
  spec.common_name = "c";
  platform_sim::Cert cert = platform_sim::IssueCert(spec, key.get(), nullptr, nullptr);
  std::string pem = platform_sim::CertPem(cert.get());

  CertResult ok = certFromPEM("leading text\n" + pem);
  ASSERT_FALSE(ok.err) << ok.err.text();
  EXPECT_EQ(X509_cmp(ok.cert.get(), cert.get()), 0);

  std::string relabelled = pem;
  relabelled.replace(relabelled.find("BEGIN CERTIFICATE"), 17, "BEGIN TRUSTED THING");
  relabelled.replace(relabelled.find("END CERTIFICATE"), 15, "END TRUSTED THING");
  EXPECT_FALSE(certFromPEM(relabelled).err);

  EXPECT_EQ(certFromPEM("nothing").err.text(), "cannot load pem cert");
  EXPECT_TRUE(certFromPEM("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n").err);
}

TEST(SdkKeysTest, SubjectSerialNumberIsTheLaterOneOrEmpty) {
  platform_sim::Key key = platform_sim::GenerateKey(KeyKind::kEd25519);
  const struct {
    std::vector<std::string> serials;
    const char* expected;
  } cases[] = {{{}, ""}, {{"corvane.app.x"}, "corvane.app.x"}, {{"first", "second"}, "second"}};
  for (const auto& c : cases) {
    platform_sim::CertSpec spec;
    spec.common_name = "c";
    spec.serial_numbers = c.serials;
    platform_sim::Cert cert = platform_sim::IssueCert(spec, key.get(), nullptr, nullptr);
    ASSERT_TRUE(cert);
    EXPECT_EQ(SubjectSerialNumber(*cert), c.expected);
  }
}

}  // namespace
}  // namespace sdk
