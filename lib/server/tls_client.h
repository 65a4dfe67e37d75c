// TLS as a client, over bytes the caller carries to and from its socket.
// Every session shares one context of the process, into which the roots that
// the app names (namedRootCertificates) are loaded once, and again only after
// the deployment settings change; the system's roots are found in its hashed
// folders when a chain needs one. A QSslSocket builds a context of its own,
// with every root, for each connection, which is most of the cost of a short
// exchange. The peer's certificate is verified for the host name given,
// against those roots, as for every request of the app.
#pragma once

#include <QByteArray>
#include <QString>

struct bio_st;
struct ssl_st;

namespace morvaleq {

class TlsClient {
 public:
  // Starts the handshake for `host` (also the server name sent); the first
  // bytes to send are in takeOutgoing().
  explicit TlsClient(const QString& host);
  ~TlsClient();
  TlsClient(const TlsClient&) = delete;
  TlsClient& operator=(const TlsClient&) = delete;

  // Bytes that came from the peer: the handshake goes on with them, and once
  // it is done what they carry is decrypted.
  void receive(const QByteArray& bytes);
  // Encrypts `plain` once the handshake is done.
  void send(const QByteArray& plain);
  // What is to go to the peer now.
  QByteArray takeOutgoing();
  // What was decrypted since the last call.
  QByteArray takeReceived();

  bool encrypted() const { return encrypted_; }
  // The peer ended the session (it closes the connection next).
  bool closedByPeer() const { return closedByPeer_; }
  // Why the session failed (a certificate that does not verify among them);
  // empty while it has not.
  const QString& error() const { return error_; }

 private:
  void advance();
  bool keepGoing(int result, const char* step);

  QByteArray host_;  // as the certificate is checked for
  ssl_st* ssl_ = nullptr;
  bio_st* fromPeer_ = nullptr;
  bio_st* toPeer_ = nullptr;
  QByteArray received_;
  bool encrypted_ = false;
  bool closedByPeer_ = false;
  QString error_;
};

}  // namespace morvaleq
