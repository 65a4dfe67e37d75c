/*
 * Keeps the process-wide table from route names to screen builders and turns a navigation's
 * location or extra value into the parameters that screens read. registerStateScreen wraps a state
 * factory in an ordinary builder, so both kinds of registration end in the same map, where
 * registeredScreen looks them up. The table and the phone reader are shared by all callers and
 * hold no lock. RoutePage takes over what a builder returned and owns the state object from then
 * on.
 */
#include "lib/ui/screens.h"

#include <QHash>

namespace morvaleq {

namespace {

QHash<QString, ScreenBuilder>& screenBuilders() {
  static QHash<QString, ScreenBuilder> builders;
  return builders;
}

// Holds an empty function until setPhoneArgumentReader fills it; test it before the call, since
// calling an empty std::function throws.
PhoneArgumentReader& phoneReader() {
  static PhoneArgumentReader reader;
  return reader;
}

}  // namespace

// ------------------------------------------------------------------ queries

QList<std::pair<QString, QString>> queryEntries(const QString& query) {
  QList<std::pair<QString, QString>> entries;
  // "+" must become a space before percent-decoding, so that an escaped plus survives: "a%2Bb+c"
  // gives "a+b c".
  const auto decode = [](QString text) {
    text.replace(QLatin1Char('+'), QLatin1Char(' '));
    return QUrl::fromPercentEncoding(text.toUtf8());
  };
  for (const QString& element : query.split(QLatin1Char('&'))) {
    // Only the first "=" divides: "a=b=c" is key "a" with value "b=c". "flag" gets a null value,
    // and "=x" is dropped.
    const qsizetype equals = element.indexOf(QLatin1Char('='));
    if (equals < 0) {
      if (!element.isEmpty()) entries.append({decode(element), QString()});
    } else if (equals > 0) {
      entries.append({decode(element.left(equals)), decode(element.mid(equals + 1))});
    }
  }
  return entries;
}

QVariantMap queryParameters(const QString& query) {
  QVariantMap parameters;
  for (const auto& [key, value] : queryEntries(query)) parameters.insert(key, value);
  return parameters;
}

QString NavigationState::path() const {
  for (qsizetype i = 0; i < location.size(); ++i)
    if (location[i] == u'?' || location[i] == u'#') return location.left(i);
  return location;
}

bool NavigationState::extraIsMap() const { return extra.typeId() == QMetaType::QVariantMap; }

QVariantMap NavigationState::parameters() const {
  // An extra map replaces the query altogether, even when the map is empty.
  if (extraIsMap()) return extra.toMap();
  const qsizetype question = location.indexOf(QLatin1Char('?'));
  if (question < 0) return {};
  QString query = location.mid(question + 1);
  const qsizetype hash = query.indexOf(QLatin1Char('#'));
  if (hash >= 0) query.truncate(hash);
  return queryParameters(query);
}

// ------------------------------------------------------------------ screens

void registerScreen(const QString& routeName, ScreenBuilder builder) {
  screenBuilders().insert(routeName, std::move(builder));
}

void registerStateScreen(const QString& routeName, const QUrl& source, StateBuilder makeState) {
  registerScreen(routeName, [source, makeState = std::move(makeState)](const RouteArguments& arguments) {
    ScreenPage page;
    page.source = source;
    page.state = makeState(arguments);
    // The property only borrows the pointer; page.state stays the owner, so the object must
    // outlive its use by the QML item.
    page.properties.insert(QStringLiteral("screenState"), QVariant::fromValue<QObject*>(page.state.get()));
    return page;
  });
}

void resetScreens() { screenBuilders().clear(); }

// The pointer leads into the map itself: do not keep it across registerScreen or resetScreens,
// which can move or destroy the builder.
const ScreenBuilder* registeredScreen(const QString& routeName) {
  const auto it = screenBuilders().constFind(routeName);
  return it == screenBuilders().constEnd() ? nullptr : &*it;
}

void setPhoneArgumentReader(PhoneArgumentReader reader) { phoneReader() = std::move(reader); }

const PhoneArgumentReader& phoneArgumentReader() { return phoneReader(); }

RoutePage::RoutePage(QString key, std::optional<QString> name, QString path, NavigationState navigation,
                     RouteArguments arguments, ScreenPage page, QObject* parent)
    : QObject(parent),
      key_(std::move(key)),
      name_(std::move(name)),
      path_(std::move(path)),
      navigation_(std::move(navigation)),
      arguments_(std::move(arguments)),
      page_(std::move(page)) {}

RoutePage::~RoutePage() = default;

bool RoutePage::isNotFound() const { return key_ == QLatin1String(kNotFoundPageKey); }

}  // namespace morvaleq
