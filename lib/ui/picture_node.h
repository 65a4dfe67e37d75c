// What the picture items of the look share: the file a picture's address
// names, and the scene-graph node that shows a picture drawn once.
#pragma once

#include <QImage>
#include <QRectF>
#include <QString>
#include <QUrl>

class QQuickWindow;
class QSGNode;

namespace morvaleq {

// The file behind a "qrc:" or local file address; empty for any other.
QString picturePath(const QUrl& source);

// The node that shows `picture` over `rect`, `node` when it already shows that
// picture (`shown` holds the picture's cache key), else a new one in its
// place; null for a null picture.
QSGNode* pictureNode(QQuickWindow* window, QSGNode* node, const QImage& picture, qint64& shown,
                     const QRectF& rect);

}  // namespace morvaleq
