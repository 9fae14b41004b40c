/*
 * Checks the signed token request against generated certificates, without a device or a channel.
 * The fixture writes a certificate set into its own directory and hands out the paths; the tests
 * build requests from those files and judge them with CheckTokenRequest, by comparing fields, or
 * by the error text. They cover several key kinds, subjects with no, one or two serial numbers,
 * extra text around the PEM blocks, and missing or wrong files. MakeCerts has to run before the
 * files are used.
 */
#include "sdk/token.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <fstream>
#include <sstream>

#include "sdk/keys.h"
#include "tools/platform-sim/certs.h"
#include "tools/platform-sim/test_env.h"
#include "tools/platform-sim/token_check.h"

namespace sdk {
namespace {

using platform_sim::KeyKind;

// Binary mode rules out any translation of line ends, which the byte comparisons rely on. A file
// that does not open gives an empty string.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

platform_sim::Cert ReadCert(const std::string& path) {
  const std::string pem = Slurp(path);
  // The BIO reads straight from pem's memory, so pem must stay alive and unchanged until parsing
  // is done. The parsed certificate does not refer to that memory.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  platform_sim::Cert cert(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  return cert;
}

class SdkTokenRequestTest : public ::testing::Test {
 protected:
  CertFiles Files() const {
    CertFiles f;
    f.ca = dir_.File(platform_sim::kCaCert);
    f.cert = dir_.File(platform_sim::kAppCert);
    f.key = dir_.File(platform_sim::kAppKey);
    return f;
  }
  void MakeCerts(platform_sim::CertSetOptions options) {
    // WriteCertSet reports a problem as text, so an empty string means success.
    ASSERT_EQ(platform_sim::WriteCertSet(dir_.path(), options), "");
  }

  platform_sim::TempDir dir_;
};

TEST_F(SdkTokenRequestTest, SignedRequestIsAcceptedForEveryKeyKindAndSerialForm) {
  const struct {
    KeyKind key;
    std::vector<std::string> serials;
  } cases[] = {
      {KeyKind::kEd25519, {"corvane.app.devaddrix"}},
      {KeyKind::kRsaPkcs8, {"corvane.app.devaddrix"}},
      {KeyKind::kRsaPkcs1, {"corvane.app.devaddrix"}},
      {KeyKind::kEd25519, {}},                   // signs the empty message
      {KeyKind::kRsaPkcs1, {}},
      {KeyKind::kEd25519, {"first", "second"}},  // signs the later one
  };
  for (const auto& c : cases) {
    MakeCerts({c.key, c.serials});
    auto req = genRequestAuthTokenRequest(Files());
    ASSERT_TRUE(req.ok()) << req.err.text();
    // Read again in each round, because MakeCerts has just rewritten the set in the same
    // directory.
    platform_sim::Cert ca = ReadCert(Files().ca);
    EXPECT_EQ(platform_sim::CheckTokenRequest(*req, ca.get()), "")
        << "key " << static_cast<int>(c.key) << ", " << c.serials.size() << " serials";
  }
}

TEST_F(SdkTokenRequestTest, RepeatedSerialNumberSignsTheLaterOne) {
  MakeCerts({KeyKind::kEd25519, {"first", "second"}});
  auto req = genRequestAuthTokenRequest(Files());
  ASSERT_TRUE(req.ok()) << req.err.text();
  KeyResult key = privateKeyFromPEM(Slurp(Files().key));
  ASSERT_FALSE(key.err);
  // Ed25519 is deterministic, so the signature tells which text was signed.
  EXPECT_EQ(req->signature(), SignMessage(*key.key, "second").signature);
  EXPECT_NE(req->signature(), SignMessage(*key.key, "first").signature);

  std::string tampered = req->signature();
  // Flipping one bit is enough to spoil the signature. This also shows that CheckTokenRequest can
  // refuse a request, which gives its empty answers in the other test their meaning.
  tampered[0] = static_cast<char>(tampered[0] ^ 1);
  req->set_signature(tampered);
  platform_sim::Cert ca = ReadCert(Files().ca);
  EXPECT_EQ(platform_sim::CheckTokenRequest(*req, ca.get()), "bad signature");
}

TEST_F(SdkTokenRequestTest, CertificatesTravelAsTheFilesBytes) {
  MakeCerts({});
  const CertFiles f = Files();
  // Text around the blocks, CRLF line ends and trailing newlines stay.
  const std::string box = "Platform CA\r\n" + Slurp(f.ca) + "\n\n";
  // PEM readers skip text outside the BEGIN and END lines, so both files still parse, yet their
  // bytes differ from what encoding the certificates again would give.
  const std::string app = "subject=app\n" + Slurp(f.cert) + "trailing words\n";
  ASSERT_TRUE(platform_sim::WriteFile(f.ca, box));
  ASSERT_TRUE(platform_sim::WriteFile(f.cert, app));
  auto req = genRequestAuthTokenRequest(f);
  ASSERT_TRUE(req.ok()) << req.err.text();
  EXPECT_EQ(req->box_cert(), box);
  EXPECT_EQ(req->app_cert(), app);
}

TEST_F(SdkTokenRequestTest, FailuresNameTheFirstProblem) {
  MakeCerts({});
  const CertFiles good = Files();
  // The three missing files have different names, so the error shows which one was tried first:
  // the CA.
  CertFiles all_missing;
  all_missing.ca = dir_.File("none.crt");
  all_missing.cert = dir_.File("none2.crt");
  all_missing.key = dir_.File("none.key");
  CertFiles key_missing = good;
  key_missing.key = dir_.File("none.key");
  CertFiles cert_not_pem = good;
  cert_not_pem.cert = dir_.File("garbage.crt");
  ASSERT_TRUE(platform_sim::WriteFile(cert_not_pem.cert, "not a certificate\n"));
  // A certificate in the key's place is well-formed PEM with the wrong block type, and the error
  // names that type.
  CertFiles key_is_cert = good;
  key_is_cert.key = good.cert;

  const struct {
    CertFiles files;
    std::string error;
  } cases[] = {
      {all_missing, "open " + all_missing.ca + ": no such file or directory"},
      {key_missing, "open " + key_missing.key + ": no such file or directory"},
      {cert_not_pem, "cannot load pem cert"},
      {key_is_cert, "Not support Private Key type: CERTIFICATE"},
  };
  for (const auto& c : cases) {
    auto req = genRequestAuthTokenRequest(c.files);
    EXPECT_FALSE(req.value);
    EXPECT_EQ(req.err.text(), c.error);
  }
}

}  // namespace
}  // namespace sdk
