// The checks of account fields that the sign-in, registration and code forms
// share, and the e-mail domains that their account fields complete. Each
// check is driven by a pattern of the remote configuration with a built-in
// default; a pattern that is present but empty turns its check off (false, or
// the text unchanged). Patterns are case-sensitive and single-line; a
// malformed remote pattern counts as absent, so the built-in one applies.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace morvaleq {

// "invalid_input_regex": the text holds a character the server refuses.
bool isInputRejected(const QString& text);
// "phone_formatting_regex": the text with every match removed (a leading 86 and every non-digit).
QString normalisePhoneNumber(const QString& text);
// "phone_regex": 1 to 16 digits, blanks allowed, one optional leading "+".
bool isPhoneNumber(const QString& text);
// "email_regex".
bool isEmailAddress(const QString& text);

// The domains that an account field offers after an "@", each with its
// leading "@": the remote "email_whitelist" ("@(a.example|b.example)"),
// lower-cased, without repeats; the built-in list without it.
QStringList emailDomainWhitelist();
// The domains offered for the text: none before an "@"; otherwise those that
// contain the text from its first "@" on (lower-cased), except one equal to
// it, in list order.
QStringList emailCompletionOptions(const QString& text, const QStringList& domains);
// The text before its first "@" followed by the domain.
QString completeEmailDomain(const QString& text, const QString& domain);

}  // namespace morvaleq
