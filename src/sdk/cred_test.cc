/*
 * Checks that BuildClientCredOption accepts a matching set of files and answers each kind of bad
 * input with null credentials and an exact error text. The fixture writes fresh certificate sets
 * into temporary directories for each test. The encrypted key case runs in a child process on its
 * own terminal, because a passphrase prompt would otherwise appear on the real terminal and could
 * hang the test.
 */
#include "sdk/cred.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>

#include "sdk/keys.h"
#include "tools/platform-sim/certs.h"
#include "tools/platform-sim/test_env.h"

namespace sdk {
namespace {

namespace ps = platform_sim;

class SdkCredTest : public ::testing::Test {
 protected:
  // Two separate sets are needed so that a key from b_ is well formed yet does not belong to the
  // certificate in a_. The two extra files can be read but hold no certificate, which tells a
  // parse failure from an open failure.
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
  // Each row spoils one argument and leaves the other two good, so the error can come from that
  // argument alone. The row that passes the certificate as the key has valid PEM in it, but no
  // private key.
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

// Runs `body` in a child process whose controlling terminal is a fresh
// pseudo-terminal, and returns what it wrote there. A child that prompts
// for a passphrase waits for an answer that never comes: after `limit` it
// is killed, and the output so far ends with "<killed>".
std::string OnATerminal(const std::function<std::string()>& body, std::chrono::seconds limit) {
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return "<forkpty failed>";
  if (pid == 0) {
    const std::string out = body();
    if (write(STDOUT_FILENO, out.data(), out.size()) < 0) _exit(2);
    // _exit skips the exit handlers and stream flushes inherited from the test process, which must
    // run only in the parent.
    _exit(0);
  }
  std::string seen;
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      kill(pid, SIGKILL);
      seen += "<killed>";
      break;
    }
    pollfd p{master, POLLIN, 0};
    // A timeout or an interrupting signal goes back to the top, where the time left is worked out
    // again, so interruptions cannot stretch the limit.
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[256];
    const ssize_t n = read(master, buf, sizeof buf);
    // On Linux the read fails, rather than returning 0, once the child's side is closed, so both
    // count as the end.
    if (n <= 0) break;  // the child closed the terminal: it ended
    seen.append(buf, static_cast<size_t>(n));
  }
  close(master);
  // Reaps the child, killed or not, so that no zombie stays behind.
  waitpid(pid, nullptr, 0);
  return seen;
}

TEST_F(SdkCredTest, AnEncryptedKeyFailsAtOnceWithoutAPrompt) {
  ps::Key key = ps::GenerateKey(ps::KeyKind::kRsaPkcs1);
  ASSERT_TRUE(key);
  // Encrypts the same key in either of two PEM forms: PKCS #8 names the encryption in the block's
  // label, the legacy form in a header inside the block. The length 6 leaves out the terminating
  // zero of kPass.
  auto encrypted = [&](bool pkcs8) {
    BIO* bio = BIO_new(BIO_s_mem());
    static const char kPass[] = "secret";
    if (pkcs8) {
      PEM_write_bio_PKCS8PrivateKey(bio, key.get(), EVP_aes_256_cbc(), kPass, 6, nullptr, nullptr);
    } else {
      PEM_write_bio_PrivateKey_traditional(bio, key.get(), EVP_aes_256_cbc(),
                                           reinterpret_cast<const unsigned char*>(kPass), 6, nullptr, nullptr);
    }
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<size_t>(n));
    BIO_free(bio);
    return pem;
  };
  const struct {
    const char* form;
    std::string pem;
    const char* token_error;  // of the token request's key reader
  } cases[] = {
      {"PKCS #8", encrypted(true), "Not support Private Key type: ENCRYPTED PRIVATE KEY"},
      {"legacy PEM", encrypted(false), "x509: failed to parse private key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    // The writers' results are not checked, so this makes sure the key really came out encrypted;
    // a plain key would never cause a prompt.
    ASSERT_NE(c.pem.find("ENCRYPTED"), std::string::npos) << c.pem;
    ASSERT_TRUE(ps::WriteFile(a_.File("encrypted.key"), c.pem));
    const std::string seen = OnATerminal(
        [&] {
          CredOption opt =
              BuildClientCredOption(a_.File(ps::kCaCert), a_.File("encrypted.key"), a_.File(ps::kAppCert));
          KeyResult parsed = privateKeyFromPEM(c.pem);
          return "[" + opt.err.text() + "][" + parsed.err.text() + "]";
        },
        std::chrono::seconds(10));
    // The whole terminal output is compared, so a prompt from either reader, or "<killed>" after
    // 10 seconds, fails the test. The legacy form must give "[tls: failed to parse private
    // key][x509: failed to parse private key]" and nothing else.
    EXPECT_EQ(seen, "[tls: failed to parse private key][" + std::string(c.token_error) + "]");
  }
}

}  // namespace
}  // namespace sdk
