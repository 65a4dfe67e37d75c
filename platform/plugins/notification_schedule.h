// The notifications that wait for their time, kept in a file of their own so
// that one due while the app was closed is shown at the next start. Written
// whole (writeWholeFile); a file that cannot be read is set aside and the
// schedule starts empty.
#pragma once

#include <QMap>
#include <QString>
#include <optional>

namespace morvaleq::plugins {

struct PendingNotification {
  qint64 id = 0;
  std::optional<QString> title;
  std::optional<QString> body;
  QString payload;
  qint64 dueMs = 0;  // since the epoch
};

class NotificationSchedule {
 public:
  // More than any configured list needs; a larger file is not read.
  static constexpr qint64 kMaxFileBytes = 4 * 1024 * 1024;

  explicit NotificationSchedule(QString path);
  const QString& path() const { return path_; }

  // By id. Entries that are malformed are left out.
  QMap<qint64, PendingNotification> load() const;
  // False when the file could not be written (logged).
  bool save(const QMap<qint64, PendingNotification>& pending) const;

 private:
  QString path_;
};

}  // namespace morvaleq::plugins
