/*
 * Offers the tiles for passing on a referral and carries out the one that is tapped. show() builds
 * the actions object, hands it to the QML view and waits for the dialog's result; the view reads
 * tiles() and calls runAction() with a tile's name, which starts the matching work. The coroutines
 * may outlast the dialog, so they hold a QPointer to the object, take what they need from its
 * members before the first wait and test the pointer before closing. Clipboard and share sheet
 * come from the engine's plugins.
 */
#include "lib/rewards/share_actions.h"

#include <QUrl>
#include <memory>

#include "lib/core/analytics_service.h"
#include "lib/core/localizer.h"
#include "lib/ui/dialog_service.h"
#include "lib/ui/dialogs.h"
#include "lib/ui/page_notice.h"
#include "lib/ui/root_navigator.h"
#include "lib/ui/view_capture.h"
#include "platform/core/async.h"
#include "platform/engine/engine.h"
#include "platform/plugins/clipboard.h"
#include "platform/plugins/share_sheet.h"

namespace morvaleq {

namespace {

// Null when there is no engine instance or the engine has no such plugin, so callers test the
// result before use.
template <typename Plugin>
std::shared_ptr<Plugin> plugin() {
  engine::Engine* engine = engine::Engine::instance();
  return engine ? engine->plugins().tryGet<Plugin>() : nullptr;
}

void logShare(const char* method) {
  logEventIfRegistered(QStringLiteral("share"), {{QStringLiteral("method"), QString::fromLatin1(method)}});
}

QString translated(ScreenContext* context, const char* key, const TemplateArgs& args = {}) {
  Localizer::Options options;
  options.args = args;
  return localizerOf(context)->translate(QString::fromLatin1(key), options);
}

// Without a share sheet the clipboard stood in; the user is told where it went.
void noticeClipboardStandIn(plugins::ShareOutcome outcome, const char* key) {
  if (outcome == plugins::ShareOutcome::OnClipboard) showPageNotice(translated(nullptr, key));
}

}  // namespace

ShareActionsDialog::ShareActionsDialog(std::optional<QString> code, QString link, QString qrText,
                                       QPointer<CaptureKey> captureKey, ScreenContext* context, QObject* parent)
    : QObject(parent),
      code_(std::move(code)),
      link_(std::move(link)),
      qrText_(std::move(qrText)),
      captureKey_(std::move(captureKey)),
      context_(context) {}

QCoro::Task<void> ShareActionsDialog::show(std::optional<QString> code, QString link, QString qrText,
                                           QPointer<CaptureKey> captureKey, ScreenContext* context) {
  DialogService* service = dialogServiceOf(context);
  if (!service) co_return;
  // Lives until the dialog has closed and every action it started has ended.
  auto actions = std::make_shared<ShareActionsDialog>(std::move(code), std::move(link), std::move(qrText),
                                                      std::move(captureKey), context);
  auto dialog = std::make_shared<PopupDialog>();
  // The view gets a plain QObject pointer that owns nothing; the shared pointers here and in the
  // closed handler keep the object alive for it.
  dialog->customBody = QList<DialogView>{{QUrl(QStringLiteral("qrc:/lib/rewards/ShareActionsView.qml")),
                                          {{QStringLiteral("actions"), QVariant::fromValue<QObject*>(actions.get())},
                                           {QStringLiteral("title"), translated(context, "share_action_title")}}}};
  OpenDialog* open = service->open(dialog);
  // Before this, isShown() is false and close() does nothing.
  actions->attach(open);
  QObject::connect(open, &OpenDialog::closed, actions.get(), [keep = actions]() mutable {
    // Released on the next turn, after the tile that closed it has finished.
    QMetaObject::invokeMethod(
        keep.get(), [keep]() mutable { keep.reset(); }, Qt::QueuedConnection);
  });
  co_await open->result();
}

// An empty link removes its two tiles and an empty QR text the two picture tiles, while the code
// tile depends only on a code being present, even an empty one. With code "A1" and both texts
// empty the list holds copyCode alone.
QVariantList ShareActionsDialog::tiles() const {
  QVariantList list;
  const auto add = [&](const char* action, const char* image, const char* labelKey) {
    list << QVariantMap{{QStringLiteral("action"), QString::fromLatin1(action)},
                        {QStringLiteral("image"), QStringLiteral("qrc:/assets/images/icons/%1.png").arg(QLatin1String(image))},
                        {QStringLiteral("label"), translated(context_, labelKey)}};
  };
  if (!qrText_.isEmpty()) {
    add("shareQrCode", "qr_code_share", "share_action_code");
    add("saveQrCode", "qr_code_save", "share_action_code_save");
  }
  if (!link_.isEmpty()) {
    add("shareLink", "referral_link_share", "share_action_link");
    add("copyLink", "referral_link_copy", "share_action_link_copy");
  }
  if (code_) add("copyCode", "referral_code_copy", "share_action_code_copy");
  return list;
}

bool ShareActionsDialog::isShown() const { return dialog_ && dialog_->isOpen(); }

void ShareActionsDialog::close() {
  if (isShown()) dialog_->close();
}

// The names must match those in tiles(); an unknown one does nothing.
void ShareActionsDialog::runAction(const QString& action) {
  if (action == QLatin1String("copyCode"))
    spawn(copyReferralCode());
  else if (action == QLatin1String("copyLink"))
    spawn(copyReferralLink());
  else if (action == QLatin1String("shareLink"))
    spawn(shareReferralLink());
  else if (action == QLatin1String("saveQrCode"))
    saveReferralQrCode();
  else if (action == QLatin1String("shareQrCode"))
    spawn(shareReferralQrCode());
}

// Shared by both copy actions. The text is taken by value into the coroutine frame; the two keys
// are kept as bare pointers across the wait, so pass string literals. Analytics hears of the copy
// before it is tried.
QCoro::Task<void> ShareActionsDialog::copyText(QString text, const char* method, const char* wordKey) {
  QPointer<ShareActionsDialog> self(this);
  logShare(method);
  if (const auto clipboard = plugin<plugins::ClipboardPlugin>()) {
    QCoro::Task<void> copy = clipboard->setText(text);
    co_await std::move(copy);
  }
  if (self) self->close();
  // After a wait: the root view's context as it is now.
  showPageNotice(translated(nullptr, "clipboard_copied", {{QStringLiteral("text"), translated(nullptr, wordKey)}}));
}

QCoro::Task<void> ShareActionsDialog::copyReferralCode() {
  return copyText(code_.value_or(QString()), "code_copy", "referral_code");
}

QCoro::Task<void> ShareActionsDialog::copyReferralLink() { return copyText(link_, "link_copy", "referral_link"); }

QCoro::Task<void> ShareActionsDialog::shareReferralLink() {
  QPointer<ShareActionsDialog> self(this);
  logShare("link");
  // Stays so without a share sheet, in which case no clipboard notice follows.
  plugins::ShareOutcome outcome = plugins::ShareOutcome::Dismissed;
  if (const auto sheet = plugin<plugins::ShareSheetPlugin>()) {
    QCoro::Task<plugins::ShareOutcome> share = sheet->shareText(link_);
    outcome = co_await std::move(share);
  }
  if (self) self->close();
  noticeClipboardStandIn(outcome, "share_link_on_clipboard");
}

// The file name goes both into the saving and into the notice, which is translated up front and
// handed over. The dialog is not closed here, and the report is sent without waiting for the
// saving's result.
void ShareActionsDialog::saveReferralQrCode() {
  const QString file = QString::fromLatin1(kReferralQrFileName);
  const QString notice = translated(context_, "qr_code_saved", {{QStringLiteral("file"), file}});
  spawn(saveCapturedImage(context_, captureKey_, file, notice));
  logShare("qrcode_save");
}

// Capture, write, close, share, in this order: the dialog stays open when the capture yields
// nothing, and it is closed before the sheet is asked for, unlike in shareReferralLink(). The
// report is sent only once the sheet has answered, so a failure or a missing sheet leaves no
// event.
QCoro::Task<void> ShareActionsDialog::shareReferralQrCode() {
  QPointer<ShareActionsDialog> self(this);
  try {
    QCoro::Task<std::optional<QByteArray>> capture = captureViewPng(captureKey_);
    const std::optional<QByteArray> bytes = co_await std::move(capture);
    if (!bytes) co_return;
    const QString folder = co_await appTemporaryFolder();
    const QString path = folder + QLatin1Char('/') + QLatin1String(kReferralQrFileName);
    writeFileWithoutFollowingLinks(path, *bytes);
    if (self) self->close();
    const auto sheet = plugin<plugins::ShareSheetPlugin>();
    if (!sheet) co_return;
    QCoro::Task<plugins::ShareOutcome> share = sheet->shareFile(path, QStringLiteral("image/png"));
    const plugins::ShareOutcome outcome = co_await std::move(share);
    logShare("qrcode");
    noticeClipboardStandIn(outcome, "share_picture_on_clipboard");
  } catch (...) {
    // Sharing the picture is best effort: nothing is shown when it fails.
  }
}

}  // namespace morvaleq
