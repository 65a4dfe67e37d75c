// The device list of the route "unbind": the devices signed in to an account,
// one of which the user may unbind to free its place. Opened without
// arguments it lists the signed-in user's own devices, fetched with the
// status, and an unbind signs that device out on the server. Opened by the
// sign-in page at the device limit it lists the devices of that refusal, and
// an unbind hands the chosen device to the sign-in, which takes its place.
#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <memory>
#include <optional>

#include "lib/ui/screens.h"

namespace morvaleq {

class UserServiceImpl;

class DeviceListScreen : public QObject {
  Q_OBJECT
  // One map per device: "name", "model", "platformLine", "lastUsed" (texts,
  // shown as plain text), "current" and "loading" (flags).
  Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
  // The thin progress bar: the account service is busy or the list is being fetched.
  Q_PROPERTY(bool busy READ busy NOTIFY changed)

 public:
  struct Arguments {
    QVariantList tokens;
    std::optional<SignInRetry> login;
  };
  // The route table's values of "unbind".
  static Arguments argumentsOf(const QVariantMap& values);

  explicit DeviceListScreen(Arguments arguments, std::shared_ptr<UserServiceImpl> users = nullptr,
                            QObject* parent = nullptr);
  ~DeviceListScreen() override;

  QVariantList rows() const;
  bool busy() const;
  bool fetchingDevices() const { return fetchingDevices_; }
  // The entries as shown, without the screen's own marks.
  QVariantList devices() const;

  // A tap on "unbind" of a row.
  Q_INVOKABLE void unbind(int row);
  QCoro::Task<void> runUnbind(int row);

  // The last-use line of a device's "last_used" text.
  static QString lastUsedLine(const std::optional<QString>& lastUsed);

 signals:
  void changed();

 private:
  struct Entry {
    QVariantMap device;
    bool loading = false;
    quint64 key = 0;
  };
  void dependenciesChanged();
  QCoro::Task<void> fetchDevices();
  QCoro::Task<void> askForAccount();
  void setDevices(const QVariantList& devices);
  Entry* entryByKey(quint64 key);

  std::shared_ptr<UserServiceImpl> users_;
  QMetaObject::Connection watch_;
  std::optional<SignInRetry> login_;
  QList<Entry> entries_;
  quint64 nextKey_ = 1;
  bool fetchingDevices_ = false;
  bool refreshWanted_ = false;
  bool lastSignedIn_ = false;
  bool askingForAccount_ = false;
};

// Puts DeviceListScreen on the route "unbind".
void registerDeviceListScreen();

}  // namespace morvaleq
