// Driving QML views offscreen: items found by objectName, the event loop
// settled, clicks at an item, and screenshots saved under build/.../screenshots.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQuickTest/quicktest.h>

#include "platform/core/clock.h"
#include "tests/support/real_time.h"

namespace morvaleq::testing {

inline QQuickItem* findItem(QQuickItem* root, const QString& name, bool visibleOnly = true) {
  if (!root) return nullptr;
  if (root->objectName() == name && (!visibleOnly || root->isVisible())) return root;
  for (QQuickItem* child : root->childItems())
    if (QQuickItem* found = findItem(child, name, visibleOnly)) return found;
  return nullptr;
}

// Lets queued work, bindings and the clock's due events run.
inline void settleViews() {
  for (int i = 0; i < 5; ++i) {
    VirtualClock::drainEvents();
    QCoreApplication::processEvents();
  }
}

// A click at `at` in the item (its centre by default).
inline void clickItem(QQuickWindow& window, QQuickItem* item, QPointF at = {-1, -1}) {
  ASSERT_NE(item, nullptr);
  // Positioners place their children only when the window polishes; a click
  // mapped before that lands where the item is not yet.
  ASSERT_TRUE(QQuickTest::qWaitForPolish(&window, realTimeMs(QQuickTest::defaultTimeout)));
  if (at.x() < 0) at = QPointF(item->width() / 2, item->height() / 2);
  QTest::mouseClick(&window, Qt::LeftButton, {}, item->mapToScene(at).toPoint());
  settleViews();
}

inline QImage saveScreenshot(QQuickWindow& window, const QString& name) {
  settleViews();
  const QImage image = window.grabWindow();
  const QString folder = QStringLiteral(MORVALEQ_BINARY_DIR "/screenshots");
  QDir().mkpath(folder);
  EXPECT_TRUE(image.save(folder + "/" + name + ".png"));
  return image;
}

}  // namespace morvaleq::testing
