/*
 * Reads and writes the desktop clipboard through Qt; neither coroutine ever suspends.
 */
#include "platform/plugins/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace morvaleq::plugins {

QCoro::Task<std::optional<QString>> SystemClipboard::getText() {
  auto* clipboard = QGuiApplication::clipboard();
  if (!clipboard) co_return std::nullopt;
  QString text = clipboard->text();
  // A null string means there is no text; an empty but non-null one is still returned.
  if (text.isNull()) co_return std::nullopt;
  co_return text;
}

QCoro::Task<void> SystemClipboard::setText(QString text) {
  if (auto* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
  co_return;
}

}  // namespace morvaleq::plugins
