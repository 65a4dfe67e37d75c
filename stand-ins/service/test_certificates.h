// A throw-away certificate authority and the host certificates of the stand-in,
// made with OpenSSL when first asked for; no key material lives in the tree.
#pragma once

#include <QByteArray>
#include <QSslCertificate>
#include <QSslKey>

namespace morvaleq::standin {

struct CertifiedKey {
  QSslCertificate certificate;
  QSslKey key;
};

struct TestCertificates {
  QSslCertificate authority;  // trust this one to accept `host`
  QByteArray authorityPem;
  CertifiedKey host;        // 127.0.0.1 and localhost, signed by the authority
  CertifiedKey selfSigned;  // 127.0.0.1 and localhost, signed by nobody trusted
  CertifiedKey otherName;   // signed by the authority for another name only
  CertifiedKey nodes;       // every demo node's host name (*.nodes.morvaleq.example), by the authority
  QString error;            // empty when every piece was made
};

// The domain under which the demo nodes have their host names.
inline constexpr char kDemoNodeDomain[] = "nodes.morvaleq.example";

// Made once per process (key generation is the slow part) and shared.
const TestCertificates& testCertificates();

}  // namespace morvaleq::standin
