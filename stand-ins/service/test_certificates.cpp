/*
 * Builds a throwaway certificate authority and the server certificates that depend on it, in
 * memory, when testCertificates() is first called. OpenSSL makes and signs them, and PEM text
 * carries them over into Qt's certificate and key types. A failed check throws, and makeAll()
 * turns the exception into the error text of the result, so callers have to look there.
 */
#include "stand-ins/service/test_certificates.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace morvaleq::standin {

namespace {

// Makes an OpenSSL free function part of the pointer's type, so the smart pointers below release
// their objects also when check() throws.
template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* pointer) const {
    Free(pointer);
  }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free>>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

KeyPtr newKey() {
  KeyPtr key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation failed");
  return key;
}

// The context supplies what the value text refers to: "hash" needs the subject's public key and
// "keyid:always" the issuer's key identifier.
void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  check(extension != nullptr, "certificate extension rejected");
  // The result is kept so that the extension can be freed before check() may throw; the
  // certificate holds its own copy. Position -1 appends.
  const int added = X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
  check(added == 1, "certificate extension not added");
}

// Holds borrowed pointers: the texts must live until makeCertificate() returns.
struct Subject {
  const char* commonName;
  std::vector<std::pair<int, const char*>> extensions;
};

// `issuer` null means self-signed with `key`.
CertPtr makeCertificate(const Subject& subject, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey) {
  CertPtr cert(X509_new());
  check(cert != nullptr, "certificate allocation failed");
  // X.509 counts versions from zero, so 2 means version 3, the one that allows extensions.
  check(X509_set_version(cert.get(), 2) == 1, "certificate version");
  unsigned char serial[16];
  check(RAND_bytes(serial, sizeof serial) == 1, "random serial");
  // Clears the top bit so that the serial is positive as a signed integer: a first byte of 0xff
  // becomes 0x7f.
  serial[0] &= 0x7f;
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  check(number != nullptr, "serial number");
  BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get()));
  BN_free(number);
  // A day of slack on both sides of the real clock: TLS checks real time,
  // whatever virtual time a test runs on.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24L * 3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
  // This is the certificate's own name object, edited in place. It must be complete before the
  // issuer is set, because a self-signed certificate copies it as its issuer.
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Morvaleq stand-in"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(subject.commonName), -1, -1, 0);
  check(X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name) == 1, "issuer name");
  // Has to come before the extensions, since the "hash" key identifier is computed from this key.
  check(X509_set_pubkey(cert.get(), key) == 1, "public key");
  for (const auto& [nid, value] : subject.extensions)
    addExtension(cert.get(), issuer ? issuer : cert.get(), nid, value);
  // Comes last because the signature covers everything set above. The call returns the signature's
  // length, hence the test for more than zero.
  check(X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) > 0, "signing failed");
  return cert;
}

QByteArray bioText(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  // The text belongs to the BIO and has no terminating zero, so it is copied by length before the
  // BIO is freed.
  return QByteArray(data, int(size));
}

QByteArray certificatePem(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  check(bio && PEM_write_bio_X509(bio.get(), cert) == 1, "certificate PEM");
  return bioText(bio.get());
}

QByteArray keyPem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  // No cipher is given, so the key is written unencrypted and toQt() can read it without a
  // passphrase.
  check(bio && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "key PEM");
  return bioText(bio.get());
}

CertifiedKey toQt(X509* cert, EVP_PKEY* key) {
  CertifiedKey result{QSslCertificate(certificatePem(cert), QSsl::Pem),
                      QSslKey(keyPem(key), QSsl::Ec, QSsl::Pem, QSsl::PrivateKey)};
  // Catches here what Qt's TLS layer cannot read, which would otherwise show up only as a failed
  // handshake.
  check(!result.certificate.isNull() && !result.key.isNull(), "certificate not readable by the TLS layer");
  return result;
}

std::vector<std::pair<int, const char*>> hostExtensions(const char* altNames, bool fromAuthority) {
  std::vector<std::pair<int, const char*>> list{
      {NID_basic_constraints, "critical,CA:FALSE"},
      {NID_key_usage, "critical,digitalSignature,keyEncipherment"},
      {NID_ext_key_usage, "serverAuth"},
      {NID_subject_alt_name, altNames},
      {NID_subject_key_identifier, "hash"},
  };
  // "always" makes the build fail if the issuer carries no key identifier, so the authority's own
  // "hash" extension must stay.
  if (fromAuthority) list.push_back({NID_authority_key_identifier, "keyid:always"});
  return list;
}

// After a failure, the certificates finished before it stay filled in and the later ones are null.
TestCertificates makeAll() {
  TestCertificates all;
  try {
    KeyPtr authorityKey = newKey();
    CertPtr authority = makeCertificate({"Morvaleq stand-in test CA",
                                         {{NID_basic_constraints, "critical,CA:TRUE"},
                                          {NID_key_usage, "critical,keyCertSign,cRLSign"},
                                          {NID_subject_key_identifier, "hash"}}},
                                        authorityKey.get(), nullptr, nullptr);
    all.authorityPem = certificatePem(authority.get());
    all.authority = QSslCertificate(all.authorityPem, QSsl::Pem);

    // One key serves all the server certificates, so they differ only in names and signer.
    KeyPtr hostKey = newKey();
    CertPtr host = makeCertificate({"127.0.0.1", hostExtensions("IP:127.0.0.1,DNS:localhost", true)},
                                   hostKey.get(), authority.get(), authorityKey.get());
    all.host = toQt(host.get(), hostKey.get());

    // Same names as the host certificate, so a client that refuses it does so for want of a
    // trusted signer. The next one is the reverse: a trusted signer but the wrong name.
    CertPtr selfSigned = makeCertificate({"127.0.0.1", hostExtensions("IP:127.0.0.1,DNS:localhost", false)},
                                         hostKey.get(), nullptr, nullptr);
    all.selfSigned = toQt(selfSigned.get(), hostKey.get());

    CertPtr otherName = makeCertificate({"other.invalid", hostExtensions("DNS:other.invalid", true)},
                                        hostKey.get(), authority.get(), authorityKey.get());
    all.otherName = toQt(otherName.get(), hostKey.get());

    // A named variable because the extension list keeps only its c_str(). The wildcard covers a
    // single label: a.domain matches, a.b.domain does not.
    const std::string nodeNames = std::string("DNS:*.") + kDemoNodeDomain + ",DNS:localhost";
    CertPtr nodes = makeCertificate({"*.nodes.morvaleq.example", hostExtensions(nodeNames.c_str(), true)},
                                    hostKey.get(), authority.get(), authorityKey.get());
    all.nodes = toQt(nodes.get(), hostKey.get());
  } catch (const std::exception& error) {
    all.error = QString::fromUtf8(error.what());
  }
  return all;
}

}  // namespace

const TestCertificates& testCertificates() {
  // Built once per process, so every host shares one authority and trusting it once is enough. A
  // failure is kept as well: later calls return the same error without another try.
  static const TestCertificates certificates = makeAll();
  return certificates;
}

}  // namespace morvaleq::standin
