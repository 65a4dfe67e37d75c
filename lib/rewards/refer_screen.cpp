/*
 * Hands a configured link to the page and puts the page's text on the clipboard. The link is not
 * stored: each read of the property asks the remote configuration again, and a language change
 * emits changed(), which makes QML read it anew. Copying runs as a coroutine that uses no member,
 * so it may finish after the page is gone.
 */
#include "lib/rewards/refer_screen.h"

#include "lib/core/app_config.h"
#include "lib/core/localizer.h"
#include "lib/ui/page_notice.h"
#include "lib/ui/root_navigator.h"
#include "lib/ui/view_capture.h"
#include "platform/core/async.h"
#include "platform/engine/engine.h"
#include "platform/plugins/clipboard.h"

namespace morvaleq {

ReferScreen::ReferScreen(ScreenContext* context, QObject* parent)
    : QObject(parent), context_(context) {
  if (context_ && context_->localizer)
    languageConnection_ = connect(context_->localizer.get(), &Localizer::changed, this, &ReferScreen::changed);
}

ReferScreen::~ReferScreen() { disconnect(languageConnection_); }

QString ReferScreen::link() const {
  return appConfig().remoteValue(QStringLiteral("computer_refer_mobile")).value_or(QString());
}

void ReferScreen::copyReferLink(const QString& fieldText) { spawn(copyText(fieldText)); }

QCoro::Task<void> ReferScreen::copyText(QString text) {
  engine::Engine* engine = engine::Engine::instance();
  if (const auto clipboard = engine ? engine->plugins().tryGet<plugins::ClipboardPlugin>() : nullptr) {
    QCoro::Task<void> copy = clipboard->setText(text);
    co_await std::move(copy);
  }
  // The translation takes an argument for what was copied; here it is filled with nothing.
  Localizer::Options options;
  options.args.insert(QStringLiteral("text"), QString());
  // The root view's, which may have changed during the wait.
  showPageNotice(localizerOf()->translate(QStringLiteral("clipboard_copied"), options));
}

}  // namespace morvaleq
