/*
 * Shares by filling the clipboard: text as it is, a file in several formats at once, so that the
 * program pasted into can take the one it understands.
 */
#include "platform/plugins/share_sheet.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QUrl>

namespace morvaleq::plugins {

QCoro::Task<ShareOutcome> ClipboardShareSheet::shareText(QString text) {
  if (auto* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
  co_return ShareOutcome::OnClipboard;
}

QCoro::Task<ShareOutcome> ClipboardShareSheet::shareFile(QString path, QString mimeType) {
  auto* clipboard = QGuiApplication::clipboard();
  if (!clipboard) co_return ShareOutcome::OnClipboard;
  auto* data = new QMimeData;
  data->setUrls({QUrl::fromLocalFile(path)});
  data->setText(path);
  if (mimeType.startsWith(QLatin1String("image/"))) {
    // A picture that cannot be decoded is still shared by its address and path.
    const QImage image(path);
    if (!image.isNull()) data->setImageData(image);
  }
  // The clipboard takes ownership of data.
  clipboard->setMimeData(data);
  co_return ShareOutcome::OnClipboard;
}

}  // namespace morvaleq::plugins
