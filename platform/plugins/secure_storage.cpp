/*
 * Keeps each account's values as one JSON object in a file of its own. Nothing is cached: an
 * operation locks the mutex, loads the whole file, and saves the whole map again if it changed
 * something. The load and the save share one lock, so two updates through the same object cannot
 * overwrite each other's keys. load() and save() take no lock themselves and rely on their callers
 * to hold it. Failures come out as SecureStorageError, with refused access told apart from the
 * rest.
 */
#include "platform/plugins/secure_storage.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QUrl>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "platform/core/set_aside_file.h"
#include "platform/core/whole_file.h"

namespace morvaleq::plugins {

using ordered_json = nlohmann::ordered_json;
using Kind = SecureStorageError::Kind;

namespace {

// Reads errno before anything else, as building the message could change it. Call it straight
// after the system call that failed.
[[noreturn]] void raiseFromErrno(const QString& what) {
  const int code = errno;
  const Kind kind = (code == EACCES || code == EPERM) ? Kind::FileAccess : Kind::Other;
  throw SecureStorageError(kind, (what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(code))).toStdString());
}

// A file that could not be opened for writing counts as refused access, along with an outright
// permission error.
Kind kindOfWrite(const WholeFileWriteError& failure) {
  return failure.error == QFileDevice::PermissionsError || failure.error == QFileDevice::OpenError
             ? Kind::FileAccess
             : Kind::Other;
}

}  // namespace

FileSecureStorage::FileSecureStorage(QString directory) : directory_(std::move(directory)) {}

QString FileSecureStorage::defaultDirectory() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Morvaleq/secure");
}

// The name "a.b/c" gives "a%2Eb%2Fc.json": the dot is encoded by request, the slash by default.
QString FileSecureStorage::accountFile(const QString& accountName) const {
  // Percent-encode everything but letters, digits, "-" and "_", so that no
  // account name can leave the folder or name a hidden file.
  QByteArray encoded = QUrl::toPercentEncoding(accountName, QByteArray(), QByteArrayLiteral(".~"));
  // An empty name would otherwise give ".json", which is a hidden file.
  if (encoded.isEmpty()) encoded = QByteArrayLiteral("%00");
  return directory_ + QLatin1Char('/') + QString::fromLatin1(encoded) + QStringLiteral(".json");
}

QMap<QString, QString> FileSecureStorage::load(const QString& path) {
  QMap<QString, QString> values;
  const WholeFileRead read = readWholeFile(path);
  if (read.outcome == WholeFileRead::Outcome::Absent) return values;
  // Thrown rather than treated as an empty store: a write that followed would save its one key
  // over all the values that could not be read.
  if (read.outcome == WholeFileRead::Outcome::Failed) {
    const Kind kind = (read.error == EACCES || read.error == EPERM) ? Kind::FileAccess : Kind::Other;
    throw SecureStorageError(
        kind,
        QStringLiteral("cannot open the secure store file %1: %2").arg(path, read.problem).toStdString());
  }
  // What is not a file, or is too large for a store, goes aside as an unparsable file does.
  auto parsed = parseReadJson(read);
  // Valid JSON that is not an object, such as [1], is treated like text that does not parse.
  if (parsed.is_discarded() || !parsed.is_object()) {
    // Set aside rather than overwritten, so that the store works again and nothing in it is lost.
    if (setAsideUnreadableFile(path, QStringLiteral("secure store file"), read.problem).isEmpty()) {
      // The reader reports no problem when the file was read but its content is not a store, so
      // the message needs words of its own.
      const QString problem = read.problem.isEmpty() ? QStringLiteral("it is not a store") : read.problem;
      throw SecureStorageError(
          Kind::Other,
          QStringLiteral("the secure store file %1 cannot be read (%2)").arg(path, problem).toStdString());
    }
    return values;
  }
  // Members that are not strings are skipped, so the next save of this account leaves them out.
  for (auto it = parsed.begin(); it != parsed.end(); ++it) {
    if (it.value().is_string())
      values.insert(QString::fromStdString(it.key()), QString::fromStdString(it.value().get<std::string>()));
  }
  return values;
}

void FileSecureStorage::save(const QString& path, const QMap<QString, QString>& values) const {
  // mkpath also succeeds when the folder exists. The mode is then set at each save, so a folder
  // made earlier with wider access is narrowed too.
  if (!QDir().mkpath(directory_)) raiseFromErrno(QStringLiteral("cannot create the secure store folder"));
  ::chmod(QFile::encodeName(directory_).constData(), 0700);
  // QMap iterates in key order and ordered_json keeps the order of insertion, so equal values give
  // equal text.
  ordered_json out = ordered_json::object();
  for (auto it = values.begin(); it != values.end(); ++it)
    out[it.key().toStdString()] = it.value().toStdString();
  const std::string text = out.dump();
  const auto failure = writeWholeFile(path, QByteArray::fromStdString(text),
                                      {.permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner});
  if (failure)
    throw SecureStorageError(
        kindOfWrite(*failure),
        QStringLiteral("cannot write the secure store file %1: %2").arg(path, failure->reason).toStdString());
}

QCoro::Task<std::optional<QString>> FileSecureStorage::read(SecureStorageOptions options, QString key) {
  // No co_await may come between this lock and the end of the function: a std::mutex must be
  // released by the thread that took it, and a resumed coroutine could be on another.
  std::lock_guard lock(mutex_);
  auto values = load(accountFile(options.accountName));
  auto it = values.find(key);
  if (it == values.end()) co_return std::nullopt;
  co_return *it;
}

QCoro::Task<void> FileSecureStorage::write(SecureStorageOptions options, QString key, QString value) {
  std::lock_guard lock(mutex_);
  const QString path = accountFile(options.accountName);
  // If the load throws, nothing is saved and the file stays as it was.
  auto values = load(path);
  values.insert(key, value);
  save(path, values);
  co_return;
}

// Not a coroutine itself; it hands back the task of removeKeys, which owns its arguments.
QCoro::Task<void> FileSecureStorage::remove(SecureStorageOptions options, QString key) {
  return removeKeys(std::move(options), QStringList(std::move(key)));
}

QCoro::Task<QMap<QString, QString>> FileSecureStorage::readAll(SecureStorageOptions options) {
  std::lock_guard lock(mutex_);
  co_return load(accountFile(options.accountName));
}

QCoro::Task<void> FileSecureStorage::removeKeys(SecureStorageOptions options, QStringList keys) {
  std::lock_guard lock(mutex_);
  const QString path = accountFile(options.accountName);
  auto values = load(path);
  qsizetype removed = 0;
  for (const QString& key : keys) removed += values.remove(key);
  // None of the keys was there, so the file is not rewritten, and an account without a file does
  // not get one.
  if (removed == 0) co_return;
  if (!values.isEmpty()) {
    // Other values remain; otherwise the file itself is deleted. A file that is already gone by
    // then is no error.
    save(path, values);
  } else if (!QFile::remove(path) && QFile::exists(path)) {
    raiseFromErrno(QStringLiteral("cannot remove the secure store file"));
  }
}

}  // namespace morvaleq::plugins
