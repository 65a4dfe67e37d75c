// XML property lists (the format of Info.plist): dict, array, string,
// integer, real, true, false, date and data.
#pragma once

#include <QString>
#include <QVariant>

#include <optional>

namespace morvaleq::bundle {

// The top-level value of the list, or nothing when the text is not a
// well-formed property list; `error` then says why.
std::optional<QVariant> parsePropertyList(const QByteArray& xml, QString* error = nullptr);
QByteArray writePropertyList(const QVariant& value);

}  // namespace morvaleq::bundle
