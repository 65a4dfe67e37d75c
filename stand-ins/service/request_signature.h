// The server's side of request signing: which endpoints need a "sign", and
// how one is checked. Written from the wire protocol alone, never from the
// app's signing code, so that a mistake there shows up here.
#pragma once

#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

namespace morvaleq::standin {

using ordered_json = nlohmann::ordered_json;

// The ordered steps of the deployment setting "signSubstitution"; each step
// replaces every occurrence of one character by another.
struct Substitution {
  std::vector<std::pair<char32_t, char32_t>> steps;
};

// Reads "signSubstitution": a list of [from, to] pairs of one-character texts.
// Nothing, with `error` filled, when the setting is missing or malformed.
std::optional<Substitution> signSubstitution(QString* error = nullptr);
QByteArray applySubstitution(const QByteArray& utf8, const Substitution& substitution);

QByteArray md5Hex(const QByteArray& bytes);

// How the server's endpoints answer a refusal: dispatch-style {"status","reason"}
// with HTTP 200, or an "/api/" "error" map with an HTTP error status.
enum class ReplyForm { Dispatch, Api };

struct EndpointRule {
  bool signedGet = false;
  int postSignVersion = 0;  // 0: a POST needs no sign
  ReplyForm form = ReplyForm::Api;
};

EndpointRule endpointRule(const QByteArray& path);

enum class SignatureCheck {
  NotRequired,  // the endpoint takes unsigned requests
  Valid,
  Missing,  // no "sign" where one is required
  Invalid,  // a "sign" that does not match, or no usable "timestamp"
};

struct SignatureResult {
  SignatureCheck check = SignatureCheck::NotRequired;
  QByteArray hashedText;  // exactly the bytes whose MD5 the sign must be
  QByteArray expectedSign;
  QString problem;  // why it is not valid; empty when valid
};

// GET: the raw target ends in "&sign=" and the MD5 of the substituted text
// before it; that text ends with the "timestamp" parameter.
SignatureResult checkTargetSignature(const QByteArray& target, const Substitution& substitution);

// POST: a JSON object body with "timestamp" (a number) and "sign".
SignatureResult checkBodySignature(const QByteArray& body, int version, const Substitution& substitution);

// The text that a version-2 sign covers before the substitution: the body
// without "sign", top-level keys in ascending code-unit order, compact JSON.
QByteArray canonicalBodyText(const ordered_json& body);
// The text that a version-3 sign covers: key "=" value-text for every entry in
// the same order, with nothing between the pairs.
QByteArray concatenatedBodyText(const ordered_json& body);

}  // namespace morvaleq::standin
