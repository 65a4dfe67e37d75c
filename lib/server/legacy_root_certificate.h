// The public root certificate that older systems lack: ISRG Root X1 of the
// Internet Security Research Group (self-signed, valid 2015-06-04 to
// 2035-06-04). Hosts whose chains end in it stay reachable on such systems.
#pragma once

#include <QList>
#include <QSslCertificate>
#include <QStringList>
#include <functional>

namespace morvaleq {

QSslCertificate legacyRootCertificate();
QByteArray legacyRootCertificatePem();

// Adds the certificate to the trusted roots of the process's default TLS
// configuration unless that configuration or the system's store trusts it
// already. True when it was added; raises when the certificate is unusable.
bool trustRootCertificate(const QSslCertificate& certificate,
                          const std::function<QList<QSslCertificate>()>& systemRoots);

// The name of the certificate's files in a hashed certificate folder: the
// subject-name hash in 8 hex digits (without the ".0", ".1" ... suffix).
QString subjectHashName(const QSslCertificate& certificate);
// Whether one of the hashed folders holds the certificate.
bool hashedFoldersHold(const QStringList& folders, const QSslCertificate& certificate);
// The system's hashed certificate folders: SSL_CERT_DIR, else the TLS library's own.
QStringList systemCertificateFolders();

// The legacy root with the system's own store. Where the system's hashed
// folders hold it, as nearly everywhere, nothing of Qt's TLS is loaded.
void addLegacyRootCertificate();

}  // namespace morvaleq
