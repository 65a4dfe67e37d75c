// The clean-up that follows the hand-over to the home route at every start:
// the legacy settings file of an earlier version goes, stale pending
// purchases are dropped, legacy preferences that must be protected move into
// encrypted storage, and every preference that is not on the keep-list is
// removed. Once the legacy data is gone they change nothing.
#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <array>
#include <functional>
#include <optional>
#include <system_error>

#include "lib/core/json_values.h"

namespace morvaleq {

// Every preference key that survives a start, with its owner. A new
// preference key must join this list.
inline constexpr std::array<const char*, 22> kKeptPreferenceKeys = {
    "privacyPolicyAgreed",       // consent: init screen, notifications, host re-check, tunnel
    "batteryOptimisationShown",  // nothing in this build
    "appLaunchTime",             // init screen, notifications, home screen
    "nextConfig",                // configuration refresh, background runs
    "storedNotifications",       // notifications, background runs
    "foregroundLastRun",         // background runs
    "backgroundLastRun",         // background runs
    "pushLastRun",               // the push entry's last run; nothing in this build
    "langCode",                  // localizer, analytics
    "countryCode",               // localizer
    "globalMode",                // tunnel
    "dnsMode",                   // tunnel
    "guest",                     // account
    "isNewUser",                 // account
    "userNeverPurchased",        // account
    "hideHomeNotice",            // home
    "showSitesOnConnect",        // home
    "sitesStayOpen",             // home
    "hideRouteModeTip",          // home, host re-check, diagnostics
    "hideDNSModeTip",            // home, host re-check, diagnostics
    "host",  // start-up, init screen, background runs, host discovery and re-check, diagnostics
    "app",   // start-up, host re-check, diagnostics
};
bool isKeptPreference(const QString& key);

// Whether an alias may name a file: not empty, no path separator, no "..",
// no leading dot, no control character.
bool isPlainFileName(const QString& name);
// The legacy settings file: the alias followed by ".json" in the documents
// folder; none when the alias is not a plain name.
std::optional<QString> legacySettingsFile(const QString& documentsDir, const QString& alias);

// Removes one file; the operating system's error, none when it went. Tests replace it.
using FileRemover = std::function<std::error_code(const QString& path)>;
// nullptr restores the real removal.
void setFileRemover(FileRemover remover);

// Deletes the file when it exists; a refusal as not permitted or permission
// denied is tried again 1 second later, at most `retries` more times. Never fails.
QCoro::Task<void> deleteFileWithRetry(QString file, int retries = 5);

// A pending purchase without a usable "transactionDate" or older than 72 hours.
// Raises std::invalid_argument for an entry that is not an object or a date
// that is not an integer.
bool isStaleTransaction(const QString& identifier, const ordered_json& entry);
// Drops the stale entries of the stored "pendingTransactions" (null: nothing
// to do); the rest is written back, or the value deleted when none is left.
// A malformed value is left as it is.
void prunePendingTransactions(const std::optional<ordered_json>& value);

// Copies a legacy preference into encrypted storage and removes every key
// that is not on the keep-list. Nothing is awaited.
void migrateLegacyPreference(const QString& key);

// The three clean-ups in order, none awaited: the legacy file, the pruning,
// the migration of every preference key held now.
void startStartupCleanup();

}  // namespace morvaleq
