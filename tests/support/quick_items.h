// Finding the items of a view offscreen by objectName, and saving what the
// window shows as a screenshot under build/.../screenshots.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>

namespace morvaleq::testing {

inline QQuickItem* findItem(QQuickItem* root, const QString& name, bool visibleOnly = true) {
  if (!root) return nullptr;
  if (root->objectName() == name && (!visibleOnly || root->isVisible())) return root;
  for (QQuickItem* child : root->childItems())
    if (QQuickItem* found = findItem(child, name, visibleOnly)) return found;
  return nullptr;
}

inline QImage saveScreenshot(QQuickWindow& window, const QString& name) {
  const QImage image = window.grabWindow();
  const QString folder = QStringLiteral(MORVALEQ_BINARY_DIR "/screenshots");
  QDir().mkpath(folder);
  EXPECT_TRUE(image.save(folder + "/" + name + ".png"));
  return image;
}

}  // namespace morvaleq::testing
