// The account endpoints of ApiClient: status, guest, sign-in and its check,
// passwords, registration, verification codes, devices, points and check-in.
#include <QPointer>

#include "lib/core/app_config.h"
#include "lib/core/app_values.h"
#include "lib/core/service_if_ready.h"
#include "lib/server/account_fields.h"
#include "lib/server/api_client.h"
#include "lib/server/api_errors.h"
#include "lib/server/endpoint_replies.h"
#include "lib/server/session_hooks.h"

namespace morvaleq {

using namespace endpoints;

namespace {

// The same two words go to the server as the type parameter and to the failure texts as their
// type.
const QString kPhone = QStringLiteral("phone");
const QString kEmail = QStringLiteral("email");
// Both limits are themselves allowed, for names and passwords alike: 6 and 32 characters pass, 5
// and 33 fail.
constexpr qsizetype kMinNameLength = 6;
constexpr qsizetype kMaxNameLength = 32;
constexpr qsizetype kSourceLimit = 200;

const TranslationKeys kLoginRequired{"email_or_phone_login_required_fields", "{type}_login_required_fields",
                                     "login_required_fields"};
const TranslationKeys kPassSetRequired{"email_or_phone_pass_set_required_fields",
                                       "{type}_pass_set_required_fields", "pass_set_required_fields",
                                       "register_required_fields"};
const TranslationKeys kRegisterRequired{"{type}_register_required_fields", "register_required_fields"};
const TranslationKeys kInvalidCharacter{"invalid_character"};
const TranslationKeys kInvalidLength{"{type}_invalid_length", "account_invalid_length"};
const TranslationKeys kPasswordLength{"pass_invalid_length"};
const TranslationKeys kCodeInvalid{"verification_code_invalid"};
const TranslationKeys kDeviceLimit{"device_limit_reached"};
const TranslationKeys kAccountInvalid{"{type}_invalid", "account_invalid"};

// The not-found reasons share one text with the wrong-password reason here, so the message does
// not tell which of the two was wrong. kNotFoundRow gives the same not-found reasons a text of
// their own.
const ReasonRow kCredentialRow{
    {"not found", "not found email", "not found phone", "invalid user or password"},
    {"{type}_login_credential_invalid", "login_credential_invalid"}};
const ReasonRow kNotFoundRow{{"not found", "not found email", "not found phone"},
                             {"{type}_not_found", "account_not_found"}};
// The spelling is part of the match with the server's reason; correcting it here would change
// which reason the row answers to.
const ReasonRow kExistsRow{{"already exsited"}, {"{type}_exist", "account_exist"}};

const ReasonTable kCheckAccountReasons{kCredentialRow};
// An "invalid link" reason is a plain failure when signing in, whereas checkAccount turns the same
// reason into a list of devices.
const ReasonTable kSignInReasons{kCredentialRow, {{"invalid link"}, kDeviceLimit}};
const ReasonTable kChangePasswordReasons{{{"invalid code"}, kCodeInvalid}, kNotFoundRow};
const ReasonTable kSignUpReasons{
    {{"not found source"}, {"referral_code_invalid"}},
    {{"invalid code"}, kCodeInvalid},
    kExistsRow,
    {{"over limit users"}, {"device_registration_limit_reached"}},
};
const ReasonTable kVerificationCodeReasons{
    kExistsRow,
    kNotFoundRow,
    {{"invalid email", "invalid phone"}, {"{type}_not_accepted", "account_not_accepted"}},
    {{"email server timeout", "phone server timeout", "sms server timeout", "server timeout", "timeout"},
     {"{type}_verification_server_timeout", "verification_server_timeout"}},
};

// Throws out of the calling coroutine, so no check needs a return after it; the caller meets the
// exception when it awaits the task.
[[noreturn]] void failCheck(const TranslationKeys& keys, const QString& type = QString()) {
  throw PlainError(firstText(keys, type));
}

// An empty value passes, because isInputRejected answers false for it. signUp relies on this when
// there is no invitation code.
void rejectCharacters(std::initializer_list<QString> values) {
  for (const QString& value : values)
    if (isInputRejected(value)) failCheck(kInvalidCharacter);
}

bool outsideLength(const QString& text) {
  return text.size() < kMinNameLength || text.size() > kMaxNameLength;
}

// The name, password and code rules that registration and a new password share.
void checkNewAccountFields(const QString& name, const QString& type, const QString& password,
                           const QString& code) {
  if (outsideLength(name)) failCheck(kInvalidLength, type);
  if (outsideLength(password)) failCheck(kPasswordLength);
  // The code is wrapped as a JSON string so that the reader of whole numbers can judge it. Only
  // the verdict is used; the code itself is sent as typed.
  if (!jsonWholeNumber(ordered_json(toStd(code)))) failCheck(kCodeInvalid);
}

// A member coroutine goes on after a wait only while the client exists.
void requireClient(const QPointer<ApiClient>& self) {
  // The pointer turns null by itself when the client is destroyed, so the test belongs after the
  // wait and before the next use of a member.
  if (!self) throw PlainError();
}

}  // namespace

// Settles both the name sent and its type. With the built-in patterns and prefix, "+86 123-4567"
// loses its leading 86 and its non-digits, leaving "1234567", and becomes "861234567". An empty
// name fails the phone test and comes back empty with the e-mail type, which callers catch with
// their own test for an empty name.
ApiClient::AccountName ApiClient::accountNameFor(const QString& name) {
  if (!isPhoneNumber(name)) return {name, kEmail};
  const QString prefix =
      appConfig().remoteValue(QStringLiteral("phone_prepend")).value_or(QStringLiteral("86"));
  return {prefix + normalisePhoneNumber(name), kPhone};
}

QCoro::Task<User> ApiClient::fetchUserStatus(QString token, bool devices, bool used,
                                             std::optional<QString> node) {
  RequestTarget target = dispatchTarget("status");
  target.addQuery(QStringLiteral("token"), token);
  if (devices) target.addQuery(QStringLiteral("devices"), QStringLiteral("1"));
  if (used) target.addQuery(QStringLiteral("used"), QStringLiteral("1"));
  if (node) target.addQuery(QStringLiteral("node"), *node);
  const GetOptions options = rawReplyOptions();
  ordered_json reply = co_await sendGet(std::move(target), options);

  failOnError(reply);
  if (!isOk(reply)) {
    // A reply that is not ok can still describe a user. A missing, empty or "0" uid means that the
    // token is unknown; with a real uid, the reasons "not time" and "not flow" still lead to a
    // user, and other reasons are refused.
    const std::optional<QString> uid = jsonTextForm(jsonAt(jsonAt(reply, "user"), "uid"));
    if (!uid || uid->isEmpty() || *uid == QLatin1String("0"))
      throw PlainError(QStringLiteral("invalid token"));
    const QString reason = replyReason(reply).value_or(QString());
    if (reason != QLatin1String("not time") && reason != QLatin1String("not flow")) refuse(reply);
  }
  // The server names a new token only when it issued one; otherwise the one asked with stays.
  if (!reply.contains("token") || !reply["token"].is_object()) throw PlainError();
  // A reference into the reply, not a copy: the token written through it must be there when
  // readUserFromStatus reads the reply.
  ordered_json& tokenEntry = reply["token"];
  // A missing token and an empty one count the same.
  if (jsonTextForm(jsonAt(tokenEntry, "token")).value_or(QString()).isEmpty())
    tokenEntry["token"] = toStd(token);
  co_return readUserFromStatus(reply);
}

QCoro::Task<User> ApiClient::fetchGuestUser() {
  // Taken before the first wait, since the client may be destroyed while the tunnel properties are
  // being fetched and sendPostJson is a member.
  QPointer<ApiClient> self(this);
  const TunnelProperties properties = co_await sessionHooks().tunnelProperties();
  requireClient(self);
  const AppValues& values = appValues();
  ordered_json body{
      {"security_version", toStd(properties.first)},
      {"device_name", toStd(values.deviceName.toLower())},
      {"device_brand", toStd(values.deviceBrand.toLower())},
      {"device_model", toStd(values.deviceModel.toLower())},
      {"device_os_version", toStd(osVersion().toLower())},
      {"sign", toStd(properties.second)},
  };
  PostOptions options;
  // The body already carries a "sign" from the tunnel properties. With signing on, buildPost would
  // overwrite it with its own.
  options.isSigned = false;
  options.rawReply = true;
  const QString path = QStringLiteral("/api/v3/guest/get");
  const ordered_json reply = co_await sendPostJson(path, std::move(body), options);
  co_return readGuestUser(statusReply(reply));
}

// Tests the credentials without returning a user. An empty list means they were accepted; a filled
// one holds the devices named in an "invalid link" reply; other outcomes are failures.
QCoro::Task<QList<ordered_json>> ApiClient::checkAccount(QString name, QString password) {
  const AccountName account = accountNameFor(name);
  if (account.name.isEmpty() || password.isEmpty()) failCheck(kLoginRequired, account.type);
  rejectCharacters({account.name, password});

  RequestTarget target = dispatchTarget("catuser");
  target.addQuery(QStringLiteral("name"), account.name)
      .addQuery(QStringLiteral("password"), password)
      .addQuery(QStringLiteral("type"), account.type);
  const GetOptions options = rawReplyOptions();
  const ordered_json reply = co_await sendGet(std::move(target), options);

  failOnError(reply);
  if (isOk(reply)) co_return QList<ordered_json>();
  if (replyReason(reply) == QStringLiteral("invalid link")) {
    QList<ordered_json> devices;
    const ordered_json& tokens = jsonAt(reply, "tokens");
    if (tokens.is_array())
      for (const ordered_json& device : tokens)
        if (device.is_object()) devices.append(device);
    // An empty list would read as accepted credentials, so a reply without a usable device entry
    // has to fail instead.
    if (devices.isEmpty()) failCheck(kDeviceLimit);
    co_return devices;
  }
  refuse(reply, kCheckAccountReasons, account.type);
}

QCoro::Task<User> ApiClient::signIn(QString name, QString password, std::optional<QString> tokenId) {
  const AccountName account = accountNameFor(name);
  if (account.name.isEmpty() || password.isEmpty()) failCheck(kLoginRequired, account.type);

  const AppValues& values = appValues();
  RequestTarget target = dispatchTarget("signin");
  target.addQuery(QStringLiteral("name"), account.name).addQuery(QStringLiteral("password"), password);
  // An absent id and an empty one both leave "tid" out of the request.
  if (tokenId && !tokenId->isEmpty()) target.addQuery(QStringLiteral("tid"), *tokenId);
  target.addQuery(QStringLiteral("device_model"), values.deviceModelName)
      .addQuery(QStringLiteral("device_name"), values.deviceName)
      .addQuery(QStringLiteral("device_os_version"), osVersion())
      .addQuery(QStringLiteral("type"), account.type);
  // The reason table is passed by address across a wait, which works because the tables are
  // constants of the whole program and not locals.
  const ordered_json reply = co_await getStatusReply(this, std::move(target), &kSignInReasons, account.type);
  co_return readUserFromStatus(reply);
}

// Sets the new password and then signs in with it, returning the user of that sign-in. If the
// second step fails, the caller gets an exception although the password has already been changed.
QCoro::Task<User> ApiClient::changePassword(QString name, QString password, QString code) {
  QPointer<ApiClient> self(this);
  const AccountName account = accountNameFor(name);
  if (account.name.isEmpty() || code.isEmpty() || password.isEmpty())
    failCheck(kPassSetRequired, account.type);
  rejectCharacters({account.name, password, code});
  // The length is measured on the prefixed name. With the prefix 86, the four digits "1234" become
  // "861234", which has 6 characters and passes.
  checkNewAccountFields(account.name, account.type, password, code);

  RequestTarget target = dispatchTarget("change");
  target.addQuery(QStringLiteral("name"), account.name)
      .addQuery(QStringLiteral("password"), password)
      .addQuery(QStringLiteral("code"), code)
      .addQuery(QStringLiteral("type"), account.type);
  co_await getStatusReply(this, std::move(target), &kChangePasswordReasons, account.type);
  requireClient(self);
  // signIn sends the name through accountNameFor again. With the built-in pattern and prefix,
  // "861234567" loses its 86 and gets it back, so the prefix is not doubled.
  QCoro::Task<User> signingIn = self->signIn(account.name, password, std::nullopt);
  co_return co_await std::move(signingIn);
}

QCoro::Task<User> ApiClient::signUp(QString name, QString password, QString invitationCode, QString code,
                                    bool isPhone, bool newsletter, std::optional<QString> channel) {
  QPointer<ApiClient> self(this);
  // The type comes from the caller's flag, and the name is checked and sent as given;
  // accountNameFor has no part until signIn runs.
  const QString type = isPhone ? kPhone : kEmail;
  if (name.isEmpty() || code.isEmpty() || password.isEmpty()) failCheck(kRegisterRequired, type);
  rejectCharacters({name, password, code, invitationCode});
  checkNewAccountFields(name, type, password, code);

  RequestTarget target = dispatchTarget("signup_verify");
  target.addQuery(QStringLiteral("name"), name).addQuery(QStringLiteral("password"), password);
  if (!invitationCode.isEmpty()) target.addQuery(QStringLiteral("invitation_code"), invitationCode);
  // Only the first 200 characters of the source are sent; a shorter one goes whole.
  target.addQuery(QStringLiteral("src"), appValues().clipboardSource.left(kSourceLimit))
      .addQuery(QStringLiteral("code"), code)
      .addQuery(QStringLiteral("type"), type);
  if (newsletter) target.addQuery(QStringLiteral("newsletter"), QStringLiteral("1"));
  co_await getStatusReply(this, std::move(target), &kSignUpReasons, type, channel);
  // Registration yields no user by itself, so the client has to be alive still for the sign-in
  // that fetches one.
  requireClient(self);
  QCoro::Task<User> signingIn = self->signIn(name, password, std::nullopt);
  co_return co_await std::move(signingIn);
}

QCoro::Task<void> ApiClient::sendVerificationCode(QString kind, QString name, bool isPhone) {
  const bool registering = kind == QLatin1String("register");
  const bool settingPassword = kind == QLatin1String("pass_set");
  // When setting a password, the flag passed in is replaced by a test of the name itself, and a
  // phone number gets its prefix. For other kinds the caller's flag and name stand.
  if (settingPassword) {
    isPhone = isPhoneNumber(name);
    if (isPhone) name = accountNameFor(name).name;
  }
  const QString type = isPhone ? kPhone : kEmail;

  if (name.isEmpty()) {
    // An empty name is never taken for a phone number, so setting a password with no name ends at
    // "email_or_phone": the text cannot assume either type.
    QString emptyType = kEmail;
    if (isPhone)
      emptyType = kPhone;
    else if (settingPassword)
      emptyType = QStringLiteral("email_or_phone");
    failCheck(kAccountInvalid, emptyType);
  }
  // Only e-mail names are held to a pattern here; a phone name goes on to the character and length
  // checks.
  if (!isPhone && !isEmailAddress(name)) failCheck(kAccountInvalid, type);
  rejectCharacters({name});
  if (outsideLength(name)) failCheck(kInvalidLength, type);

  RequestTarget target(QStringLiteral("/light/email/verifywithapp"));
  // "register" gives /light/email/verifywithapp/v2; any other kind gives
  // /light/email/verifywithappchange/v2.
  if (!registering) target.append(QStringLiteral("change"));
  target.append(QStringLiteral("/v2"));
  target.addQuery(QStringLiteral("name"), name).addQuery(QStringLiteral("type"), type);
  co_await getStatusReply(this, std::move(target), &kVerificationCodeReasons, type);
}

QCoro::Task<void> ApiClient::deleteAccount(QString uid, QString token) {
  RequestTarget target(QStringLiteral("/api/app/user/delete"));
  target.addQuery(QStringLiteral("uid"), uid).addQuery(QStringLiteral("token"), token);
  // Nothing of the reply is handed back, so a caller can learn of a failure only through an
  // exception.
  co_await getReplyData(this, std::move(target));
}

QCoro::Task<User> ApiClient::deleteDeviceToken(QString token, QString tokenId) {
  RequestTarget target(QStringLiteral("/api/app/user/token/delete"));
  target.addQuery(QStringLiteral("token"), token).addQuery(QStringLiteral("tid"), tokenId);
  const ordered_json data = co_await getReplyData(this, std::move(target));
  // The reply data is read as a status, so the caller gets a whole user to replace the one it
  // holds.
  co_return readUserFromStatus(data);
}

QCoro::Task<void> ApiClient::registerDevice() {
  // Whatever the server answers, the registration is only a notice.
  const PostOptions options;
  const QString path = QStringLiteral("/api/v2/device/register");
  // The object starts out empty; buildPost adds the app, version, language and device fields that
  // make up the registration.
  co_await sendPostJson(path, ordered_json::object(), options);
}

QCoro::Task<ordered_json> ApiClient::exchangePoints(QString planPid, QString token) {
  RequestTarget target = dispatchTarget("exchange");
  // The award is the same for each exchange; only the plan and the token vary.
  target.addQuery(QStringLiteral("award"), QStringLiteral("five"))
      .addQuery(QStringLiteral("pid"), planPid)
      .addQuery(QStringLiteral("token"), token);
  co_return co_await getStatusReply(this, std::move(target));
}

QCoro::Task<ordered_json> ApiClient::checkIn(QString token) {
  RequestTarget target = dispatchTarget("checkin");
  target.addQuery(QStringLiteral("token"), token);
  co_return co_await getStatusReply(this, std::move(target));
}

QCoro::Task<User> ApiClient::switchPlan(QString token, QString orderId) {
  RequestTarget target(QStringLiteral("/api/app/user_plan/switch"));
  target.addQuery(QStringLiteral("token"), token).addQuery(QStringLiteral("oid"), orderId);
  const ordered_json data = co_await getReplyData(this, std::move(target));
  co_return readUserFromStatus(data);
}

QCoro::Task<ordered_json> ApiClient::fetchPointsHistory(QString token) {
  RequestTarget target(QStringLiteral("/api/app/user/points_history"));
  target.addQuery(QStringLiteral("token"), token);
  co_return co_await getReplyData(this, std::move(target));
}

}  // namespace morvaleq
