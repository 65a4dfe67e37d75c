// The launch attribution read from the clipboard: any text gives pairs whose
// keys are not empty and hold no "=" or white space; never a crash or a hang.
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "lib/core/clipboard_attribution.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
  morvaleq::OrderedMap<QString> params;
  morvaleq::parseClipboardAttribution(text, params);
  for (qsizetype i = 0; i < params.size(); ++i) {
    const QString& key = params.keys().at(i);
    if (key.isEmpty() || key.contains(u'=')) std::abort();
    for (QChar c : key)
      if (c.isSpace()) std::abort();
    for (QChar c : params.valueAt(i))
      if (c.isSpace()) std::abort();
  }
  return 0;
}
