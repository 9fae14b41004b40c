/*
 * Turns a CA file, a key file and a certificate file into gRPC channel credentials, or into an
 * error with null credentials. The certificate and key files are read, parsed and matched before
 * the CA file is opened, so with several bad files the first in that order is the one reported.
 * What was parsed is then written back to PEM in memory and handed to gRPC.
 */
#include "sdk/cred.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <vector>

#include "sdk/keys.h"
#include "sdk/read_file.h"

namespace sdk {

namespace {

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using Bio = std::unique_ptr<BIO, BioFree>;

// The BIO reads the string's bytes in place, without a copy, so `data` must outlive it.
Bio ReadBio(const std::string& data) {
  return Bio(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
}

// Every PEM block of type CERTIFICATE that parses, in file order; other
// blocks and text between blocks are skipped.
std::vector<Certificate> ParseCertificates(const std::string& pem) {
  std::vector<Certificate> certs;
  Bio bio = ReadBio(pem);
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    // The end of the input also shows as a failed read, so this is the normal way out of the loop.
    if (!bio || PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1) break;
    if (std::string(name) == "CERTIFICATE") {
      // d2i_X509 moves the pointer it is given, so it gets a copy and `data` still points at the
      // start when freed.
      const unsigned char* p = data;
      if (X509* c = d2i_X509(nullptr, &p, len)) certs.emplace_back(c);
    }
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  // The last read leaves an error in this thread's OpenSSL queue, which a later TLS call could
  // take for its own.
  ERR_clear_error();
  return certs;
}

std::string ToPem(const std::vector<Certificate>& certs) {
  Bio bio(BIO_new(BIO_s_mem()));
  for (const auto& c : certs) PEM_write_bio_X509(bio.get(), c.get());
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  // The bytes belong to the BIO, so they are copied out before it is freed.
  return std::string(data, static_cast<size_t>(n));
}

std::string ToPem(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

CredOption Fail(rpc::Error err) {
  ERR_clear_error();
  return CredOption{nullptr, std::move(err)};
}

}  // namespace

CredOption BuildClientCredOption(const std::string& ca_file, const std::string& key_file,
                                 const std::string& cert_file) {
  // 1. The client key pair.
  std::string cert_pem;
  std::string key_pem;
  if (rpc::Error err = ReadFile(cert_file, &cert_pem)) return Fail(err);
  if (rpc::Error err = ReadFile(key_file, &key_pem)) return Fail(err);
  std::vector<Certificate> chain = ParseCertificates(cert_pem);
  if (chain.empty()) {
    return Fail(rpc::Error::New("tls: failed to find any PEM data in certificate input"));
  }
  Bio key_bio = ReadBio(key_pem);
  // Without a callback OpenSSL would ask for a passphrase on the terminal and wait; with this one
  // an encrypted key gives null.
  PrivateKey key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, RefusePassphrase, nullptr));
  if (!key) return Fail(rpc::Error::New("tls: failed to parse private key"));
  if (X509_check_private_key(chain.front().get(), key.get()) != 1) {
    return Fail(rpc::Error::New("tls: private key does not match public key"));
  }

  // 2-4. A private pool of the CA file's certificates.
  std::string ca_pem;
  if (rpc::Error err = ReadFile(ca_file, &ca_pem)) return Fail(err);
  std::vector<Certificate> roots = ParseCertificates(ca_pem);
  if (roots.empty()) {
    return Fail(rpc::Error::New("credentials: failed to append certificates from " + ca_file));
  }

  // 5-6. The runtime gets exactly what was checked, re-encoded, so it cannot
  // read the files differently.
  grpc::SslCredentialsOptions opts;
  opts.pem_root_certs = ToPem(roots);
  opts.pem_private_key = ToPem(key.get());
  opts.pem_cert_chain = ToPem(chain);
  ERR_clear_error();
  std::shared_ptr<grpc::ChannelCredentials> creds = grpc::SslCredentials(opts);
  if (!creds) return Fail(rpc::Error::New("credentials: cannot create TLS credentials"));
  return CredOption{std::move(creds), rpc::Error()};
}

}  // namespace sdk
