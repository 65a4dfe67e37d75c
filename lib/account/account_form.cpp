/*
 * Holds the state the code-flow pages have in common and refreshes it from two independent
 * background tasks, one for the logo and one for the server configuration. A derived page calls
 * begin() once it is built; each task then watches the page through a guarded pointer and stops if
 * it has gone. Changes of the phone entry and of the language are passed on as changed(), which
 * makes the texts be read again.
 */
#include "lib/account/account_form.h"

#include "lib/account/page_support.h"
#include "lib/core/brand_assets.h"
#include "lib/server/server_config.h"

namespace morvaleq {

using namespace accountPages;

namespace {

const QString kLogoTemplate = QStringLiteral("assets/images/alias/{{source}}/logo{{lang}}.png");

}  // namespace

// phone_ is built from the member kind_, because the parameter has been moved from by then. This
// relies on kind_ being declared before phone_.
AccountForm::AccountForm(QString kind, QString prev, std::optional<PhoneValue> phone, bool startInPhoneMode,
                         QString accountText, QObject* parent)
    : QObject(parent),
      kind_(std::move(kind)),
      prev_(std::move(prev)),
      phone_(kind_, std::move(phone), startInPhoneMode),
      accountText_(std::move(accountText)) {
  animation_.setDuration(3000);
  connect(&phone_, &PhoneEntry::changed, this, &AccountForm::changed);
  if (const std::shared_ptr<Localizer> localizer = localizerOf())
    connect(localizer.get(), &Localizer::changed, this, &AccountForm::changed);
}

// Not called from this class's constructor: the refresh ends in the virtual configRefreshed(),
// which must reach the derived page's version.
void AccountForm::begin() {
  spawn(resolveLogo());
  spawn(refreshConfig());
}

AccountForm::~AccountForm() = default;

void AccountForm::setAccountText(const QString& text) {
  // Setting the same text again emits nothing, so listeners do not reset state that depends on the
  // text.
  if (text == accountText_) return;
  accountText_ = text;
  emit accountTextChanged();
}

QString AccountForm::mode(bool other) const {
  return phoneMode() != other ? QStringLiteral("phone") : QStringLiteral("email");
}

// Tries the specific key first, then the bare mode: for "pass_set" in e-mail mode
// "email_or_phone", then "email".
QString AccountForm::accountLabel() const {
  QString suffix;
  if (phoneMode())
    suffix = QStringLiteral("_number");
  else if (kind_ == QLatin1String("pass_set"))
    suffix = QStringLiteral("_or_phone");
  return translatedFirst({mode() + suffix, mode()});
}

QString AccountForm::phonePlaceholder() const {
  return translatedFirst({QStringLiteral("placeholder_phone_") + kind_, QStringLiteral("placeholder_phone")},
                         QString());
}

std::optional<QString> AccountForm::requestAccount() const {
  if (phoneMode()) return phone_.value().accountName();
  return accountText_.trimmed();
}

void AccountForm::setBusy(bool busy) {
  if (busy == busy_) return;
  busy_ = busy;
  emit changed();
}

void AccountForm::endBusy() {
  // Busy until the button is back: a tap on it while it widens again starts nothing.
  animation_.reverseThen([this] { setBusy(false); });
}

void AccountForm::configRefreshed() { phone_.reload(); }

QCoro::Task<void> AccountForm::resolveLogo() {
  QPointer<AccountForm> self(this);
  const QString path = co_await resolveBrandAsset(kLogoTemplate);
  if (!self) co_return;
  // The path may come back with or without the scheme: "assets/a.png" becomes "qrc:/assets/a.png",
  // a "qrc:" path stays as it is.
  self->logoSource_ = path.startsWith(QStringLiteral("qrc:")) ? path : QStringLiteral("qrc:/") + path;
  emit self->logoSourceChanged();
}

QCoro::Task<void> AccountForm::refreshConfig() {
  QPointer<AccountForm> self(this);
  RefreshConfigOptions options;
  options.maxAgeMs = kConfigMaxAgeMs;
  co_await refreshServerConfig(options);
  if (!self) co_return;
  // The new rules are applied before changed() makes the texts be read again, and started()
  // completes last, so whoever awaits it finds both done.
  self->configRefreshed();
  emit self->changed();
  self->started_.complete();
}

}  // namespace morvaleq
