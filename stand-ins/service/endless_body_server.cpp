#include "stand-ins/service/endless_body_server.h"

#include <QElapsedTimer>
#include <QSslSocket>
#include <QTcpServer>

#include "stand-ins/service/test_certificates.h"

namespace morvaleq::standin {

namespace {

constexpr qsizetype kChunkBytes = 16 * 1024;
// What the server keeps queued in its socket: it writes more only as the
// system takes what it queued, so that it never buffers ahead of the client.
constexpr qint64 kQueuedBytes = 64 * 1024;

class EndlessReply : public QObject {
 public:
  EndlessReply(qintptr descriptor, std::shared_ptr<EndlessBodyServer::Counters> counters, QObject* parent)
      : QObject(parent), socket_(new QSslSocket(this)), counters_(std::move(counters)) {
    connect(socket_, &QSslSocket::readyRead, this, &EndlessReply::onReadyRead);
    connect(socket_, &QSslSocket::encryptedBytesWritten, this, [this](qint64 written) {
      counters_->sent += written;
      pump();
    });
    connect(socket_, &QSslSocket::disconnected, this, [this] {
      ++counters_->closed;
      deleteLater();
    });
    if (!socket_->setSocketDescriptor(descriptor)) {
      deleteLater();
      return;
    }
    // A small send buffer of its own, so that what the system holds for the
    // client is mostly the client's side.
    socket_->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, int(kQueuedBytes));
    const CertifiedKey& identity = testCertificates().host;
    socket_->setLocalCertificate(identity.certificate);
    socket_->setPrivateKey(identity.key);
    socket_->setPeerVerifyMode(QSslSocket::VerifyNone);
    socket_->startServerEncryption();
  }

 private:
  void onReadyRead() {
    head_ += socket_->readAll();
    if (started_ || !head_.contains("\r\n\r\n")) return;
    started_ = true;
    ++counters_->requests;
    socket_->write(
        "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
        "Transfer-Encoding: chunked\r\n\r\n");
    pump();
  }

  void pump() {
    if (!started_) return;
    static const QByteArray chunk =
        QByteArray::number(kChunkBytes, 16) + "\r\n" + QByteArray(kChunkBytes, 'x') + "\r\n";
    while (socket_->state() == QAbstractSocket::ConnectedState &&
           socket_->bytesToWrite() + socket_->encryptedBytesToWrite() < kQueuedBytes)
      socket_->write(chunk);
  }

  QSslSocket* socket_;
  std::shared_ptr<EndlessBodyServer::Counters> counters_;
  QByteArray head_;
  bool started_ = false;
};

}  // namespace

class EndlessBodyServer::Listener : public QTcpServer {
 public:
  explicit Listener(std::shared_ptr<Counters> counters) : counters_(std::move(counters)) {}

 protected:
  void incomingConnection(qintptr descriptor) override { new EndlessReply(descriptor, counters_, this); }

 private:
  std::shared_ptr<Counters> counters_;
};

EndlessBodyServer::EndlessBodyServer() {
  // Made before the thread starts: key generation is not for two threads at once.
  testCertificates();
  thread_.setObjectName(QStringLiteral("EndlessBody"));
  context_->moveToThread(&thread_);
  thread_.start();
  QMetaObject::invokeMethod(
      context_,
      [this] {
        listener_ = new Listener(counters_);
        if (listener_->listen(QHostAddress::LocalHost)) port_ = listener_->serverPort();
      },
      Qt::BlockingQueuedConnection);
}

EndlessBodyServer::~EndlessBodyServer() {
  // The connections go with the listener, on their own thread.
  QMetaObject::invokeMethod(
      context_,
      [this] {
        delete listener_;
        context_->deleteLater();  // as the thread ends
      },
      Qt::BlockingQueuedConnection);
  thread_.quit();
  thread_.wait();
}

void EndlessBodyServer::holdWhileSending(qint64 enough) const {
  // Real time: what is measured is how far the client's network reads ahead
  // while its thread is held, which no clock of the app moves.
  constexpr qint64 kQuietMs = 150;
  QElapsedTimer quiet;
  quiet.start();
  qint64 seen = bytesSent();
  while (seen < enough && quiet.elapsed() < kQuietMs) {
    QThread::yieldCurrentThread();
    if (const qint64 now = bytesSent(); now != seen) {
      seen = now;
      quiet.restart();
    }
  }
}

QString EndlessBodyServer::baseUrl() const { return QStringLiteral("https://127.0.0.1:%1").arg(port_); }

}  // namespace morvaleq::standin
