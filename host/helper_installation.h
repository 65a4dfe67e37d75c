// Installation of the privileged helper, the helper client's error type and
// the helper version that the application's Info.plist records.
#pragma once

#include <QString>
#include <exception>
#include <string>

namespace morvaleq::host {

// The one error type of the helper client.
class XPCError : public std::exception {
 public:
  enum class Kind { helperInstallation, helperConnection, unknown };

  static XPCError helperInstallation(QString text) {
    return XPCError(Kind::helperInstallation, std::move(text));
  }
  static XPCError helperConnection(QString text) { return XPCError(Kind::helperConnection, std::move(text)); }
  static XPCError unknown() { return XPCError(Kind::unknown, QString()); }

  Kind kind() const { return kind_; }
  const QString& text() const { return text_; }
  // The text of every report of the error: channel errors and output lines.
  QString description() const;
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  XPCError(Kind kind, QString text);
  Kind kind_;
  QString text_;
  std::string what_;
};

// The helper's version and build as the application's Info.plist records them.
struct ZEQXPC {
  QString ver;  // kept, never compared
  QString bld;  // the build the running helper is compared with
};

ZEQXPC readBundledHelperVersion();

// Installs the helper tool through job blessing, after the user's
// authorisation, and returns when done. Called on the main thread, it keeps
// the event loop running while the user answers. Fails with helperInstallation.
// A call made while another installation runs waits for it and shares its
// outcome, so that the user is never asked twice at once.
void installHelper();

}  // namespace morvaleq::host
