// The payment-method dialog: the methods that the configuration offers, one
// row each, the recommended ones marked; its pay button closes it with the
// chosen method word, its close mark and the barrier with nothing.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <memory>

namespace morvaleq {

class PopupDialog;

class PaymentMethodSheet : public QObject {
  Q_OBJECT
  // One map per row: "method", "label", "image", "recommended", "selected".
  Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
  Q_PROPERTY(QString selectedMethod READ selectedMethod NOTIFY changed)
  Q_PROPERTY(QString title READ title CONSTANT)
  // "payment_method_desc", or "payment_method_empty" without methods.
  Q_PROPERTY(QString description READ description CONSTANT)
  Q_PROPERTY(bool descriptionNumbered READ descriptionNumbered CONSTANT)
  Q_PROPERTY(bool hasMethods READ hasMethods CONSTANT)
  Q_PROPERTY(QString payLabel READ payLabel CONSTANT)
  Q_PROPERTY(QString recommendedLabel READ recommendedLabel CONSTANT)

 public:
  // Reads the configuration's methods (initPaymentMethodState, loadPaymentMethods).
  explicit PaymentMethodSheet(QObject* parent = nullptr);

  const QStringList& paymentMethods() const { return paymentMethods_; }
  const QStringList& recommendedMethods() const { return recommendedMethods_; }
  QString selectedMethod() const { return selectedMethod_; }
  QVariantList rows() const;
  QString title() const;
  QString description() const;
  bool descriptionNumbered() const;
  bool hasMethods() const { return !paymentMethods_.isEmpty(); }
  QString payLabel() const;
  QString recommendedLabel() const;

  // A tap on a row.
  Q_INVOKABLE void select(const QString& method);
  // The picture of a method word ("card" for "creditcard").
  static QString methodImage(const QString& method);

 signals:
  void changed();

 private:
  void loadPaymentMethods();

  QStringList paymentMethods_;
  QStringList recommendedMethods_;
  QString selectedMethod_;
};

// The dialog that shows a sheet; its result is the chosen method word, or none.
std::shared_ptr<PopupDialog> buildPaymentMethodSheet();

}  // namespace morvaleq
