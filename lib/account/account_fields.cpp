/*
 * Each check looks up its pattern by key when it is called, so a refreshed configuration takes
 * effect at the next call. The yes-or-no checks share one matching helper, while the phone
 * normaliser uses its pattern to delete text.
 */
#include "lib/account/account_fields.h"

#include <QRegularExpression>

#include "lib/shell/app_config.h"

namespace morvaleq {

namespace {

struct FieldPattern {
  const char* key;
  const char* builtIn;
};

constexpr FieldPattern kInvalidInput{"invalid_input_regex", "[#&;]"};
// The first alternative is anchored, so a leading 86 goes once, with or without a plus; the second
// takes every other non-digit. "+86 138-0013" loses "+86", the blank and the dash and becomes
// "1380013".
constexpr FieldPattern kPhoneFormatting{"phone_formatting_regex", R"(^(?:\D*8\D*6)|\D)"};
constexpr FieldPattern kPhone{"phone_regex", R"(^(?:\+\s*)?(?:\d\s*){1,16}$)"};
constexpr FieldPattern kEmail{"email_regex", R"(^\w+(?:[-+.]\w+)*@\w+(?:[-.]\w+)*\.\w+(?:[-.]\w+)*$)"};

// Null when the configured pattern is empty or malformed.
std::optional<QRegularExpression> patternOf(const FieldPattern& pattern) {
  const QString source = appConfig()
                             .remoteValue(QString::fromLatin1(pattern.key))
                             .value_or(QString::fromLatin1(pattern.builtIn));
  if (source.isEmpty()) return std::nullopt;
  QRegularExpression expression(source);
  if (!expression.isValid()) return std::nullopt;
  return expression;
}

bool matches(const FieldPattern& pattern, const QString& text) {
  // Empty text matches nothing, so an empty field is not rejected as invalid input, yet is no
  // phone number or address either.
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

}  // namespace morvaleq
