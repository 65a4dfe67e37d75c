// The one service that shows dialogs: the root view owns it and draws its open
// dialogs on its overlay, newest on top. A dialog's result can be awaited; a
// tap outside closes it without a result unless the caller forbids it.
#pragma once

#include <QColor>
#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QVariantMap>
#include <functional>
#include <memory>

#include "lib/ui/dialogs.h"
#include "platform/core/async.h"

namespace morvaleq {

struct ScreenContext;

struct DialogOptions {
  bool barrierDismissible = true;
  QColor barrierColor = QColor::fromRgba(0x8A000000);
};

// One dialog on screen. Its result is what its closing passes: true from the
// popup's button and the confirm button, none (an invalid QVariant) from the
// close icon, the cancel button and a tap outside.
class OpenDialog : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString kind READ kind CONSTANT)  // "popup" or "confirm"
  Q_PROPERTY(QVariantMap model READ model CONSTANT)
  Q_PROPERTY(bool checked READ checked NOTIFY checkedChanged)
  Q_PROPERTY(bool barrierDismissible READ barrierDismissible CONSTANT)
  Q_PROPERTY(QColor barrierColor READ barrierColor CONSTANT)

 public:
  OpenDialog(QString kind, QVariantMap model, DialogOptions options, std::shared_ptr<PopupDialog> popup,
             QObject* parent = nullptr);

  QString kind() const { return kind_; }
  QVariantMap model() const { return model_; }
  bool checked() const { return checked_; }
  bool barrierDismissible() const { return options_.barrierDismissible; }
  QColor barrierColor() const { return options_.barrierColor; }
  bool isOpen() const { return !result_.isCompleted(); }

  Q_INVOKABLE void close(const QVariant& result = {});
  // A tap on the barrier.
  Q_INVOKABLE void tapOutside();
  // The back action (Escape).
  Q_INVOKABLE void back();
  // The checkbox row: a tap on it flips the state; the box sets it.
  Q_INVOKABLE void toggleChecked();
  Q_INVOKABLE void setChecked(bool checked);

  QCoro::Task<QVariant> result() const { return result_.future(); }

 signals:
  void checkedChanged();
  void closed(const QVariant& result);

 private:
  QString kind_;
  QVariantMap model_;
  DialogOptions options_;
  std::shared_ptr<PopupDialog> popup_;
  bool checked_ = false;
  Completer<QVariant> result_;
};

class DialogService : public QObject {
  Q_OBJECT
  Q_PROPERTY(QList<QObject*> openDialogs READ openDialogObjects NOTIFY openDialogsChanged)

 public:
  explicit DialogService(std::function<const Localizer*()> localizer, QObject* parent = nullptr);
  ~DialogService() override;

  OpenDialog* open(std::shared_ptr<PopupDialog> dialog, DialogOptions options = {});
  OpenDialog* open(const ConfirmDialog& dialog, DialogOptions options = {});
  QCoro::Task<QVariant> show(std::shared_ptr<PopupDialog> dialog, DialogOptions options = {});
  QCoro::Task<QVariant> show(ConfirmDialog dialog, DialogOptions options = {});

  QList<OpenDialog*> dialogs() const { return dialogs_; }
  OpenDialog* topDialog() const { return dialogs_.isEmpty() ? nullptr : dialogs_.last(); }
  QList<QObject*> openDialogObjects() const;
  // The back action goes to the dialog on top.
  Q_INVOKABLE bool backOnTop();
  // Every open dialog closes without a result (the root view goes away).
  void closeAll();

 signals:
  void openDialogsChanged();

 private:
  OpenDialog* add(OpenDialog* dialog);
  std::function<const Localizer*()> localizer_;
  QList<OpenDialog*> dialogs_;
};

// The root view's dialog service; null without one.
DialogService* dialogServiceOf(ScreenContext* context = nullptr);

// Shows the dialog on the root view and waits for its result; without a root
// view nothing is shown and the result is none.
QCoro::Task<QVariant> showDialog(std::shared_ptr<PopupDialog> dialog, DialogOptions options = {},
                                 ScreenContext* context = nullptr);
QCoro::Task<QVariant> showDialog(ConfirmDialog dialog, DialogOptions options = {},
                                 ScreenContext* context = nullptr);

}  // namespace morvaleq
