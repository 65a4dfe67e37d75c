// Launch attribution read from the clipboard: "key=value" pairs joined by "&",
// possibly behind a link's "?".
#pragma once

#include <QCoro/QCoroTask>
#include <QMap>
#include <QString>

namespace morvaleq {

// Adds the pairs of `text` to `params`; a later pair overwrites an earlier one.
void parseClipboardAttribution(const QString& text, QMap<QString, QString>& params);

// Reads the clipboard into clipboardParams.
QCoro::Task<void> clipboardAttribution();

// Copies the attribution's "source" into clipboardSource, even an empty one.
void applyClipboardSource();

}  // namespace morvaleq
