// The shared views of every screen as the QML module "Morvaleq.Shell":
// PageFrame, HtmlContentView, BulletLinkItem, ShrinkingHeader, SpinnerRing,
// ScrollHintView, ProgressRing, and the C++ types behind them. installAppLook
// registers it.
#pragma once

namespace morvaleq {

void registerShellViews();

}  // namespace morvaleq
