// The public root certificate that older systems lack: ISRG Root X1 of the
// Internet Security Research Group (self-signed, valid 2015-06-04 to
// 2035-06-04). Hosts whose chains end in it stay reachable on such systems.
#pragma once

#include <QList>
#include <QSslCertificate>
#include <functional>

namespace morvaleq {

QSslCertificate legacyRootCertificate();

// Adds the certificate to the trusted roots of the process's default TLS
// configuration unless that configuration or the system's store trusts it
// already. True when it was added; raises when the certificate is unusable.
bool trustRootCertificate(const QSslCertificate& certificate,
                          const std::function<QList<QSslCertificate>()>& systemRoots);

// The legacy root with the system's own store.
void addLegacyRootCertificate();

}  // namespace morvaleq
