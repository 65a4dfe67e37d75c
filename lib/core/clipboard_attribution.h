// Launch attribution read from the clipboard: "key=value" pairs joined by "&",
// possibly behind a link's "?".
#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include "lib/core/ordered_map.h"

namespace morvaleq {

// Adds the pairs of `text` to `params` in their order; a later pair overwrites
// an earlier one in its place.
void parseClipboardAttribution(const QString& text, OrderedMap<QString>& params);

// Reads the clipboard into clipboardParams.
QCoro::Task<void> clipboardAttribution();

// Copies the attribution's "source" into clipboardSource, even an empty one.
void applyClipboardSource();

}  // namespace morvaleq
