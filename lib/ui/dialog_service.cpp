/*
 * Opens dialogs, keeps them in a stack and delivers each one's result to whoever awaits it.
 * Opening turns the dialog's description into a model map for the view and appends an OpenDialog
 * to the list. All ways of closing meet in OpenDialog::close, whose closed signal takes the dialog
 * off the list before its result completes. The free showDialog functions find the service through
 * a screen context and then wait in the same way.
 */
#include "lib/ui/dialog_service.h"

#include "lib/core/localizer.h"
#include "lib/ui/root_navigator.h"

namespace morvaleq {

OpenDialog::OpenDialog(QString kind, QVariantMap model, DialogOptions options,
                       std::shared_ptr<PopupDialog> popup, QObject* parent)
    : QObject(parent),
      kind_(std::move(kind)),
      model_(std::move(model)),
      options_(std::move(options)),
      popup_(std::move(popup)) {
  if (popup_ && popup_->checkboxValue) checked_ = *popup_->checkboxValue;
}

void OpenDialog::close(const QVariant& result) {
  // The result can complete only once, so a second close, such as a tap after the button, is
  // ignored.
  if (!isOpen()) return;
  // Off the overlay before the awaiting caller resumes, which may open the next dialog.
  emit closed(result);
  result_.complete(result);
}

void OpenDialog::tapOutside() {
  if (options_.barrierDismissible) close();
}

void OpenDialog::back() {
  // A popup is asked directly; a confirm dialog has no popup here and carries the flag in its
  // model. A model without the key counts as dismissible.
  const bool dismissible =
      popup_ ? popup_->backDismissible : model_.value(QStringLiteral("backDismissible"), true).toBool();
  if (dismissible) close();
}

void OpenDialog::toggleChecked() { setChecked(!checked_); }

void OpenDialog::setChecked(bool checked) {
  // hasCheckbox() also guarantees that the callback called below is set.
  if (!isOpen() || !popup_ || !popup_->hasCheckbox()) return;
  checked_ = checked;
  emit checkedChanged();
  popup_->onCheckboxChanged(checked);
}

DialogService::DialogService(std::function<const Localizer*()> localizer, QObject* parent)
    : QObject(parent), localizer_(std::move(localizer)) {}

// Waiting callers get their empty result while the list and the signals still work, before QObject
// deletes the child dialogs.
DialogService::~DialogService() { closeAll(); }

OpenDialog* DialogService::add(OpenDialog* dialog) {
  dialogs_.append(dialog);
  connect(dialog, &OpenDialog::closed, this, [this, dialog] {
    dialogs_.removeAll(dialog);
    emit openDialogsChanged();
    // Deletion must be deferred: close() is still running on this dialog and completes the result
    // after this slot returns.
    dialog->deleteLater();
  });
  emit openDialogsChanged();
  return dialog;
}

namespace {
// The returned reference may point into `fresh`, so the caller must keep that variable alive while
// using it.
const Localizer& localizerFor(const std::function<const Localizer*()>& lookup,
                              std::shared_ptr<Localizer>& fresh) {
  if (const Localizer* localizer = lookup ? lookup() : nullptr) return *localizer;
  fresh = std::make_shared<Localizer>();
  return *fresh;
}
}  // namespace

OpenDialog* DialogService::open(std::shared_ptr<PopupDialog> dialog, DialogOptions options) {
  if (!dialog) dialog = std::make_shared<PopupDialog>();
  std::shared_ptr<Localizer> fresh;
  // The model is a snapshot: later changes to the popup's texts do not reach the view, while its
  // back flag and checkbox callback are still read live.
  QVariantMap model = dialog->toVariant(localizerFor(localizer_, fresh));
  return add(
      new OpenDialog(QStringLiteral("popup"), std::move(model), std::move(options), std::move(dialog), this));
}

OpenDialog* DialogService::open(const ConfirmDialog& dialog, DialogOptions options) {
  std::shared_ptr<Localizer> fresh;
  QVariantMap model = dialog.toVariant(localizerFor(localizer_, fresh));
  return add(new OpenDialog(QStringLiteral("confirm"), std::move(model), std::move(options), nullptr, this));
}

QCoro::Task<QVariant> DialogService::show(std::shared_ptr<PopupDialog> dialog, DialogOptions options) {
  // The task is taken before waiting, so nothing here touches the dialog afterwards, when it may
  // already be deleted.
  QCoro::Task<QVariant> result = open(std::move(dialog), std::move(options))->result();
  co_return co_await std::move(result);
}

QCoro::Task<QVariant> DialogService::show(ConfirmDialog dialog, DialogOptions options) {
  QCoro::Task<QVariant> result = open(dialog, std::move(options))->result();
  co_return co_await std::move(result);
}

QList<QObject*> DialogService::openDialogObjects() const {
  return QList<QObject*>(dialogs_.begin(), dialogs_.end());
}

// True means that a dialog took the back action, even if it refused to close, so the caller should
// not also navigate back.
bool DialogService::backOnTop() {
  OpenDialog* top = topDialog();
  if (!top) return false;
  top->back();
  return true;
}

void DialogService::closeAll() {
  // Iterates over a copy because each close removes its dialog from dialogs_.
  const QList<OpenDialog*> open = dialogs_;
  for (OpenDialog* dialog : open) dialog->close();
}

DialogService* dialogServiceOf(ScreenContext* context) {
  ScreenContext* found = context ? context : rootNavigatorKey().currentContext();
  if (!found || !found->mounted) return nullptr;
  return found->dialogs;
}

QCoro::Task<QVariant> showDialog(std::shared_ptr<PopupDialog> dialog, DialogOptions options,
                                 ScreenContext* context) {
  DialogService* service = dialogServiceOf(context);
  // The caller cannot tell this from a dialog that was dismissed.
  if (!service) co_return QVariant();
  co_return co_await service->show(std::move(dialog), std::move(options));
}

QCoro::Task<QVariant> showDialog(ConfirmDialog dialog, DialogOptions options, ScreenContext* context) {
  DialogService* service = dialogServiceOf(context);
  if (!service) co_return QVariant();
  co_return co_await service->show(std::move(dialog), std::move(options));
}

}  // namespace morvaleq
