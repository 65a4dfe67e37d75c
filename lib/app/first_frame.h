// What the first frame shows, asked for while the services start: the QML of
// the root view and of the init screen, loaded on the engine's loader thread,
// and the init screen's background, decoded on the image reader's thread. The
// root view then finds them ready instead of making them on the main thread.
#pragma once

#include <QCoro/QCoroTask>
#include <QSize>
#include <QString>
#include <QUrl>

namespace morvaleq {

// Starts the loads; does nothing without an engine and its window, or while
// an earlier preload is held.
void preloadFirstFrame();

// Lets go of the preload: once the root view holds what it asked for, or when
// start-up ends without one.
void releaseFirstFramePreload();

// Completes once the engine's window has drawn its next frame; at once when
// the window shows nothing (no window, or not on screen), and at the latest
// after kFirstFrameWaitMs.
inline constexpr qint64 kFirstFrameWaitMs = 1000;
QCoro::Task<void> nextFrameDrawn();

// The init screen's background as its page frame asks for it: the same
// source, the window's size and a cropping fill make the same request.
QUrl initScreenBackground();

}  // namespace morvaleq
