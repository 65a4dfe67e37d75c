// The app's two dialogs, PopupDialog and ConfirmDialog, and the dialogs that
// several parts share: the progress dialog, the account-required dialog and
// the two dialogs of the update check. They are shown through the dialog
// service (dialog_service.h):
//
//   auto dialog = std::make_shared<PopupDialog>();
//   dialog->title = localizer.translate("notice_contact_title");
//   dialog->message = text;
//   const QVariant result = co_await showDialog(dialog);   // true from its button
//
// Views inside a dialog (a picture on top, a custom body, a footer) are QML
// files with their properties; the helpers of DialogView make the common ones.
#pragma once

#include <QColor>
#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

namespace morvaleq {

class Localizer;
struct ScreenContext;

struct DialogView {
  QUrl source;
  QVariantMap properties;

  // An icon of the icon font, by the app's code point.
  static DialogView icon(int codePoint, double size, const QColor& color);
  // A circular progress indicator with stroke width 4.
  static DialogView progressIndicator();
  static DialogView image(const QString& source, double width, double height);
  static DialogView text(const QString& text, double size = 16, const QColor& color = QColor(0xFF000000),
                         bool bold = false);
  // An HTML text in the app's stylesheet (HtmlContentView), as wide as the dialog;
  // `styles` as HtmlContentView takes them (selector -> declarations).
  static DialogView html(const QString& html, const QVariantMap& styles = {});
  // A filled button as wide as the dialog that closes it with `result`.
  static DialogView button(const QString& label, const QColor& fill, const QVariant& result);

  bool isProgressIndicator() const;
  QVariantMap toVariant() const;
};

class PopupDialog {
 public:
  std::optional<QString> title;
  std::optional<QString> message;
  QStringList moreMessages;
  std::optional<DialogView> content;
  // When given, the body is exactly these views.
  std::optional<QList<DialogView>> customBody;
  std::optional<QString> buttonLabel;  // default: the translation of "popup_dismiss"
  bool wideButton = false;
  bool hideButton = false;
  // None: the text's natural alignment.
  std::optional<Qt::Alignment> messageAlign = Qt::AlignHCenter;
  bool closeIcon = false;
  std::optional<QColor> titleColor;  // default: the theme's primary colour
  std::optional<bool> checkboxValue;
  std::optional<QString> checkboxLabel;
  std::function<void(bool)> onCheckboxChanged;
  std::optional<DialogView> footer;
  // Whether the back action (Escape) closes it.
  bool backDismissible = true;
  // The state object of its views, kept as long as the dialog.
  std::shared_ptr<QObject> viewState;

  // `message` when not empty, then every entry of `moreMessages` unchanged.
  QStringList messages() const;
  bool hasCheckbox() const;
  // What the QML dialog draws.
  QVariantMap toVariant(const Localizer& localizer) const;
};

struct ConfirmDialog {
  QString title;
  QList<DialogView> body;
  std::optional<QString> confirmLabel;  // default: the translation of "confirm"
  std::optional<QColor> confirmColor;
  std::optional<QString> cancelLabel;  // default: the translation of "cancel"
  bool showCancel = false;
  // Whether the back action (Escape) closes it.
  bool backDismissible = true;

  QVariantMap toVariant(const Localizer& localizer) const;
};

// The progress dialog that covers long work: neither the back action nor a
// tap outside closes it; its caller does.
std::shared_ptr<PopupDialog> popupRouteBuilder(ScreenContext* context = nullptr);

// Shows the progress dialog while it lives; closing or destroying it closes the dialog.
class ProgressDialog {
 public:
  explicit ProgressDialog(ScreenContext* context = nullptr);
  ~ProgressDialog();
  ProgressDialog(const ProgressDialog&) = delete;
  ProgressDialog& operator=(const ProgressDialog&) = delete;
  void close();
  bool isShown() const;

 private:
  struct Open;
  std::unique_ptr<Open> open_;
};

std::shared_ptr<PopupDialog> buildAccountRequiredDialog(ScreenContext* context = nullptr);
std::shared_ptr<PopupDialog> buildUpdateDialog(ScreenContext* context, const QString& message, bool forced);
std::shared_ptr<PopupDialog> buildNoUpdateDialog(ScreenContext* context = nullptr);

struct AppDialogOptions {
  QColor barrierColor = QColor::fromRgba(0x8A000000);
  bool replaceCurrent = false;
};
// The account-required dialog, then the registration or sign-in page it asks for.
QCoro::Task<void> showAppDialog(ScreenContext* context, AppDialogOptions options = {});

}  // namespace morvaleq
