// The checks of account fields that the sign-in, registration and code forms
// share. Each is driven by a pattern of the remote configuration with a
// built-in default; a pattern that is present but empty turns its check off
// (false, or the text unchanged). Patterns are case-sensitive and single-line;
// a malformed one behaves like an empty one.
#pragma once

#include <QString>

namespace morvaleq {

// "invalid_input_regex": the text holds a character the server refuses.
bool isInputRejected(const QString& text);
// "phone_formatting_regex": the text with every match removed (a leading 86 and every non-digit).
QString normalisePhoneNumber(const QString& text);
// "phone_regex": 1 to 16 digits, blanks allowed, one optional leading "+".
bool isPhoneNumber(const QString& text);
// "email_regex".
bool isEmailAddress(const QString& text);

}  // namespace morvaleq
