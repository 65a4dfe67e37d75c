/*
 * Recomputes a request's signature and compares it with the one the client sent. endpointRule()
 * tells from the path which rule applies, then checkTargetSignature() handles a sign at the end of
 * the target and checkBodySignature() one inside a JSON body. Both take the sign out, insist on a
 * timestamp, rebuild the text that was signed and leave the MD5 comparison to compared(). The
 * substitution steps come from signSubstitution() and are passed in by the caller; the checks
 * themselves keep no state.
 */
#include "stand-ins/service/request_signature.h"

#include <QCryptographicHash>
#include <QList>
#include <algorithm>

#include "platform/core/deployment_settings.h"

namespace morvaleq::standin {

namespace {

// The two exact paths stand before "/api/" in the table because that prefix matches them as well
// and would win if it came first.
struct RuleEntry {
  const char* path;
  bool prefix;
  EndpointRule rule;
};

// First match wins. Paths outside these (mirror pages, content feeds, the
// public look-ups) take unsigned requests.
const RuleEntry kEndpointRules[] = {
    {"/api/v3/pay", false, {true, 3, ReplyForm::Dispatch}},
    {"/api/v3/guest/get", false, {false, 0, ReplyForm::Dispatch}},
    {"/api/", true, {true, 2, ReplyForm::Api}},
    {"/light/", true, {true, 2, ReplyForm::Dispatch}},
};

// Counts code points, not UTF-16 units, so a character outside the basic plane counts as one. A
// letter followed by a combining mark counts as two and is refused.
std::optional<char32_t> singleCharacter(const ordered_json& value) {
  if (!value.is_string()) return std::nullopt;
  const QList<uint> codes = QString::fromStdString(value.get<std::string>()).toUcs4();
  if (codes.size() != 1) return std::nullopt;
  return char32_t(codes.front());
}

SignatureResult failed(SignatureCheck check, QString problem) {
  SignatureResult result;
  result.check = check;
  result.problem = std::move(problem);
  return result;
}

// Keeps the hashed text and the expected sign in the result, even on a mismatch, so that a caller
// can show what was compared.
SignatureResult compared(QByteArray hashedText, const QByteArray& given) {
  SignatureResult result;
  result.hashedText = std::move(hashedText);
  result.expectedSign = md5Hex(result.hashedText);
  // Compared byte for byte with lower-case hexadecimal, so the same digest in capitals does not
  // match.
  if (given == result.expectedSign) {
    result.check = SignatureCheck::Valid;
  } else {
    result.check = SignatureCheck::Invalid;
    result.problem = QStringLiteral("sign does not match");
  }
  return result;
}

// The pointers lead into `body`, which must stay alive and unchanged while the entries are in use.
std::vector<std::pair<QString, const ordered_json*>> sortedEntries(const ordered_json& body) {
  std::vector<std::pair<QString, const ordered_json*>> entries;
  for (auto it = body.begin(); it != body.end(); ++it)
    entries.emplace_back(QString::fromStdString(it.key()), &it.value());
  // QString orders by UTF-16 code units.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return entries;
}

bool isDigits(const QByteArray& text) {
  return !text.isEmpty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// All or nothing: one bad step, or an empty list, gives no substitution at all. `error` may be
// null.
std::optional<Substitution> signSubstitution(QString* error) {
  const ordered_json setting = DeploymentSettings::instance().value("signSubstitution");
  auto fail = [&](const QString& text) -> std::optional<Substitution> {
    if (error) *error = text;
    return std::nullopt;
  };
  if (!setting.is_array() || setting.empty())
    return fail(QStringLiteral("signSubstitution is not a list of steps"));
  Substitution substitution;
  for (const auto& step : setting) {
    if (!step.is_array() || step.size() != 2)
      return fail(QStringLiteral("a signSubstitution step is not a pair"));
    auto from = singleCharacter(step[0]);
    auto to = singleCharacter(step[1]);
    if (!from || !to) return fail(QStringLiteral("a signSubstitution step is not two single characters"));
    substitution.steps.emplace_back(*from, *to);
  }
  return substitution;
}

// The steps run one after another over the whole text, each on the result of the one before. With
// a to b and then b to c, an "a" ends as "c", so the order of the steps matters.
QByteArray applySubstitution(const QByteArray& utf8, const Substitution& substitution) {
  QList<uint> codes = QString::fromUtf8(utf8).toUcs4();
  for (const auto& [from, to] : substitution.steps)
    std::replace(codes.begin(), codes.end(), uint(from), uint(to));
  return QString::fromUcs4(reinterpret_cast<const char32_t*>(codes.constData()), codes.size()).toUtf8();
}

QByteArray md5Hex(const QByteArray& bytes) {
  return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

// An exact entry does not cover longer paths: "/api/v3/pay/x" falls through to the "/api/" prefix
// and takes its rule.
EndpointRule endpointRule(const QByteArray& path) {
  for (const auto& entry : kEndpointRules) {
    const QByteArray rulePath(entry.path);
    if (entry.prefix ? path.startsWith(rulePath) : path == rulePath) return entry.rule;
  }
  return EndpointRule{};
}

SignatureResult checkTargetSignature(const QByteArray& target, const Substitution& substitution) {
  static const QByteArray kSign = "&sign=";
  // Splits at the last "&sign=", so "/api/a?x=1&timestamp=5&sign=ab" gives the signed text
  // "/api/a?x=1&timestamp=5" and the sign "ab". Anything after the sign counts as part of it and
  // makes the comparison fail.
  const qsizetype at = target.lastIndexOf(kSign);
  if (at < 0) return failed(SignatureCheck::Missing, QStringLiteral("no sign parameter"));
  const QByteArray signedText = target.left(at);
  const QByteArray given = target.mid(at + kSign.size());
  // The signed text must end with the timestamp pair that the signer appended.
  static const QByteArray kTimestamp = "timestamp=";
  const qsizetype stamp = signedText.lastIndexOf(kTimestamp);
  // `stamp < 1` protects the read of the character before. That character must be a separator, so
  // "mytimestamp=5" does not pass for the timestamp.
  if (stamp < 1 || (signedText[stamp - 1] != '?' && signedText[stamp - 1] != '&') ||
      !isDigits(signedText.mid(stamp + kTimestamp.size())))
    return failed(SignatureCheck::Invalid, QStringLiteral("no timestamp right before the sign"));
  return compared(applySubstitution(signedText, substitution), given);
}

SignatureResult checkBodySignature(const QByteArray& body, int version, const Substitution& substitution) {
  // With exceptions turned off, broken JSON comes back as a discarded value, which the next line
  // tests.
  ordered_json parsed = ordered_json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object())
    return failed(SignatureCheck::Invalid, QStringLiteral("body is not a JSON object"));
  auto sign = parsed.find("sign");
  if (sign == parsed.end() || !sign->is_string())
    return failed(SignatureCheck::Missing, QStringLiteral("no sign"));
  // Copied before the erase, which invalidates the `sign` iterator. The sign itself is not part of
  // the signed text.
  const QByteArray given = QByteArray::fromStdString(sign->get<std::string>());
  parsed.erase("sign");
  auto timestamp = parsed.find("timestamp");
  // Both 5.0 and "5" are refused, as neither is stored as an integer.
  if (timestamp == parsed.end() || !timestamp->is_number_integer())
    return failed(SignatureCheck::Invalid, QStringLiteral("timestamp missing or not a whole number"));
  // Versions above 2 hash the concatenated pairs without any substitution; the others hash the
  // sorted JSON after it.
  if (version > 2) return compared(concatenatedBodyText(parsed), given);
  return compared(applySubstitution(canonicalBodyText(parsed), substitution), given);
}

// {"b":1,"a":"x"} becomes {"a":"x","b":1}. Only the top level is sorted; nested objects keep the
// order in which they were received.
QByteArray canonicalBodyText(const ordered_json& body) {
  std::string text = "{";
  bool first = true;
  for (const auto& [key, value] : sortedEntries(body)) {
    if (!first) text += ',';
    first = false;
    // nlohmann's compact form escapes only quotation marks, backslashes and
    // control characters, and writes everything else as itself.
    text += ordered_json(key.toStdString()).dump();
    text += ':';
    text += value->dump();
  }
  text += '}';
  return QByteArray::fromStdString(text);
}

// {"b":1,"a":"x"} becomes "a=xb=1": the pairs follow each other with nothing between them.
QByteArray concatenatedBodyText(const ordered_json& body) {
  std::string text;
  for (const auto& [key, value] : sortedEntries(body)) {
    text += key.toStdString();
    text += '=';
    // A text stands as itself; anything else as its compact JSON.
    text += value->is_string() ? value->get<std::string>() : value->dump();
  }
  return QByteArray::fromStdString(text);
}

}  // namespace morvaleq::standin
