/*
 * Turns the helper protocol's calls into XPC messages and their replies back into Qt values. Each
 * method of XpcHelperProxy sends a selector with a JSON array of texts. Requests whose reply
 * carries no value go through sendDone; the others unpack the reply by position with textAt or
 * textOrEmpty, which tolerate a wrong shape. Calls return without waiting for the reply.
 */
#include "host/helper_protocol.h"

#include "host/helper_selectors.h"
#include "platform/xpc/connection.h"

namespace morvaleq::host {

namespace {

// The order of the values is the order of the arguments in the selector, which carries no names
// along with them.
xpc::json texts(std::initializer_list<QString> values) {
  xpc::json array = xpc::json::array();
  for (const QString& value : values) array.push_back(value.toStdString());
  return array;
}

// For the reply ["1.2", 7], index 0 gives "1.2", while index 1 (not a text) and index 2 (past the
// end) give none.
std::optional<QString> textAt(const xpc::json& values, std::size_t index) {
  if (!values.is_array() || index >= values.size() || !values[index].is_string()) return std::nullopt;
  return QString::fromStdString(values[index].get<std::string>());
}

QString textOrEmpty(const xpc::json& values, std::size_t index) {
  return textAt(values, index).value_or(QString());
}

}  // namespace

// Lists the selectors from the table shared with the helper tool, so a new request has to be added
// there too.
xpc::Interface helperInterface() {
  xpc::Interface interface;
  interface.protocol = kHelperProtocolName;
  for (const char* name : kHelperSelectors) interface.selectors.emplace_back(name);
  return interface;
}

void XpcHelperProxy::sendDone(const char* name, std::initializer_list<QString> arguments, Done reply) {
  // The reply's content is ignored; its arrival alone counts as done, and an empty callback is
  // allowed.
  proxy_->send(name, texts(arguments), [reply = std::move(reply)](const xpc::json&) {
    if (reply) reply();
  });
}

// This request has no completion, so the caller gets no sign that the helper received it.
void XpcHelperProxy::exitHelper() { proxy_->send(selector::exitHelper, xpc::json::array()); }

void XpcHelperProxy::getVersionWithCompletion(std::function<void(QString, QString)> reply) {
  proxy_->send(selector::getVersion, xpc::json::array(), [reply = std::move(reply)](const xpc::json& values) {
    // Called without a test for an empty function, so the caller must pass a real one.
    reply(textOrEmpty(values, 0), textOrEmpty(values, 1));
  });
}

void XpcHelperProxy::access(QString dylib, std::function<void(bool, QString, QString)> reply) {
  proxy_->send(selector::access, texts({dylib}), [reply = std::move(reply)](const xpc::json& values) {
    // Only a JSON true in first place grants access; 1, "true" or an empty array refuses it. The
    // size is tested before the element is read.
    const bool granted =
        values.is_array() && !values.empty() && values[0].is_boolean() && values[0].get<bool>();
    reply(granted, textOrEmpty(values, 1), textOrEmpty(values, 2));
  });
}

void XpcHelperProxy::tunnelInit(QString dylib, QString deviceApp, QString deviceName, QString deviceBrand,
                                QString deviceModel, QString deviceOsVersion, Done reply) {
  sendDone(selector::tunnelInit, {dylib, deviceApp, deviceName, deviceBrand, deviceModel, deviceOsVersion},
           std::move(reply));
}

void XpcHelperProxy::getTunnelVersion(QString dylib, std::function<void(std::optional<QString>)> reply) {
  // Uses textAt rather than textOrEmpty, so that a missing version stays distinct from an empty
  // one.
  proxy_->send(selector::getTunnelVersion, texts({dylib}),
               [reply = std::move(reply)](const xpc::json& values) { reply(textAt(values, 0)); });
}

void XpcHelperProxy::iosOn(QString dylib, QString tlsMode, Done reply) {
  sendDone(selector::iosOn, {dylib, tlsMode}, std::move(reply));
}

void XpcHelperProxy::iosOff(QString dylib, Done reply) {
  sendDone(selector::iosOff, {dylib}, std::move(reply));
}

void XpcHelperProxy::setHive(QString dylib, QString ip, QString port, QString hive, QString ipv6Enable,
                             Done reply) {
  // The texts are positional and of one type, so swapping two, such as ip and port, would still
  // compile.
  sendDone(selector::setHive, {dylib, ip, port, hive, ipv6Enable}, std::move(reply));
}

void XpcHelperProxy::setToken(QString dylib, QString app, QString uid, QString token, QString device,
                              QString version, Done reply) {
  sendDone(selector::setToken, {dylib, app, uid, token, device, version}, std::move(reply));
}

void XpcHelperProxy::setForce(QString dylib, QString state, Done reply) {
  sendDone(selector::setForce, {dylib, state}, std::move(reply));
}

void XpcHelperProxy::setRule(QString dylib, QString rules, Done reply) {
  sendDone(selector::setRule, {dylib, rules}, std::move(reply));
}

}  // namespace morvaleq::host
