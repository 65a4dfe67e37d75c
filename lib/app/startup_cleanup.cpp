/*
 * Removes or moves what earlier versions left behind, without holding up the caller.
 * startStartupCleanup spawns the file deletion and the pruning of pending purchases, then goes
 * through the preference keys, moving the protected ones into encrypted storage and removing those
 * not on the keep-list. Each part can be repeated at every start, since it finds nothing to do
 * once its data is gone. The file remover and the clock are reached through replaceable accessors,
 * so the retries can be run without a real refusal.
 */
#include "lib/app/startup_cleanup.h"

#include <filesystem>
#include <stdexcept>

#include "lib/core/app_values.h"
#include "lib/core/encrypted_storage.h"
#include "lib/core/log.h"
#include "lib/core/preferences.h"
#include "lib/store/store_service.h"
#include "platform/core/async.h"
#include "platform/core/clock.h"
#include "platform/core/json_variant.h"
#include "platform/engine/engine.h"
#include "platform/plugins/path_provider.h"

namespace morvaleq {

namespace {

constexpr qint64 kRetryDelayMs = 1000;
// A pending purchase older than this is dropped.
constexpr qint64 kStaleAfterMicros = 72LL * 60 * 60 * 1000 * 1000;

// Uses the overload that reports through an error code. A file that is already gone gives no
// error, so it counts as removed.
std::error_code removeFile(const QString& path) {
  std::error_code error;
  std::filesystem::remove(std::filesystem::path(path.toStdString()), error);
  return error;
}

FileRemover& fileRemover() {
  static FileRemover remover = &removeFile;
  return remover;
}

// Only these two refusals are worth another try, as access may be granted a moment later; other
// errors end the attempt.
bool isFileAccessError(const std::error_code& error) {
  return error == std::errc::operation_not_permitted || error == std::errc::permission_denied;
}

QCoro::Task<void> deleteLegacySettingsFile() {
  // Normally filled by setUpServices; the plugin is asked again only when that lookup failed.
  std::optional<QString> folder = appValues().documentsPath;
  if (!folder) {
    auto* engine = engine::Engine::instance();
    if (!engine) throw std::runtime_error("the UI engine is not initialised");
    folder = co_await engine->plugins().get<plugins::PathProviderPlugin>()->documentsDirectory();
    if (!folder) throw std::runtime_error("the documents folder could not be found");
  }
  const std::optional<QString> file = legacySettingsFile(*folder, appAlias());
  if (!file) {
    // The alias becomes part of a path that is deleted, so one that could lead out of the folder,
    // such as "../x", stops here.
    writeLog("The app alias is not a plain file name; the legacy settings file is left alone");
    co_return;
  }
  co_await deleteFileWithRetry(*file);
}

QCoro::Task<void> prunePendingTransactionsFromStore() {
  try {
    prunePendingTransactions(co_await readSecureJson(QString::fromLatin1(kPendingTransactionsKey)));
  } catch (...) {
    // The stored purchases stay as they are.
  }
}

}  // namespace

bool isKeptPreference(const QString& key) {
  // Whole keys are compared: "host" is kept, but "hostList" is not.
  for (const char* kept : kKeptPreferenceKeys)
    if (key == QLatin1String(kept)) return true;
  return false;
}

bool isPlainFileName(const QString& name) {
  // Two dots are refused anywhere in the name, so "a..b" fails while "my.app" passes.
  if (name.isEmpty() || name.startsWith(QLatin1Char('.')) || name.contains(QLatin1String(".."))) return false;
  for (const QChar c : name)
    if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control) return false;
  return true;
}

std::optional<QString> legacySettingsFile(const QString& documentsDir, const QString& alias) {
  if (!isPlainFileName(alias)) return std::nullopt;
  return documentsDir + QLatin1Char('/') + alias + QStringLiteral(".json");
}

void setFileRemover(FileRemover remover) {
  fileRemover() = remover ? std::move(remover) : FileRemover(&removeFile);
}

// Checks the file anew on each round. With 5 retries a file that stays refused is tried 6 times
// over about 5 seconds. The path is taken by value because the coroutine is suspended between
// rounds.
QCoro::Task<void> deleteFileWithRetry(QString file, int retries) {
  std::error_code statusError;
  // Does not follow links, so a link is itself removed and its target stays. A status that cannot
  // be read counts as no file, and directories are left alone.
  const auto status = std::filesystem::symlink_status(std::filesystem::path(file.toStdString()), statusError);
  if (!std::filesystem::exists(status) || std::filesystem::is_directory(status)) co_return;
  const std::error_code error = fileRemover()(file);
  if (!error || !isFileAccessError(error) || retries <= 0) co_return;
  co_await clockService().delay(kRetryDelayMs);
  co_await deleteFileWithRetry(file, retries - 1);
}

bool isStaleTransaction(const QString&, const ordered_json& entry) {
  if (!entry.is_object()) throw std::invalid_argument("a pending purchase is not an object");
  const auto date = entry.find("transactionDate");
  if (date == entry.end() || date->is_null()) return true;
  if (!date->is_number_integer()) throw std::invalid_argument("a purchase date is not an integer");
  // 128 bits, so that no stored date can overflow the comparison.
  const __int128 dateMs =
      date->is_number_unsigned() ? __int128(date->get<std::uint64_t>()) : __int128(date->get<std::int64_t>());
  // The date is in milliseconds and the clock in microseconds. A date of 1,000,000 becomes
  // 1,000,000,000, plus 259,200,000,000 for 72 hours: the purchase is stale once the clock passes
  // 260,200,000,000. At exactly that value it is still kept.
  return __int128(clockService().nowMicros()) > dateMs * 1000 + kStaleAfterMicros;
}

void prunePendingTransactions(const std::optional<ordered_json>& value) {
  if (!value || value->is_null()) return;
  // Only a map can hold purchases; anything else is left for its owner to read.
  if (!value->is_object()) return;
  const QString key = QString::fromLatin1(kPendingTransactionsKey);
  try {
    // The result is built completely before anything is written, so an entry that raises midway
    // cannot leave a partly pruned value.
    ordered_json kept = ordered_json::object();
    for (auto it = value->begin(); it != value->end(); ++it)
      if (!isStaleTransaction(fromStd(it.key()), it.value())) kept[it.key()] = it.value();
    spawn(writeSecure(key, kept.empty() ? std::nullopt : std::optional<QString>(dumpJson(kept))));
  } catch (...) {
    // A malformed entry leaves the stored value unchanged.
  }
}

// The branches differ in conversion: lists become JSON, plain texts are copied as they are, and
// the old password is decrypted and stored under the new key "password". A key whose value cannot
// be read in the expected type is not copied.
void migrateLegacyPreference(const QString& key) {
  Preferences& store = preferences();
  if (key == QLatin1String("hostList") || key == QLatin1String("needleList")) {
    if (const auto list = store.getStringList(key))
      spawn(writeSecure(key, dumpJson(variantToJson(QVariant(*list)))));
  } else if (key == QLatin1String("username") || key == QLatin1String(kPendingTransactionsKey)) {
    if (const auto text = store.getString(key)) spawn(writeSecure(key, *text));
  } else if (key == QLatin1String("passwordSecure")) {
    // Undecryptable text becomes an encrypted empty text.
    if (const auto text = store.getString(key))
      spawn(writeSecure(QStringLiteral("password"), decryptText(*text, Padding::PKCS7)));
  }
  // Comes last, after the value has been read above. None of the migrated keys is on the
  // keep-list, so their removal is requested too.
  if (!isKeptPreference(key)) spawn(store.remove(key));
}

void startStartupCleanup() {
  spawn(deleteLegacySettingsFile());
  spawn(prunePendingTransactionsFromStore());
  for (const QString& key : preferences().getKeys()) migrateLegacyPreference(key);
}

}  // namespace morvaleq
