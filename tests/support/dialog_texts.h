// What an open dialog says, as its view reads it.
#pragma once

#include <QStringList>

#include "lib/ui/dialog_service.h"

namespace morvaleq::testing {

// The texts of the dialog's messages; none without a dialog.
inline QStringList dialogMessageTexts(const OpenDialog* dialog) {
  QStringList texts;
  if (!dialog) return texts;
  for (const QVariant& message : dialog->model().value(QStringLiteral("messages")).toList())
    texts << message.toMap().value(QStringLiteral("text")).toString();
  return texts;
}

}  // namespace morvaleq::testing
