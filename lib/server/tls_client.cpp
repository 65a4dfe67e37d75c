#include "lib/server/tls_client.h"

#include <openssl/x509v3.h>

#include <QFile>
#include <QHash>
#include <QHostAddress>
#include <QSslCertificate>
#include <QUrl>
#include <algorithm>
#include <ctime>
#include <limits>
#include <optional>
#include <utility>

#include "lib/core/crypto_library.h"
#include "lib/server/http_client.h"
#include "lib/server/legacy_root_certificate.h"
#include "platform/core/deployment_settings.h"

namespace morvaleq {

namespace {

// The seconds in which every certificate of a verified chain is valid: from
// the latest start to the earliest end (excluded).
struct ValidityWindow {
  qint64 from = 0;
  qint64 until = 0;
};

// A region test meets the same chain again and again (one certificate for all
// of a deployment's nodes, or each node's own at every test): the verification
// of a chain is remembered, for the context whose roots it was made against.
constexpr qsizetype kMaxRememberedChains = 256;

// How a certificate's names are matched to the host.
constexpr unsigned int kHostFlags = X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS;

// The process's one client context, for one generation of the deployment
// settings (the extra roots are among them). Sessions still open when it is
// replaced keep the old one alive until they end.
struct SharedClientContext {
  quint64 generation = 0;
  SSL_CTX* context = nullptr;
  // By chainKey(): chains that verified against this context's roots.
  QHash<QByteArray, ValidityWindow> verified;
};

SharedClientContext& sharedState() {
  static SharedClientContext shared;
  return shared;
}

// What a chain's verification depends on besides the time, the host name and
// the roots: every certificate the peer sent, in order, as sent. Empty when
// one cannot be encoded.
QByteArray chainKey(const CryptoLibrary& tls, const OPENSSL_STACK* sent) {
  const int count = sent ? tls.OPENSSL_sk_num(sent) : 0;
  QByteArray key;
  for (int i = 0; i < count; ++i) {
    unsigned char* der = nullptr;
    const int size = tls.i2d_X509(static_cast<X509*>(tls.OPENSSL_sk_value(sent, i)), &der);
    if (size <= 0) return {};
    key.append(reinterpret_cast<const char*>(&size), sizeof size);
    key.append(reinterpret_cast<const char*>(der), size);
    tls.CRYPTO_free(der, OPENSSL_FILE, OPENSSL_LINE);
  }
  return key;
}

std::optional<qint64> secondsOf(const CryptoLibrary& tls, const ASN1_TIME* time) {
  std::tm parts{};
  if (!time || tls.ASN1_TIME_to_tm(time, &parts) != 1) return std::nullopt;
  return qint64(timegm(&parts));
}

std::optional<ValidityWindow> validityOf(const CryptoLibrary& tls, const OPENSSL_STACK* chain) {
  const int count = chain ? tls.OPENSSL_sk_num(chain) : 0;
  if (count < 1) return std::nullopt;
  ValidityWindow window{std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max()};
  for (int i = 0; i < count; ++i) {
    const auto* certificate = static_cast<const X509*>(tls.OPENSSL_sk_value(chain, i));
    const std::optional<qint64> from = secondsOf(tls, tls.X509_get0_notBefore(certificate));
    const std::optional<qint64> until = secondsOf(tls, tls.X509_get0_notAfter(certificate));
    if (!from || !until) return std::nullopt;
    window.from = std::max(window.from, *from);
    window.until = std::min(window.until, *until);
  }
  return window;
}

// In place of the library's own verification, which it calls: a chain that
// verified before against the same roots verifies again while all its
// certificates are still valid, as the library would find; the leaf is
// checked for this session's host as the library checks it. The peer still
// proves in each handshake that it holds the certificate's key.
int verifyChain(X509_STORE_CTX* store, void*) {
  const CryptoLibrary& tls = *cryptoLibrary();
  const auto* session = static_cast<const SSL*>(
      tls.X509_STORE_CTX_get_ex_data(store, tls.SSL_get_ex_data_X509_STORE_CTX_idx()));
  const auto* host = session ? static_cast<const QByteArray*>(tls.SSL_get_ex_data(session, 0)) : nullptr;
  SharedClientContext& shared = sharedState();
  // A session of a context since replaced verifies against roots that no longer hold.
  if (!host || tls.SSL_get_SSL_CTX(session) != shared.context) return tls.X509_verify_cert(store);
  const auto* sent = reinterpret_cast<const OPENSSL_STACK*>(tls.X509_STORE_CTX_get0_untrusted(store));
  const QByteArray key = chainKey(tls, sent);
  if (key.isEmpty()) return tls.X509_verify_cert(store);
  const qint64 now = qint64(std::time(nullptr));
  const auto found = shared.verified.constFind(key);
  if (found != shared.verified.cend() && found->from <= now && now < found->until) {
    X509* leaf = static_cast<X509*>(tls.OPENSSL_sk_value(sent, 0));
    if (tls.X509_check_host(leaf, host->constData(), size_t(host->size()), kHostFlags, nullptr) == 1)
      return 1;
    // Refused as the library refuses it.
    tls.X509_STORE_CTX_set_error(store, X509_V_ERR_HOSTNAME_MISMATCH);
    tls.X509_STORE_CTX_set_current_cert(store, leaf);
    return 0;
  }
  const int verified = tls.X509_verify_cert(store);
  if (verified != 1) return verified;
  if (const std::optional<ValidityWindow> window =
          validityOf(tls, reinterpret_cast<const OPENSSL_STACK*>(tls.X509_STORE_CTX_get0_chain(store)))) {
    if (shared.verified.size() >= kMaxRememberedChains) shared.verified.clear();
    shared.verified.insert(key, *window);
  }
  return verified;
}

SSL_CTX* sharedClientContext(const CryptoLibrary& tls) {
  SharedClientContext& shared = sharedState();
  const quint64 generation = DeploymentSettings::instance().generation();
  if (shared.context && shared.generation == generation) return shared.context;
  if (shared.context) tls.SSL_CTX_free(shared.context);
  shared = SharedClientContext{};
  SSL_CTX* context = tls.SSL_CTX_new(tls.TLS_client_method());
  if (!context) return nullptr;
  // As the network layer's own TLS: version 1.2 and later, the peer always verified.
  tls.SSL_CTX_ctrl(context, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr);
  tls.SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION);
  // A session that waits holds no buffers: many may be open at once.
  tls.SSL_CTX_ctrl(context, SSL_CTRL_MODE, SSL_MODE_RELEASE_BUFFERS, nullptr);
  tls.SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  // The system's roots are looked up in its hashed folders when a chain needs
  // one, as the network layer's own TLS does: reading the whole store first
  // takes a good part of a second.
  for (const QString& folder : systemCertificateFolders())
    tls.SSL_CTX_load_verify_dir(context, QFile::encodeName(folder).constData());
  tls.SSL_CTX_set_cert_verify_callback(context, verifyChain, nullptr);
  X509_STORE* store = tls.SSL_CTX_get_cert_store(context);
  for (const QSslCertificate& root : namedRootCertificates()) {
    const QByteArray der = root.toDer();
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.constData());
    X509* certificate = tls.d2i_X509(nullptr, &bytes, long(der.size()));
    if (!certificate) continue;
    tls.X509_STORE_add_cert(store, certificate);
    tls.X509_free(certificate);
  }
  // A missing folder or a root listed twice leaves an error behind that is none of a session's.
  tls.ERR_clear_error();
  shared.generation = generation;
  shared.context = context;
  return context;
}

}  // namespace

TlsClient::TlsClient(const QString& host) {
  const CryptoLibrary* tls = cryptoLibrary();
  if (!tls) {
    error_ = QStringLiteral("The TLS library is not available");
    return;
  }
  // An empty name would leave the certificate's name unchecked.
  const QByteArray name = QUrl::toAce(host);
  if (name.isEmpty() || name.contains('\0')) {
    error_ = QStringLiteral("No host name to verify the certificate for");
    return;
  }
  SSL_CTX* context = sharedClientContext(*tls);
  if (!context || !(ssl_ = tls->SSL_new(context))) {
    error_ = QStringLiteral("The TLS context could not be made");
    return;
  }
  fromPeer_ = tls->BIO_new(tls->BIO_s_mem());
  toPeer_ = tls->BIO_new(tls->BIO_s_mem());
  if (!fromPeer_ || !toPeer_) {
    if (fromPeer_) tls->BIO_free(std::exchange(fromPeer_, nullptr));
    if (toPeer_) tls->BIO_free(std::exchange(toPeer_, nullptr));
    error_ = QStringLiteral("The TLS context could not be made");
    return;
  }
  tls->SSL_set0_rbio(ssl_, fromPeer_);
  tls->SSL_set0_wbio(ssl_, toPeer_);
  tls->SSL_set_hostflags(ssl_, kHostFlags);
  if (tls->SSL_set1_host(ssl_, name.constData()) != 1) {
    error_ = QStringLiteral("The host name cannot be verified: ") + host;
    return;
  }
  // An address is matched to the certificate's addresses, by the library alone.
  if (QHostAddress(host).isNull()) {
    tls->SSL_ctrl(ssl_, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                  const_cast<char*>(name.constData()));
    host_ = name;
    tls->SSL_set_ex_data(ssl_, 0, &host_);
  }
  tls->SSL_set_connect_state(ssl_);
  advance();
}

TlsClient::~TlsClient() {
  // The session owns its two buffers.
  if (ssl_) cryptoLibrary()->SSL_free(ssl_);
}

void TlsClient::receive(const QByteArray& bytes) {
  if (!error_.isEmpty() || bytes.isEmpty()) return;
  if (cryptoLibrary()->BIO_write(fromPeer_, bytes.constData(), int(bytes.size())) != int(bytes.size())) {
    error_ = QStringLiteral("TLS failed: the bytes could not be taken");
    return;
  }
  advance();
}

void TlsClient::send(const QByteArray& plain) {
  if (!error_.isEmpty() || !encrypted_ || plain.isEmpty()) return;
  const CryptoLibrary& tls = *cryptoLibrary();
  tls.ERR_clear_error();
  const int written = tls.SSL_write(ssl_, plain.constData(), int(plain.size()));
  if (written <= 0) keepGoing(written, "write");
}

QByteArray TlsClient::takeOutgoing() {
  if (!toPeer_) return {};
  const CryptoLibrary& tls = *cryptoLibrary();
  QByteArray bytes(qsizetype(tls.BIO_ctrl(toPeer_, BIO_CTRL_PENDING, 0, nullptr)), Qt::Uninitialized);
  if (bytes.isEmpty()) return bytes;
  const int read = tls.BIO_read(toPeer_, bytes.data(), int(bytes.size()));
  bytes.truncate(qMax(read, 0));
  return bytes;
}

QByteArray TlsClient::takeReceived() { return std::exchange(received_, QByteArray()); }

void TlsClient::advance() {
  if (!error_.isEmpty()) return;
  const CryptoLibrary& tls = *cryptoLibrary();
  if (!encrypted_) {
    tls.ERR_clear_error();
    const int result = tls.SSL_do_handshake(ssl_);
    if (result != 1) return void(keepGoing(result, "handshake"));
    encrypted_ = true;
  }
  char buffer[16 * 1024];
  while (!closedByPeer_) {
    tls.ERR_clear_error();
    const int read = tls.SSL_read(ssl_, buffer, int(sizeof buffer));
    if (read <= 0) return void(keepGoing(read, "read"));
    received_.append(buffer, read);
  }
}

bool TlsClient::keepGoing(int result, const char* step) {
  const CryptoLibrary& tls = *cryptoLibrary();
  switch (tls.SSL_get_error(ssl_, result)) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
      return true;
    case SSL_ERROR_ZERO_RETURN:
      closedByPeer_ = true;
      return true;
    default:
      break;
  }
  const long verified = tls.SSL_get_verify_result(ssl_);
  if (verified != X509_V_OK) {
    error_ = QStringLiteral("The certificate could not be verified: ") +
             QString::fromUtf8(tls.X509_verify_cert_error_string(verified));
    return false;
  }
  char text[256] = {};
  if (const unsigned long code = tls.ERR_get_error()) tls.ERR_error_string_n(code, text, sizeof text);
  error_ = QStringLiteral("TLS failed in the %1: %2").arg(QLatin1String(step), QString::fromUtf8(text));
  return false;
}

}  // namespace morvaleq
