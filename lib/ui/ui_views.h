// The shared views of every screen as the QML module "Morvaleq.Ui":
// PageFrame, HtmlContentView, BulletLinkItem, ShrinkingHeader, SpinnerRing,
// ScrollHintView, ProgressRing, FilledButton, DialogOverlay, and the C++
// types behind them, with the singleton FirstFrame. installAppLook registers it.
#pragma once

namespace morvaleq {

void registerUiViews();

}  // namespace morvaleq
