/*
 * Holds the choice behind the payment-method dialog. The constructor reads the offered and the
 * recommended words from the remote configuration once and preselects the first offered one; after
 * that only the selection changes, so rows() is rebuilt on changed() while the texts count as
 * constant. buildPaymentMethodSheet() ties a sheet to the dialog that shows it.
 */
#include "lib/store/payment_method_sheet.h"

#include <QUrl>

#include "lib/core/app_config.h"
#include "lib/store/store_pages.h"
#include "lib/ui/dialogs.h"

namespace morvaleq {

namespace {

// The words of a "|"-separated remote list, lower case and trimmed; an empty
// word stays a word of its own.
QStringList methodWords(const char* key) {
  // A key without a value gives an empty list. "Card| Wallet" becomes "card" and "wallet", so both
  // lists can be compared word by word.
  const std::optional<QString> value = appConfig().remoteValue(QString::fromLatin1(key));
  if (!value) return {};
  QStringList words = value->toLower().split(QLatin1Char('|'));
  for (QString& word : words) word = word.trimmed();
  return words;
}

}  // namespace

PaymentMethodSheet::PaymentMethodSheet(QObject* parent) : QObject(parent) { loadPaymentMethods(); }

void PaymentMethodSheet::loadPaymentMethods() {
  paymentMethods_ << methodWords("payment_methods");
  recommendedMethods_ << methodWords("rec_payment_methods");
  // The first configured method starts out selected, whether it is recommended or not.
  if (selectedMethod_.isEmpty() && !paymentMethods_.isEmpty()) selectedMethod_ = paymentMethods_.first();
}

QString PaymentMethodSheet::methodImage(const QString& method) {
  const QString name = method == QLatin1String("creditcard") ? QStringLiteral("card") : method;
  return QStringLiteral("assets/images/icons/") + name + QStringLiteral(".png");
}

QVariantList PaymentMethodSheet::rows() const {
  QVariantList list;
  for (const QString& method : paymentMethods_)
    list << QVariantMap{
        {QStringLiteral("method"), method},
        {QStringLiteral("label"), storePages::translated(QStringLiteral("payment_method_") + method)},
        {QStringLiteral("image"), methodImage(method)},
        {QStringLiteral("recommended"), recommendedMethods_.contains(method)},
        {QStringLiteral("selected"), method == selectedMethod_}};
  return list;
}

QString PaymentMethodSheet::title() const {
  return storePages::translated(QStringLiteral("payment_method_title"));
}

QString PaymentMethodSheet::description() const {
  return storePages::translated(hasMethods() ? QStringLiteral("payment_method_desc")
                                             : QStringLiteral("payment_method_empty"));
}

bool PaymentMethodSheet::descriptionNumbered() const { return storePages::hasNumberedLines(description()); }

QString PaymentMethodSheet::payLabel() const { return storePages::translated(QStringLiteral("plan_pay")); }

QString PaymentMethodSheet::recommendedLabel() const {
  return storePages::translated(QStringLiteral("recommended"));
}

void PaymentMethodSheet::select(const QString& method) {
  // A repeated tap on the selected row announces nothing, which spares a rebuild of the rows.
  if (method == selectedMethod_) return;
  selectedMethod_ = method;
  emit changed();
}

std::shared_ptr<PopupDialog> buildPaymentMethodSheet() {
  auto sheet = std::make_shared<PaymentMethodSheet>();
  auto dialog = std::make_shared<PopupDialog>();
  DialogView view;
  view.source = QUrl(QStringLiteral("qrc:/lib/store/PaymentMethodSheet.qml"));
  // The view gets a bare pointer that owns nothing. The dialog's viewState takes over the shared
  // pointer below, so the sheet lives as long as the dialog holds it.
  view.properties.insert(QStringLiteral("sheet"), QVariant::fromValue<QObject*>(sheet.get()));
  dialog->customBody = QList<DialogView>{view};
  dialog->hideButton = true;
  dialog->closeIcon = true;
  dialog->viewState = std::move(sheet);
  return dialog;
}

}  // namespace morvaleq
