// What the first frame shows, asked for while the services start: the QML of
// the root view and of the init screen, loaded on the engine's loader thread,
// and the init screen's background, decoded on a thread of its own. The root
// view then finds them ready instead of making them on the main thread.
#pragma once

#include <QCoro/QCoroTask>
#include <QSize>
#include <QString>
#include <QUrl>

class QQmlEngine;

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

// Completes on the event loop's next turn, after what is queued on it now.
QCoro::Task<void> nextEventLoopTurn();

// The init screen's background as its page frame asks for it, from the
// engine's provider of the first frame's pictures; a request at the size that
// the preload decoded it at takes that decode.
QUrl initScreenBackground();
// Adds that provider to the engine unless it has it.
void installFirstFramePictures(QQmlEngine& qml);

}  // namespace morvaleq
