// Fakes of the platform plug-ins, scriptable by tests.
#pragma once

#include <QMap>
#include <QSet>
#include <QStringList>
#include <QVariantMap>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/core/async.h"
#include "platform/core/clock.h"
#include "platform/plugins/analytics_client.h"
#include "platform/plugins/app_links.h"
#include "platform/plugins/clipboard.h"
#include "platform/plugins/device_info.h"
#include "platform/plugins/image_cache.h"
#include "platform/plugins/notifications.h"
#include "platform/plugins/package_info.h"
#include "platform/plugins/path_provider.h"
#include "platform/plugins/preferences.h"
#include "platform/plugins/secure_storage.h"
#include "platform/plugins/share_sheet.h"
#include "platform/plugins/tray.h"
#include "platform/plugins/url_launcher.h"
#include "platform/plugins/window_manager.h"
#include "tests/support/file_bytes.h"

namespace morvaleq::testing {

// Keeps the stored preferences in an open map, so a test seeds `values` beforehand and inspects it
// afterwards. The overrides are coroutines, so an exception thrown inside one is held by the
// returned task and reaches the caller when it awaits, not at the call itself. The same holds for
// the other task-returning fakes below.
class FakePreferences : public plugins::PreferencesPlugin {
 public:
  QVariantMap values;
  // Affects getAll alone; setValue, remove and clear go on working while it is set.
  bool failLoad = false;
  // Counts attempts, including those that failLoad turns into an exception.
  int loads = 0;

  QCoro::Task<QVariantMap> getAll() override {
    ++loads;
    if (failLoad) throw std::runtime_error("preferences unreadable");
    QVariantMap copy = values;  // QCoro moves from a member given to co_return
    co_return copy;
  }
  QCoro::Task<void> setValue(QString key, QVariant value) override {
    values.insert(key, value);
    co_return;
  }
  QCoro::Task<void> remove(QString key) override {
    values.remove(key);
    co_return;
  }
  QCoro::Task<void> clear() override {
    values.clear();
    co_return;
  }
};

// Stores values per account name, so the same key under two accounts stays separate. Each
// operation counts itself and notes the account before it can fail, which lets a test check
// refused calls too.
class FakeSecureStorage : public plugins::SecureStoragePlugin {
 public:
  using Kind = plugins::SecureStorageError::Kind;
  QMap<QString, QMap<QString, QString>> accounts;  // account name -> key -> stored text
  // The next this many operations of each kind fail with `failKind`.
  int failReads = 0, failWrites = 0, failRemoves = 0;
  // Shared by all three failure counters; reads and writes scripted to fail together report the
  // same kind.
  Kind failKind = Kind::FileAccess;
  int reads = 0, writes = 0, removes = 0;
  QString lastAccount;

  QCoro::Task<std::optional<QString>> read(plugins::SecureStorageOptions options, QString key) override {
    ++reads;
    lastAccount = options.accountName;
    // Counts down to zero and then lets reads through: with failReads = 2 the first and second
    // read throw, the third one answers, and `reads` ends at 3.
    if (failReads > 0) {
      --failReads;
      throw plugins::SecureStorageError(failKind, "read refused");
    }
    // Indexing creates an empty account for a name not seen before, so after a read of an unknown
    // account `accounts` contains that name with no keys.
    auto& values = accounts[options.accountName];
    if (!values.contains(key)) co_return std::nullopt;
    co_return values.value(key);
  }
  QCoro::Task<void> write(plugins::SecureStorageOptions options, QString key, QString value) override {
    ++writes;
    lastAccount = options.accountName;
    // Thrown before the insert, so a refused write leaves the earlier value in place.
    if (failWrites > 0) {
      --failWrites;
      throw plugins::SecureStorageError(failKind, "write refused");
    }
    accounts[options.accountName].insert(key, value);
    co_return;
  }
  QCoro::Task<void> remove(plugins::SecureStorageOptions options, QString key) override {
    ++removes;
    lastAccount = options.accountName;
    if (failRemoves > 0) {
      --failRemoves;
      throw plugins::SecureStorageError(failKind, "remove refused");
    }
    // Removing a key that is not there succeeds quietly, and an account emptied this way stays in
    // the map.
    accounts[options.accountName].remove(key);
    co_return;
  }
};

class FakePackageInfo : public plugins::PackageInfoPlugin {
 public:
  // A test may change this at any time; each load hands out a copy of the value as it is then.
  plugins::PackageInfo info{QStringLiteral("Morvaleq"), QStringLiteral("com.morvaleq.mac"), QStringLiteral("1.6.0"),
                            QStringLiteral("160")};
  QCoro::Task<plugins::PackageInfo> load() override {
    plugins::PackageInfo copy = info;
    co_return copy;
  }
};

class FakePathProvider : public plugins::PathProviderPlugin {
 public:
  std::optional<QString> documents = QStringLiteral("/tmp/morvaleq-test-documents");
  // Only documentsDirectory looks at this; the other folders still answer.
  bool fail = false;
  QCoro::Task<std::optional<QString>> documentsDirectory() override {
    if (fail) throw std::runtime_error("no documents folder");
    // The temporary is what gets moved into the task's result, so `documents` keeps its value for
    // the next call.
    co_return std::optional<QString>(documents);
  }
  QString temporary = QStringLiteral("/tmp");
  QCoro::Task<std::optional<QString>> temporaryDirectory() override { co_return std::optional<QString>(temporary); }
  // Shares the documents folder, so a test that writes through both sees the files side by side.
  QCoro::Task<std::optional<QString>> applicationSupportDirectory() override {
    co_return std::optional<QString>(documents);
  }
  // The documents folder unless set; none when `noDownloads`.
  std::optional<QString> downloads;
  bool noDownloads = false;
  QCoro::Task<std::optional<QString>> downloadsDirectory() override {
    // Precedence is noDownloads, then `downloads`, then `documents`. When both optionals are empty
    // the answer is none as well, even without noDownloads.
    if (noDownloads) co_return std::nullopt;
    co_return std::optional<QString>(downloads ? downloads : documents);
  }
};

class FakeDeviceInfo : public plugins::DeviceInfoPlugin {
 public:
  // Built by a lambda that sets four fields by name and leaves the rest of the structure at its
  // defaults.
  plugins::DeviceInfo info = [] {
    plugins::DeviceInfo d;
    d.computerName = QStringLiteral("Test Mac");
    d.hostName = QStringLiteral("test-mac");
    d.model = QStringLiteral("MacBookPro18,1");
    d.systemGUID = QStringLiteral("X");
    return d;
  }();
  QCoro::Task<plugins::DeviceInfo> deviceInfo() override {
    plugins::DeviceInfo copy = info;
    co_return copy;
  }
};

class FakeClipboard : public plugins::ClipboardPlugin {
 public:
  std::optional<QString> text;
  QCoro::Task<std::optional<QString>> getText() override { co_return std::optional<QString>(text); }
  QCoro::Task<void> setText(QString value) override {
    text = value;
    co_return;
  }
};

// Logs what is shared before waiting on `gate`, so a test can see that the sheet has opened, then
// complete the gate to let the caller continue.
class FakeShareSheet : public plugins::ShareSheetPlugin {
 public:
  QStringList texts;
  // Each shared file's path and type, and its bytes at the time.
  QList<std::pair<QString, QString>> files;
  // Runs in step with `files`: entry i holds the content of the path in files[i], and is empty
  // when that file could not be read.
  QList<QByteArray> fileBytes;
  plugins::ShareOutcome outcome = plugins::ShareOutcome::Shared;
  // When set, a share waits for it (the sheet is open).
  std::optional<Completer<>> gate;
  QCoro::Task<plugins::ShareOutcome> shareText(QString text) override {
    texts << text;
    if (gate) co_await gate->future();
    // Read after the wait, so a test can still choose the outcome while the sheet is open.
    co_return outcome;
  }
  QCoro::Task<plugins::ShareOutcome> shareFile(QString path, QString mimeType) override {
    files.append({path, mimeType});
    // Read before any wait, so the content is kept even if the file is deleted or rewritten later.
    // The `testing::` qualifier is required because the member list of the same name hides the
    // free function here.
    fileBytes << testing::fileBytes(path);
    if (gate) co_await gate->future();
    co_return outcome;
  }
};

class FakeWindowManager : public plugins::WindowManagerPlugin {
 public:
  // Names of the calls in the order they were made, noted before any wait or failure. isVisible,
  // devicePixelRatio and setTitle leave no entry.
  QStringList calls;
  QSizeF size, minimum, maximum;
  bool visible = true;
  bool failSetSize = false;
  bool failInit = false;
  // When set, setSize waits for it.
  std::optional<Completer<>> holdSetSize;

  QCoro::Task<void> ensureInitialized() override {
    calls << QStringLiteral("ensureInitialized");
    if (failInit) throw std::runtime_error("window manager unavailable");
    co_return;
  }
  QCoro::Task<void> setSize(QSizeF s, bool animate, double) override {
    calls << QStringLiteral("setSize");
    // The call is already logged here but `size` is still the old one. failSetSize is checked
    // after the wait, so a test can decide on failure while the call is held, and a failed call
    // leaves `size` untouched.
    if (holdSetSize) co_await holdSetSize->future();
    if (failSetSize) throw std::runtime_error("cannot size the window");
    size = s;
    co_return;
  }
  QCoro::Task<void> setMinimumSize(QSizeF s, double) override {
    calls << QStringLiteral("setMinimumSize");
    minimum = s;
    co_return;
  }
  QCoro::Task<void> setMaximumSize(QSizeF s, double) override {
    calls << QStringLiteral("setMaximumSize");
    maximum = s;
    co_return;
  }
  QCoro::Task<void> show() override {
    calls << QStringLiteral("show");
    visible = true;
    co_return;
  }
  QCoro::Task<void> hide() override {
    calls << QStringLiteral("hide");
    visible = false;
    co_return;
  }
  QCoro::Task<void> focus() override {
    calls << QStringLiteral("focus");
    co_return;
  }
  QCoro::Task<bool> isVisible() override { co_return visible; }
  // At a ratio of 1.0 logical and physical pixels are equal, so sizes need no scaling in tests.
  double devicePixelRatio() const override { return 1.0; }
  QString title;
  bool failTitle = false;
  QCoro::Task<void> setTitle(QString text) override {
    if (failTitle) throw std::runtime_error("no title bar");
    title = text;
    co_return;
  }
};

// Records each kind of analytics call in its own container. The overrides check `fail` before they
// store anything, so a failed call leaves no trace and the containers show accepted calls only.
class FakeAnalyticsClient : public plugins::AnalyticsClientPlugin {
 public:
  // Holds the parameters exactly as passed to logEvent; `defaults` are not merged in.
  std::vector<std::pair<QString, QVariantMap>> events;
  QVariantMap defaults;
  // An entry holding none means the property was explicitly set to no value, which differs from a
  // name that is absent because it was never set.
  QMap<QString, std::optional<QString>> userProperties;
  std::optional<QString> userId;
  // Kept apart from `events`, so eventNames does not list screen views.
  QStringList screenViews;
  std::optional<qint64> sessionTimeoutMs;
  bool fail = false;

  QStringList eventNames() const {
    QStringList names;
    for (const auto& event : events) names << event.first;
    return names;
  }
  // The parameters of each event of that name, in order.
  QList<QVariantMap> parametersOf(const QString& name) const {
    // Empty when no event has that name; repeated events give one entry each, so the size doubles
    // as a count.
    QList<QVariantMap> found;
    for (const auto& [event, parameters] : events)
      if (event == name) found << parameters;
    return found;
  }
  QCoro::Task<void> logEvent(QString name, QVariantMap parameters) override {
    if (fail) throw std::runtime_error("analytics down");
    events.emplace_back(name, parameters);
    co_return;
  }
  QCoro::Task<void> setDefaultEventParameters(QVariantMap parameters) override {
    if (fail) throw std::runtime_error("analytics down");
    // Merges instead of replacing: {a: 1, b: 2} followed by {b: 3} leaves {a: 1, b: 3}.
    for (auto it = parameters.begin(); it != parameters.end(); ++it) defaults.insert(it.key(), it.value());
    co_return;
  }
  QCoro::Task<void> setUserProperty(QString name, std::optional<QString> value) override {
    if (fail) throw std::runtime_error("analytics down");
    userProperties.insert(name, value);
    co_return;
  }
  QCoro::Task<void> setUserId(std::optional<QString> id) override {
    if (fail) throw std::runtime_error("analytics down");
    userId = id;
    co_return;
  }
  QCoro::Task<void> setSessionTimeoutDuration(qint64 milliseconds) override {
    if (fail) throw std::runtime_error("analytics down");
    sessionTimeoutMs = milliseconds;
    co_return;
  }
  QCoro::Task<void> logScreenView(QString screenName, QString) override {
    if (fail) throw std::runtime_error("analytics down");
    screenViews << screenName;
    co_return;
  }
};

class FakeCloudCore : public plugins::CloudCorePlugin {
 public:
  // Raised before the failure check, so one refused attempt followed by a good one gives 2.
  int initialisations = 0;
  bool fail = false;
  QCoro::Task<void> initializeApp(QVariantMap) override {
    ++initialisations;
    if (fail) throw std::runtime_error("cloud project refused");
    co_return;
  }
};

// Refuses what the real client refuses (checkSchedulable on the clock service).
class FakeNotifications : public plugins::LocalNotificationsPlugin {
 public:
  struct Scheduled {
    qint64 id = 0;
    std::optional<QString> title, body;
    QDateTime when;
    QString payload;
  };
  // Scheduling an id again appends a second entry and keeps the first; pending() reduces this to
  // one per id.
  QList<Scheduled> scheduled;  // every accepted call, in order
  QList<qint64> cancelled;
  int initialisations = 0;
  std::optional<plugins::NotificationSettings> settings;
  // Set by a successful initialize and used by tap.
  TapHandler onTap;
  // May be true, false or none. Unlike failInit, a false or missing answer still stores the
  // settings and the handler.
  std::optional<bool> initResult = true;
  bool failInit = false;
  std::optional<bool> enabled = true;  // none: no answer
  bool failPermissions = false;
  plugins::NotificationLaunchDetails launch;
  QSet<qint64> failingIds;  // zonedSchedule breaks for these

  QCoro::Task<std::optional<bool>> initialize(plugins::NotificationSettings given,
                                              TapHandler handler) override {
    ++initialisations;
    // Thrown before the settings and handler are stored, so after a failed first attempt
    // `settings` is empty and there is no handler to tap through.
    if (failInit) throw std::runtime_error("notifications unavailable");
    settings = given;
    onTap = std::move(handler);
    co_return std::optional<bool>(initResult);
  }
  QCoro::Task<std::optional<bool>> permissionsEnabled() override {
    if (failPermissions) throw std::runtime_error("no permission state");
    co_return std::optional<bool>(enabled);
  }
  QCoro::Task<void> zonedSchedule(qint64 id, std::optional<QString> title, std::optional<QString> body,
                                  QDateTime when, QString payload) override {
    // Runs first, so a call it refuses throws before failingIds is looked at and never reaches
    // `scheduled`. The present comes from the clock service, so a test that controls that clock
    // also controls what `when` is compared with.
    checkSchedulable(id, when, Clock::instance().nowMs());
    if (failingIds.contains(id)) throw std::runtime_error("the notification could not be scheduled");
    scheduled.append({id, title, body, when, payload});
    co_return;
  }
  // Only notes the id: the entry stays in `scheduled`, and pending() still returns it. A test that
  // wants the live set has to take `cancelled` into account.
  QCoro::Task<void> cancel(qint64 id) override {
    cancelled << id;
    co_return;
  }
  QCoro::Task<plugins::NotificationLaunchDetails> launchDetails() override {
    plugins::NotificationLaunchDetails copy = launch;
    co_return copy;
  }
  // The last scheduling of each id.
  QMap<qint64, Scheduled> pending() const {
    QMap<qint64, Scheduled> byId;
    // Inserting under an existing id overwrites it, so going through the list in order leaves the
    // newest entry: scheduling id 7 for 9:00 and again for 10:00 yields one entry, at 10:00.
    for (const Scheduled& entry : scheduled) byId.insert(entry.id, entry);
    return byId;
  }
  // A tap on the notification with this id, with the payload it was scheduled with.
  void tap(qint64 id) {
    // An id that was never scheduled gives a default entry, so the tap arrives with an empty
    // payload. initialize must have succeeded first, since the handler comes from there.
    const Scheduled entry = pending().value(id);
    onTap(plugins::NotificationResponse{id, entry.payload,
                                        QString::fromLatin1(plugins::kDefaultNotificationAction)});
  }
};

// Stores what the code shows in the tray and plays the desktop's part by passing mouse events and
// menu clicks to the listeners through `tell`.
class FakeTray : public plugins::TrayPlugin {
 public:
  QList<plugins::TrayMenuItem> menu;
  QString icon, toolTip;
  bool failMenu = false;
  QCoro::Task<void> setIcon(QString path) override {
    icon = path;
    co_return;
  }
  QCoro::Task<void> setToolTip(QString text) override {
    toolTip = text;
    co_return;
  }
  QCoro::Task<void> setContextMenu(QList<plugins::TrayMenuItem> items) override {
    // A refused menu leaves the previous one in place, so click() still works on the old items.
    if (failMenu) throw std::runtime_error("no tray host");
    menu = items;
    co_return;
  }
  int popUps = 0;
  QCoro::Task<void> popUpContextMenu() override {
    ++popUps;
    co_return;
  }
  // The desktop's events.
  void leftMouseDown() {
    tell([](plugins::TrayListener& listener) { listener.onTrayIconMouseDown(); });
  }
  void rightMouseDown() {
    tell([](plugins::TrayListener& listener) { listener.onTrayIconRightMouseDown(); });
  }
  void mouseUp() {
    tell([](plugins::TrayListener& listener) { listener.onTrayIconMouseUp(); });
  }
  // A click on the item of the current menu with this label.
  bool click(const QString& label) {
    for (const plugins::TrayMenuItem& item : menu) {
      // Separators are passed over even if the label matches, and the first match wins when two
      // items share a label.
      if (item.label != label || item.separator) continue;
      // The item is captured by copy, so the listener still has a valid one if it reacts by
      // installing a new menu, which replaces the list being walked.
      tell([item](plugins::TrayListener& listener) { listener.onTrayMenuItemClick(item); });
      return true;
    }
    // Tells the test that nothing was clicked, for example because the label is not in the current
    // menu.
    return false;
  }
};

// The system's answers follow the real launcher's scheme rule unless `openable` says otherwise.
class FakeUrlLauncher : public plugins::UrlLauncherPlugin {
 public:
  QList<QUrl> launched;
  // Noted before the failure check, so questions that end in an exception are listed too;
  // `launched` skips failed launches.
  QList<QUrl> asked;
  std::optional<bool> openable;  // the answer of canLaunch; default: the scheme rule
  // Only the answer: with false the address is still added to `launched`.
  bool launchResult = true;
  bool fail = false;
  QCoro::Task<bool> canLaunch(QUrl url) override {
    asked << url;
    if (fail) throw std::runtime_error("no launcher");
    co_return openable.value_or(plugins::isLaunchableScheme(url));
  }
  QCoro::Task<bool> launch(QUrl url) override {
    if (fail) throw std::runtime_error("no launcher");
    launched << url;
    co_return launchResult;
  }
};

// Pictures by address; an address it does not hold fails. A picture counts
// as downloaded once a fetch of it succeeded, or when a test puts it in `cached`.
class FakeImageCache : public plugins::ImageCachePlugin {
 public:
  // Bytes that arrive one step after another, each after its delay on the clock service.
  struct Arrival {
    // Counted from the previous arrival, not from the start: steps of 100 and 50 report progress
    // at 100 ms and 150 ms.
    qint64 afterMs;
    qint64 received;
    qint64 total;
  };
  // Keyed by QUrl::toString(), as are `slowly`, `fetched`, `cached` and `lookedUp`, so a test must
  // write addresses in that form.
  QMap<QString, QByteArray> images;
  QMap<QString, QList<Arrival>> slowly;  // address -> how its bytes arrive before the fetch ends
  // Every fetch is listed when it starts, including those that later fail.
  QStringList fetched;
  QSet<QString> cached;
  // Mutable because isCached is const yet records each question.
  mutable QStringList lookedUp;
  QCoro::Task<QByteArray> fetch(QUrl url, qint64 maxBytes,
                                plugins::ImageFetchProgress onProgress = {}) override {
    fetched << url.toString();
    // Plays the scripted arrivals before looking for the picture, so an address missing from
    // `images` can report progress and then fail. The list is a copy, so changes to `slowly`
    // during a delay do not disturb a fetch under way.
    for (const Arrival& arrival : slowly.value(url.toString())) {
      co_await clockService().delay(arrival.afterMs);
      if (onProgress) onProgress(arrival.received, arrival.total);
    }
    // Looked up after the delays, so a test can add or remove the picture while its bytes are
    // still arriving.
    const auto it = images.constFind(url.toString());
    if (it == images.constEnd()) throw plugins::ImageFetchError("not found");
    // The limit is inclusive: with maxBytes = 10 a picture of 10 bytes passes and one of 11
    // throws. Either failure happens before the address is marked as cached.
    if (it->size() > maxBytes) throw plugins::ImageFetchError("too large");
    cached.insert(url.toString());
    co_return *it;
  }
  bool isCached(const QUrl& url) const override {
    lookedUp << url.toString();
    return cached.contains(url.toString());
  }
};

class FakeAppLinks : public plugins::AppLinksPlugin {
 public:
  std::optional<QString> launchLink;
  // Returns the same link on every call; reading it does not use it up.
  std::optional<QString> initialLink() const override { return launchLink; }
  std::optional<QUrl> universalLink(const plugins::UserActivity& activity) const override {
    return activity.webpageURL;
  }
  // Emits at once and leaves launchLink alone, so links arriving at run time and the launch link
  // are scripted separately.
  void handleLink(const QString& link) override { emit linkReceived(link); }
};

}  // namespace morvaleq::testing
