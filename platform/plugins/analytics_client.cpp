/*
 * Records analytics events locally, as a line on standard output and, where a log file is set, as
 * a JSON entry in it. logEvent() and logScreenView() both end in record(), which passes
 * parameters, defaults and user properties through redacted() before they are written. The setters
 * only change the state that later entries carry; they write nothing themselves. LocalCloudCore
 * just checks that the needed options are there.
 */
#include "platform/plugins/analytics_client.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>
#include <QTimeZone>
#include <cstdio>
#include <stdexcept>

#include "platform/core/clock.h"
#include "platform/core/deployment_settings.h"

namespace morvaleq::plugins {

QCoro::Task<void> LocalCloudCore::initializeApp(QVariantMap options) {
  for (const char* key : {"apiKey", "appId", "projectId"}) {
    // An absent option reads as an empty text, so both cases are refused. The first one missing,
    // in the order of the list, is named in the exception.
    if (options.value(QLatin1String(key)).toString().isEmpty())
      throw std::runtime_error(std::string("cloud option ") + key + " is missing");
  }
  co_return;
}

namespace {

const QString kMasked = QStringLiteral("<redacted>");

// Parameter names whose values are never recorded, by word: "device_token",
// "apiKey" and "password" are masked, "device_model" is not.
// Split by hand: every event passes here, and the first ones come before the
// first frame, which need not wait for a pattern compiler.
bool namesASecret(const QString& name) {
  // "apikey" stands beside "key" because a name such as "APIKEY" has no border inside it and is
  // compared as one word.
  static const QStringList secretWords{QStringLiteral("token"),  QStringLiteral("password"),
                                       QStringLiteral("passwd"), QStringLiteral("secret"),
                                       QStringLiteral("key"),    QStringLiteral("apikey"),
                                       QStringLiteral("sign"),   QStringLiteral("signature")};
  const auto lowerOrDigit = [](QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9'); };
  const auto separator = [](QChar c) {
    return c == u'_' || c == u'-' || c == u'.' || c == u' ' || (c >= u'\t' && c <= u'\r');
  };
  qsizetype start = 0;
  // Tests the word from start up to end, then moves start to end, so that a capital at the border
  // begins the next word. An empty word, as between two separators, is no match.
  const auto secretWordEndsAt = [&](qsizetype end) {
    const bool secret = end > start && secretWords.contains(name.mid(start, end - start).toLower());
    start = end;
    return secret;
  };
  // Words end at a separator or before a capital that follows a small letter or digit. In "apiKey"
  // the K at 3 ends "api", which is not listed; the rest, "Key", is tested after the loop and
  // matches as "key".
  for (qsizetype i = 0; i < name.size(); ++i) {
    const QChar c = name[i];
    if (separator(c)) {
      if (secretWordEndsAt(i)) return true;
      // Steps over the separator, which belongs to neither word.
      start = i + 1;
    } else if (c >= u'A' && c <= u'Z' && i > 0 && lowerOrDigit(name[i - 1]) && secretWordEndsAt(i)) {
      return true;
    }
  }
  return secretWordEndsAt(name.size());
}

// Addresses keep their scheme, host and path; their user information, query
// and fragment may carry credentials and are dropped, also inside longer
// texts such as error messages.
QString withoutCredentials(QString text) {
  // Texts without an address leave here, before the patterns below are first built.
  if (!text.contains(QLatin1String("://"))) return text;
  // Stops at a slash, so an @ later in the path is not taken for the end of user information.
  static const QRegularExpression userInfo(QStringLiteral(R"(([a-zA-Z][a-zA-Z0-9+.-]*://)[^/\s@?#]*@)"));
  static const QRegularExpression queryOrFragment(
      QStringLiteral(R"(([a-zA-Z][a-zA-Z0-9+.-]*://[^\s?#]*)[?#]\S*)"));
  text.replace(userInfo, QStringLiteral("\\1"));
  // The match ends at the next white space, so the words after an address stay. A fragment without
  // a query is replaced in the same way: a path ending in "/a#top" becomes "/a?<redacted>".
  text.replace(queryOrFragment, QStringLiteral("\\1?<redacted>"));
  return text;
}

// UTC with milliseconds, whatever the local time zone: a clock at 0 gives
// "1970-01-01T00:00:00.000Z".
QString nowText() {
  return QDateTime::fromMSecsSinceEpoch(Clock::instance().nowMs(), QTimeZone::utc())
      .toString(Qt::ISODateWithMs);
}

QJsonObject jsonOf(const QVariantMap& map) { return QJsonObject::fromVariantMap(map); }

}  // namespace

QVariant RecordingAnalyticsClient::redacted(const QString& name, const QVariant& value) {
  // Checked before the type, so a map or list under a secret name is masked as a whole. A null
  // value stays null, and the record still shows that nothing was given.
  if (namesASecret(name) && value.isValid() && !value.isNull()) return kMasked;
  switch (value.typeId()) {
    case QMetaType::QString:
      return withoutCredentials(value.toString());
    case QMetaType::QVariantMap: {
      QVariantMap map = value.toMap();
      // Each entry is judged by its own key, at any depth.
      for (auto it = map.begin(); it != map.end(); ++it) it.value() = redacted(it.key(), it.value());
      return map;
    }
    case QMetaType::QVariantList: {
      QVariantList list = value.toList();
      // List elements have no name of their own, so they are judged by content alone.
      for (QVariant& element : list) element = redacted(QString(), element);
      return list;
    }
    default:
      return value;
  }
}

void RecordingAnalyticsClient::record(const QString& name, const QVariantMap& parameters) {
  // The empty name keeps the map itself from being masked; only its entries are judged.
  const QVariantMap shown = redacted(QString(), parameters).toMap();
  const QByteArray line =
      QStringLiteral("analytics: %1 %2")
          .arg(name, QString::fromUtf8(QJsonDocument(jsonOf(shown)).toJson(QJsonDocument::Compact)))
          .toUtf8();
  std::fputs(line.constData(), stdout);
  std::fputc('\n', stdout);
  // Flushed per event, so the line does not sit in the buffer when the output goes to a pipe or
  // file.
  std::fflush(stdout);

  const QString path = DeploymentSettings::instance().text(kLogFileSetting);
  if (path.isEmpty()) return;
  // Turned into a plain variant map, the form that redacted() can walk.
  QVariantMap properties;
  for (auto it = userProperties_.cbegin(); it != userProperties_.cend(); ++it)
    properties.insert(it.key(), it.value() ? QVariant(*it.value()) : QVariant());
  QJsonObject entry;
  entry.insert(QStringLiteral("time"), nowText());
  entry.insert(QStringLiteral("event"), name);
  entry.insert(QStringLiteral("parameters"), jsonOf(shown));
  // The defaults are logged beside the event's parameters, not merged into them, so an entry shows
  // which is which.
  entry.insert(QStringLiteral("defaults"), jsonOf(redacted(QString(), defaults_).toMap()));
  entry.insert(QStringLiteral("userId"), userId_ ? QJsonValue(*userId_) : QJsonValue());
  entry.insert(QStringLiteral("userProperties"), jsonOf(redacted(QString(), properties).toMap()));
  QFile file(path);
  // A file that cannot be written loses the record, never the event's caller.
  if (!file.open(QIODevice::Append)) return;
  // Compact JSON holds no line break, so each entry is one line of the file.
  file.write(QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n');
}

QCoro::Task<void> RecordingAnalyticsClient::logEvent(QString name, QVariantMap parameters) {
  record(name, parameters);
  co_return;
}

QCoro::Task<void> RecordingAnalyticsClient::setDefaultEventParameters(QVariantMap parameters) {
  // Merges into the defaults already set: after {a: 1}, a call with {b: 2, a: null} leaves {b: 2}.
  // Keys not mentioned stay as they were.
  for (auto it = parameters.cbegin(); it != parameters.cend(); ++it) {
    if (!it.value().isValid() || it.value().isNull())
      defaults_.remove(it.key());
    else
      defaults_.insert(it.key(), it.value());
  }
  co_return;
}

QCoro::Task<void> RecordingAnalyticsClient::setUserProperty(QString name, std::optional<QString> value) {
  if (value)
    userProperties_.insert(name, value);
  else
    userProperties_.remove(name);
  co_return;
}

// Without a value the id is cleared, and later entries carry null for it.
QCoro::Task<void> RecordingAnalyticsClient::setUserId(std::optional<QString> id) {
  userId_ = std::move(id);
  co_return;
}

QCoro::Task<void> RecordingAnalyticsClient::setSessionTimeoutDuration(qint64 milliseconds) {
  sessionTimeoutMs_ = milliseconds;
  co_return;
}

QCoro::Task<void> RecordingAnalyticsClient::logScreenView(QString screenName, QString screenClass) {
  QVariantMap parameters{{QStringLiteral("screen_name"), screenName}};
  // An empty class is left out rather than recorded as an empty text.
  if (!screenClass.isEmpty()) parameters.insert(QStringLiteral("screen_class"), screenClass);
  record(QStringLiteral("screen_view"), parameters);
  co_return;
}

}  // namespace morvaleq::plugins
