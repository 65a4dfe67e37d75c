/*
 * Describes dialogs as plain data, turns them into the maps that the QML views read, and builds
 * the app's ready-made ones. A DialogView pairs a QML source with its properties, and popups and
 * confirm dialogs nest such views in their own maps. DialogService calls toVariant once, on
 * opening, with the localizer that fills in missing labels. ProgressDialog ties an open dialog to
 * an object's lifetime, and showAppDialog turns a dialog's result into navigation.
 */
#include "lib/ui/dialogs.h"

#include "lib/core/app_config.h"
#include "lib/core/localizer.h"
#include "lib/ui/app_theme.h"
#include "lib/ui/dialog_service.h"
#include "lib/ui/navigation.h"
#include "lib/ui/root_navigator.h"
#include "lib/ui/screens.h"

namespace morvaleq {

namespace {

// Shared by progressIndicator() and isProgressIndicator(), which recognises the view by this
// address alone.
const QUrl kProgressView(QStringLiteral("qrc:/lib/ui/DialogProgress.qml"));

constexpr int kCloseIcon = 0xE16A;
constexpr int kInfoIcon = 0xE33C;
constexpr int kUpdateIcon = 0xF020B;
constexpr QRgb kNoUpdateYellow = 0xFFFBC02D;
constexpr QRgb kLoginButtonOrange = 0xFFF76525;

// Only the horizontal flags are tested, the first match winning: left with top gives "left". A set
// alignment with none of the three, such as AlignHCenter, gives "center", while an unset one gives
// "natural".
QString alignmentName(const std::optional<Qt::Alignment>& alignment) {
  if (!alignment) return QStringLiteral("natural");
  if (*alignment & Qt::AlignLeft) return QStringLiteral("left");
  if (*alignment & Qt::AlignRight) return QStringLiteral("right");
  if (*alignment & Qt::AlignJustify) return QStringLiteral("justify");
  return QStringLiteral("center");
}

// A missing view becomes an invalid QVariant, which QML reads as undefined, so the key is present
// in the model either way.
QVariant optionalView(const std::optional<DialogView>& view) {
  return view ? QVariant(view->toVariant()) : QVariant();
}

QVariantList viewList(const QList<DialogView>& views) {
  QVariantList list;
  for (const DialogView& view : views) list << view.toVariant();
  return list;
}

QVariant optionalColor(const std::optional<QColor>& color) { return color ? QVariant(*color) : QVariant(); }

}  // namespace

DialogView DialogView::icon(int codePoint, double size, const QColor& color) {
  return {QUrl(QStringLiteral("qrc:/lib/ui/DialogIcon.qml")),
          {{QStringLiteral("codePoint"), codePoint},
           {QStringLiteral("size"), size},
           {QStringLiteral("color"), color}}};
}

DialogView DialogView::progressIndicator() { return {kProgressView, {}}; }

DialogView DialogView::image(const QString& source, double width, double height) {
  return {QUrl(QStringLiteral("qrc:/lib/ui/DialogImage.qml")),
          {{QStringLiteral("source"), source},
           {QStringLiteral("width"), width},
           {QStringLiteral("height"), height}}};
}

DialogView DialogView::text(const QString& text, double size, const QColor& color, bool bold) {
  return {QUrl(QStringLiteral("qrc:/lib/ui/DialogText.qml")),
          {{QStringLiteral("text"), text},
           {QStringLiteral("pixelSize"), size},
           {QStringLiteral("color"), color},
           {QStringLiteral("bold"), bold}}};
}

DialogView DialogView::html(const QString& html, const QVariantMap& styles) {
  return {QUrl(QStringLiteral("qrc:/lib/ui/HtmlContentView.qml")),
          {{QStringLiteral("html"), html}, {QStringLiteral("shrinkWrap"), false}, {QStringLiteral("styles"), styles}}};
}

// `result` travels as a property of the view, so a button can stand for something other than the
// plain true of the main button.
DialogView DialogView::button(const QString& label, const QColor& fill, const QVariant& result) {
  return {
      QUrl(QStringLiteral("qrc:/lib/ui/DialogButton.qml")),
      {{QStringLiteral("label"), label}, {QStringLiteral("fill"), fill}, {QStringLiteral("result"), result}}};
}

bool DialogView::isProgressIndicator() const { return source == kProgressView; }

QVariantMap DialogView::toVariant() const {
  return {{QStringLiteral("source"), source}, {QStringLiteral("properties"), properties}};
}

// An empty main message is left out, but moreMessages is taken as it is: "" with {"a", ""} gives
// {"a", ""}.
QStringList PopupDialog::messages() const {
  QStringList list;
  if (message && !message->isEmpty()) list << *message;
  list << moreMessages;
  return list;
}

// A value, a label and a callback are all required. OpenDialog::setChecked relies on this before
// it calls the callback.
bool PopupDialog::hasCheckbox() const { return checkboxValue && checkboxLabel && bool(onCheckboxChanged); }

QVariantMap PopupDialog::toVariant(const Localizer& localizer) const {
  QVariantList messageList;
  // Each text is judged by itself, so one popup can mix plain and HTML messages.
  for (const QString& text : messages())
    messageList << QVariantMap{{QStringLiteral("text"), text}, {QStringLiteral("html"), looksLikeHtml(text)}};
  QVariantMap model;
  model.insert(QStringLiteral("title"), title.value_or(QString()));
  model.insert(QStringLiteral("titleColor"), optionalColor(titleColor));
  model.insert(QStringLiteral("messages"), messageList);
  model.insert(QStringLiteral("content"), optionalView(content));
  model.insert(QStringLiteral("progress"), content && content->isProgressIndicator());
  // An unset body stays distinct from an empty one: the first gives an invalid value, the second
  // an empty list.
  model.insert(QStringLiteral("customBody"), customBody ? QVariant(viewList(*customBody)) : QVariant());
  // Only an unset label falls back to the translation; a label set to an empty string stays empty.
  model.insert(QStringLiteral("buttonLabel"),
               buttonLabel ? *buttonLabel : localizer.translate(QStringLiteral("popup_dismiss")));
  model.insert(QStringLiteral("wideButton"), wideButton);
  model.insert(QStringLiteral("hideButton"), hideButton);
  model.insert(QStringLiteral("messageAlign"), alignmentName(messageAlign));
  model.insert(QStringLiteral("closeIcon"), closeIcon);
  model.insert(QStringLiteral("closeIconCodePoint"), kCloseIcon);
  model.insert(QStringLiteral("hasCheckbox"), hasCheckbox());
  model.insert(QStringLiteral("checkboxLabel"), checkboxLabel.value_or(QString()));
  model.insert(QStringLiteral("footer"), optionalView(footer));
  // backDismissible is not in this map, since OpenDialog::back() reads it from the popup itself.
  return model;
}

QVariantMap ConfirmDialog::toVariant(const Localizer& localizer) const {
  // OpenDialog::back() looks up "backDismissible" in this map, so the key must keep its spelling;
  // without it the dialog would count as dismissible.
  return {
      {QStringLiteral("title"), title},
      {QStringLiteral("body"), viewList(body)},
      {QStringLiteral("confirmLabel"),
       confirmLabel ? *confirmLabel : localizer.translate(QStringLiteral("confirm"))},
      {QStringLiteral("confirmColor"), optionalColor(confirmColor)},
      {QStringLiteral("cancelLabel"),
       cancelLabel ? *cancelLabel : localizer.translate(QStringLiteral("cancel"))},
      {QStringLiteral("showCancel"), showCancel},
      {QStringLiteral("backDismissible"), backDismissible},
  };
}

// With no button and the back action refused, the popup has to be closed by code; the tap outside
// is ruled out by the options that ProgressDialog passes. The context is not used.
std::shared_ptr<PopupDialog> popupRouteBuilder(ScreenContext*) {
  auto dialog = std::make_shared<PopupDialog>();
  dialog->content = DialogView::progressIndicator();
  dialog->hideButton = true;
  dialog->backDismissible = false;
  return dialog;
}

struct ProgressDialog::Open {
  // The service deletes a dialog after it closes, whoever closed it. QPointer turns null then,
  // where a plain pointer would dangle.
  QPointer<OpenDialog> dialog;
};

ProgressDialog::ProgressDialog(ScreenContext* context) : open_(std::make_unique<Open>()) {
  // Without a service nothing is shown and the pointer stays null; close() and isShown() still
  // work.
  if (DialogService* service = dialogServiceOf(context)) {
    DialogOptions options;
    options.barrierDismissible = false;
    open_->dialog = service->open(popupRouteBuilder(context), options);
  }
}

// Leaving the scope, by an exception too, takes the progress dialog off the screen.
ProgressDialog::~ProgressDialog() { close(); }

void ProgressDialog::close() {
  if (open_->dialog) open_->dialog->close();
  // Forgetting the dialog makes a second call, such as the destructor's after an explicit close,
  // do nothing.
  open_->dialog.clear();
}

// A closed dialog lives on until its deferred deletion, so a pointer that is not null does not
// prove that it is still open.
bool ProgressDialog::isShown() const { return open_->dialog && open_->dialog->isOpen(); }

// Its outcomes are the ones showAppDialog tells apart: true from the main button, "login" from the
// footer button, and no result from the close icon.
std::shared_ptr<PopupDialog> buildAccountRequiredDialog(ScreenContext* context) {
  const auto localizer = localizerOf(context);
  auto dialog = std::make_shared<PopupDialog>();
  dialog->closeIcon = true;
  dialog->title = localizer->translate(QStringLiteral("account_required_title"));
  dialog->message = localizer->translate(QStringLiteral("account_required_msg"));
  dialog->buttonLabel = localizer->translateFirst(
      {QStringLiteral("account_required_register"), QStringLiteral("no_account_signup_button")});
  dialog->wideButton = true;
  // The string "login" is both the result that showAppDialog checks for and the name of the route
  // it opens.
  dialog->footer = DialogView::button(localizer->translateFirst({QStringLiteral("account_required_login"),
                                                                 QStringLiteral("login_existing_account")}),
                                      QColor::fromRgba(kLoginButtonOrange), QStringLiteral("login"));
  return dialog;
}

std::shared_ptr<PopupDialog> buildUpdateDialog(ScreenContext* context, const QString& message, bool forced) {
  const auto localizer = localizerOf(context);
  auto dialog = std::make_shared<PopupDialog>();
  dialog->content = DialogView::icon(kUpdateIcon, 40, QColor::fromRgba(kProductColor));
  dialog->title = localizer->translate(QStringLiteral("update_title"));
  dialog->message = message;
  dialog->buttonLabel = localizer->translate(QStringLiteral("update_button"));
  dialog->messageAlign = Qt::AlignLeft;
  // This refuses only the back action. A tap outside is governed by the DialogOptions of whoever
  // opens the dialog, so a forced update must forbid it there too.
  dialog->backDismissible = !forced;
  return dialog;
}

// Sets neither a message nor a button label; with the label unset, PopupDialog::toVariant supplies
// the translated "popup_dismiss".
std::shared_ptr<PopupDialog> buildNoUpdateDialog(ScreenContext* context) {
  const auto localizer = localizerOf(context);
  auto dialog = std::make_shared<PopupDialog>();
  dialog->content = DialogView::icon(kInfoIcon, 60, QColor::fromRgba(kNoUpdateYellow));
  dialog->title = localizer->translate(QStringLiteral("no_update_title"));
  dialog->titleColor = QColor::fromRgba(kNoUpdateYellow);
  return dialog;
}

QCoro::Task<void> showAppDialog(ScreenContext* context, AppDialogOptions options) {
  // Resolved before the wait, so that the check afterwards compares against the very context the
  // dialog was shown on.
  if (!context) context = rootNavigatorKey().currentContext();
  DialogOptions shown;
  shown.barrierColor = options.barrierColor;
  // Only the barrier's colour is passed on; a tap outside stays allowed and yields an invalid
  // result.
  const QVariant result = co_await showDialog(buildAccountRequiredDialog(context), shown, context);
  // The dialog may have outlived the root view.
  if (context != rootNavigatorKey().currentContext()) co_return;
  OpenRouteOptions route;
  route.replaceCurrent = options.replaceCurrent;
  // The type is checked first because QVariant turns a string such as "login" into true as well,
  // which would open "code" instead.
  if (result.typeId() == QMetaType::Bool && result.toBool()) {
    openRoute(QStringLiteral("code"), context, route);
  } else if (result.typeId() == QMetaType::QString &&
             (result.toString() == QLatin1String("login") || result.toString() == QLatin1String("code"))) {
    // The result doubles as the route name, so just the two names tested above can be opened this
    // way.
    openRoute(result.toString(), context, route);
  } else if (options.replaceCurrent && context && context->router) {
    // Dismissed without a choice: where a new route would have replaced the current one, that one
    // is removed all the same. The context check matters because without a root view both contexts
    // are null and the earlier comparison lets them through.
    context->router->pop();
  }
}

}  // namespace morvaleq
