#include "sdk/cred.h"

#include <gtest/gtest.h>

#include "tools/platform-sim/certs.h"
#include "tools/platform-sim/test_env.h"

namespace sdk {
namespace {

namespace ps = platform_sim;

class SdkCredTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ps::WriteCertSet(a_.path()), "");
    ASSERT_EQ(ps::WriteCertSet(b_.path()), "");
    ASSERT_TRUE(ps::WriteFile(a_.File("empty.crt"), ""));
    ASSERT_TRUE(ps::WriteFile(a_.File("junk.crt"), "no certificates here\n"));
  }
  ps::TempDir a_;
  ps::TempDir b_;
};

TEST_F(SdkCredTest, GoodFilesGiveTlsCredentials) {
  CredOption opt = BuildClientCredOption(a_.File(ps::kCaCert), a_.File(ps::kAppKey), a_.File(ps::kAppCert));
  EXPECT_FALSE(opt.err) << opt.err.text();
  EXPECT_NE(opt.creds, nullptr);
}

TEST_F(SdkCredTest, BadFilesFailBeforeAnythingIsDialled) {
  const struct {
    std::string ca, key, cert, error;
  } cases[] = {
      {a_.File(ps::kCaCert), b_.File(ps::kAppKey), a_.File(ps::kAppCert),
       "tls: private key does not match public key"},
      {a_.File("empty.crt"), a_.File(ps::kAppKey), a_.File(ps::kAppCert),
       "credentials: failed to append certificates from " + a_.File("empty.crt")},
      {a_.File("junk.crt"), a_.File(ps::kAppKey), a_.File(ps::kAppCert),
       "credentials: failed to append certificates from " + a_.File("junk.crt")},
      {a_.File(ps::kCaCert), a_.File(ps::kAppKey), a_.File("missing.crt"),
       "open " + a_.File("missing.crt") + ": no such file or directory"},
      {a_.File(ps::kCaCert), a_.File("missing.key"), a_.File(ps::kAppCert),
       "open " + a_.File("missing.key") + ": no such file or directory"},
      {a_.File("missing-ca.crt"), a_.File(ps::kAppKey), a_.File(ps::kAppCert),
       "open " + a_.File("missing-ca.crt") + ": no such file or directory"},
      {a_.File(ps::kCaCert), a_.File(ps::kAppCert), a_.File(ps::kAppCert), "tls: failed to parse private key"},
      {a_.File(ps::kCaCert), a_.File(ps::kAppKey), a_.File("junk.crt"),
       "tls: failed to find any PEM data in certificate input"},
  };
  for (const auto& c : cases) {
    CredOption opt = BuildClientCredOption(c.ca, c.key, c.cert);
    EXPECT_EQ(opt.creds, nullptr);
    EXPECT_EQ(opt.err.text(), c.error);
  }
}

}  // namespace
}  // namespace sdk
