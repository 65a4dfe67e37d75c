/*
 * Turns a failure on this side of a server exchange into an error code, a translated message and a
 * JSON description that can be read back. A caught exception becomes a LocalError, whose kind
 * selects a row of one table; localErrorMap then packs the description, text, message and code
 * into the map that reply handling passes on. Messages come from the root view's localizer, or
 * before there is one from translation files cached per language.
 */
#include "lib/server/api_errors.h"

#include <QHash>

#include "lib/core/app_assets.h"
#include "lib/core/app_values.h"
#include "lib/ui/root_navigator.h"

namespace morvaleq {

namespace {

struct KindName {
  LocalErrorKind kind;
  const char* name;
  const char* code;
};
// Read in both directions: toJson writes the name and fromJson finds the kind by it, so a changed
// name makes descriptions written earlier unreadable. The row for Other must stay at index 3,
// which kindEntry uses as its fallback.
constexpr KindName kKinds[] = {
    {LocalErrorKind::Timeout, "timeout", "error_9408"},
    {LocalErrorKind::Client, "client", "error_7400"},
    {LocalErrorKind::Tls, "tls", "error_9502"},
    {LocalErrorKind::Other, "other", "error_9500"},
};

const KindName& kindEntry(LocalErrorKind kind) {
  for (const KindName& entry : kKinds)
    if (entry.kind == kind) return entry;
  return kKinds[3];
}

std::string withType(const char* typeName, const QString& detail) {
  return (QString::fromLatin1(typeName) + QStringLiteral(": ") + detail).toStdString();
}

// A reason that is present but empty still adds the arrow. Reason "not time" with message
// "Expired" gives "ApiException: not time -> Expired".
std::string apiText(const QString& message, const std::optional<QString>& reason) {
  QString text = QStringLiteral("ApiException: ");
  if (reason) text += *reason + QStringLiteral(" -> ");
  return (text + message).toStdString();
}

// The app's own translation file of a language, parsed once.
const QHash<QString, QString>& fileTexts(const QString& language) {
  // A missing or malformed file is cached as an empty map, so it is not tried again while the app
  // runs. The returned reference points into this hash, and a later insertion may move its
  // entries, so use it before asking for another language.
  static QHash<QString, QHash<QString, QString>> cache;
  auto it = cache.find(language);
  if (it != cache.end()) return *it;
  QHash<QString, QString> texts;
  if (auto file = loadAssetText(QStringLiteral("lib/l10n/") + language + QStringLiteral(".json"))) {
    const std::optional<ordered_json> parsed = parseJson(*file);
    if (parsed && parsed->is_object())
      for (auto entry = parsed->begin(); entry != parsed->end(); ++entry)
        if (entry.value().is_string())
          texts.insert(fromStd(entry.key()), fromStd(entry.value().get<std::string>()));
  }
  return *cache.insert(language, std::move(texts));
}

}  // namespace

RequestError::RequestError(LocalErrorKind kind, const char* typeName, const QString& detail)
    : std::runtime_error(withType(typeName, detail)), kind_(kind), typeName_(QString::fromLatin1(typeName)) {}

RequestTimeoutError::RequestTimeoutError(qint64 timeoutMs)
    : RequestError(LocalErrorKind::Timeout, "TimeoutException",
                   QStringLiteral("no reply within %1 ms").arg(timeoutMs)) {}

PlainError::PlainError(const QString& message)
    : std::runtime_error(message.isEmpty() ? std::string("Exception") : withType("Exception", message)),
      message_(message) {}

// The base class is initialised first, so apiText reads both arguments before they are moved into
// the members.
ApiException::ApiException(QString message, std::optional<QString> reason)
    : std::runtime_error(apiText(message, reason)),
      message_(std::move(message)),
      reason_(std::move(reason)) {}

QString apiExceptionText(const ApiException& error) { return QString::fromStdString(error.what()); }

ApiException apiExceptionFromError(const ordered_json& error) {
  std::optional<QString> message = jsonTextForm(jsonAt(error, "message"));
  return ApiException(message ? *message : serverText(QStringLiteral("error_503")),
                      jsonTextForm(jsonAt(error, "reason")));
}

// The pointer must not be null, since rethrowing a null one is undefined. The handler for
// std::exception has to follow the specific ones, which all derive from it; placed earlier, it
// would swallow them and lose the kind and type name.
LocalError LocalError::fromException(std::exception_ptr error) {
  LocalError local;
  try {
    std::rethrow_exception(error);
  } catch (const RequestError& failure) {
    local.kind = failure.kind();
    local.typeName = failure.typeName();
    local.text = failure.text();
  } catch (const PlainError& failure) {
    local.typeName = QStringLiteral("Exception");
    local.text = QString::fromStdString(failure.what());
  } catch (const ApiException& failure) {
    local.typeName = QStringLiteral("ApiException");
    local.text = QString::fromStdString(failure.what());
  } catch (const ordered_json::exception& failure) {
    local.typeName = QStringLiteral("FormatException");
    // The JSON library's text lacks the type prefix that FormatError puts into its own, so it is
    // added here.
    local.text = QStringLiteral("FormatException: ") + QString::fromStdString(failure.what());
  } catch (const std::exception& failure) {
    local.typeName = QStringLiteral("Exception");
    local.text = QString::fromStdString(failure.what());
  } catch (...) {
    local.typeName = QStringLiteral("Exception");
    local.text = QStringLiteral("Exception");
  }
  return local;
}

std::optional<LocalError> LocalError::fromJson(const ordered_json& raw) {
  if (!raw.is_object()) return std::nullopt;
  const QString kindName = jsonText(raw, "kind");
  for (const KindName& entry : kKinds) {
    if (kindName != QLatin1String(entry.name)) continue;
    return LocalError{entry.kind, jsonText(raw, "type"), jsonText(raw, "text")};
  }
  return std::nullopt;
}

ordered_json LocalError::toJson() const {
  return ordered_json{{"type", toStd(typeName)}, {"kind", kindEntry(kind).name}, {"text", toStd(text)}};
}

QString LocalError::errorCode() const {
  // The text decides here, in any letter case: "ClientException: Connection timed out" gives
  // error_7408, "ClientException: Connection refused" error_7400. As toJson carries the text, a
  // description read back yields the same code.
  if (kind == LocalErrorKind::Client && text.toLower().contains(QLatin1String("timed out")))
    return QStringLiteral("error_7408");
  return QString::fromLatin1(kindEntry(kind).code);
}

ordered_json localErrorMap(const LocalError& error) {
  const QString code = error.errorCode();
  // The message is fixed in the language current at this call, while the code stays independent of
  // language.
  return ordered_json{{"raw", error.toJson()},
                      {"reason", toStd(error.text)},
                      {"message", toStd(serverText(code))},
                      {"error_code", toStd(code)}};
}

QString serverText(const QStringList& keys, const TemplateArgs& args) {
  if (ScreenContext* context = rootNavigatorKey().currentContext(); context && context->localizer) {
    TranslateOptions options;
    options.args = args;
    return context->localizer->translateFirst(keys, options);
  }
  const QHash<QString, QString>& texts = fileTexts(appValues().currentLanguage);
  // The order of the keys is their priority, and an entry with an empty text still counts as
  // found.
  for (const QString& key : keys)
    if (auto it = texts.constFind(key); it != texts.constEnd()) return fillTemplate(*it, args);
  return keys.isEmpty() ? QString() : keys.last();
}

}  // namespace morvaleq
