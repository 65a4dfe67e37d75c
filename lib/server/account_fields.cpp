/*
 * Judges account fields by regular expressions that the remote configuration can replace, and
 * works out which e-mail domains to offer. The pattern is looked up and compiled at each check, so
 * a changed remote value counts from the next call on.
 */
#include "lib/server/account_fields.h"

#include <QRegularExpression>
#include <QSet>

#include "lib/core/app_config.h"

namespace morvaleq {

namespace {

struct FieldPattern {
  const char* key;
  const char* builtIn;
};

constexpr FieldPattern kInvalidInput{"invalid_input_regex", "[#&;]"};
// The first branch is tied to the start and the second takes any non-digit: "+86 12-34" becomes
// "1234", while "1860" keeps its 86 because a 1 comes before it.
constexpr FieldPattern kPhoneFormatting{"phone_formatting_regex", R"(^(?:\D*8\D*6)|\D)"};
constexpr FieldPattern kPhone{"phone_regex", R"(^(?:\+\s*)?(?:\d\s*){1,16}$)"};
constexpr FieldPattern kEmail{"email_regex", R"(^\w+(?:[-+.]\w+)*@\w+(?:[-.]\w+)*\.\w+(?:[-.]\w+)*$)"};

// Public providers that most accounts use; the server's list replaces them.
const QStringList kBuiltInEmailDomains{QStringLiteral("@gmail.com"), QStringLiteral("@qq.com"),
                                       QStringLiteral("@163.com"), QStringLiteral("@outlook.com"),
                                       QStringLiteral("@icloud.com")};

// None when the configured pattern is empty: the check is off.
std::optional<QRegularExpression> patternOf(const FieldPattern& pattern) {
  const QString builtIn = QString::fromLatin1(pattern.builtIn);
  // The built-in pattern steps in only for an absent key. A present but empty value passes through
  // and reaches the test below.
  const QString source = appConfig().remoteValue(QString::fromLatin1(pattern.key)).value_or(builtIn);
  if (source.isEmpty()) return std::nullopt;
  QRegularExpression expression(source);
  // A broken server value must not switch a check off, least of all the refused characters.
  if (!expression.isValid()) expression.setPattern(builtIn);
  return expression;
}

bool matches(const FieldPattern& pattern, const QString& text) {
  // Empty text matches nothing, even under a pattern that would accept it.
  if (text.isEmpty()) return false;
  const auto expression = patternOf(pattern);
  return expression && expression->match(text).hasMatch();
}

}  // namespace

bool isInputRejected(const QString& text) { return matches(kInvalidInput, text); }

QString normalisePhoneNumber(const QString& text) {
  if (text.isEmpty()) return text;
  const auto expression = patternOf(kPhoneFormatting);
  if (!expression) return text;
  QString normalised = text;
  return normalised.remove(*expression);
}

bool isPhoneNumber(const QString& text) { return matches(kPhone, text); }

bool isEmailAddress(const QString& text) { return matches(kEmail, text); }

QStringList emailDomainWhitelist() {
  const std::optional<QString> configured = appConfig().remoteValue(QStringLiteral("email_whitelist"));
  if (!configured) return kBuiltInEmailDomains;
  // Strips the wrapping and leaves the names between bars: "@(A.example|a.example)" becomes
  // "a.example|a.example", which yields the single entry "@a.example".
  const QString value = configured->toLower().remove(QStringLiteral("@(")).remove(QLatin1Char(')'));
  QStringList domains;
  QSet<QString> seen;
  for (const QString& part : value.split(QLatin1Char('|'))) {
    const QString domain = QLatin1Char('@') + part;
    if (seen.contains(domain)) continue;
    seen.insert(domain);
    domains << domain;
  }
  return domains;
}

QStringList emailCompletionOptions(const QString& text, const QStringList& domains) {
  const qsizetype at = text.indexOf(QLatin1Char('@'));
  if (at < 0) return {};
  const QString typed = text.mid(at).toLower();
  QStringList options;
  // The typed part includes its "@", so it has to fit the start of a domain: "jo@g" finds
  // "@gmail.com", but "jo@mail" does not.
  for (const QString& domain : domains)
    if (domain != typed && domain.contains(typed)) options << domain;
  return options;
}

QString completeEmailDomain(const QString& text, const QString& domain) {
  const qsizetype at = text.indexOf(QLatin1Char('@'));
  // Without an "@" the whole text is kept and the domain is added to it.
  return (at < 0 ? text : text.left(at)) + domain;
}

}  // namespace morvaleq
