/*
 * Registers the C++ types and the QML files of the shell under one module URI at version 1.0. C++
 * types that QML may create, singletons and types it may only refer to are registered differently,
 * and the views written in QML come last.
 */
#include "lib/shell/shell_views.h"

#include <QQmlEngine>
#include <QUrl>

#include "lib/shell/animation_controller.h"
#include "lib/shell/app_router.h"
#include "lib/shell/dialog_service.h"
#include "lib/shell/html_content.h"
#include "lib/shell/navigation.h"
#include "lib/shell/page_frame.h"
#include "lib/shell/spinner_ring.h"

namespace morvaleq {

void registerShellViews() {
  constexpr const char* kUri = "Morvaleq.Shell";
  qmlRegisterType<PageFrameState>(kUri, 1, 0, "PageFrameState");
  qmlRegisterType<HtmlContent>(kUri, 1, 0, "HtmlContent");
  qmlRegisterType<AnimationController>(kUri, 1, 0, "AnimationController");
  qmlRegisterType<SpinnerRingItem>(kUri, 1, 0, "SpinnerRingItem");
  qmlRegisterType<ProgressArcItem>(kUri, 1, 0, "ProgressArcItem");
  // The QML engine calls the factory when the singleton is first used and owns the object it
  // returns.
  qmlRegisterSingletonType<ShrinkingHeaderMetrics>(
      kUri, 1, 0, "ShrinkingHeaderMetrics", [](QQmlEngine*, QJSEngine*) -> QObject* { return new ShrinkingHeaderMetrics; });
  qmlRegisterSingletonType<Links>(kUri, 1, 0, "Links",
                                  [](QQmlEngine*, QJSEngine*) -> QObject* { return new Links; });
  // QML can use the type's name, but an attempt to create one fails with the given text.
  qmlRegisterUncreatableType<AppRouter>(kUri, 1, 0, "AppRouter", QStringLiteral("the root view owns the router"));
  qmlRegisterUncreatableType<RoutePage>(kUri, 1, 0, "RoutePage", QStringLiteral("pages come from the router"));
  qmlRegisterUncreatableType<OpenDialog>(kUri, 1, 0, "OpenDialog", QStringLiteral("dialogs come from the service"));
  // A name serves as both file and type: "PageFrame" loads qrc:/lib/shell/PageFrame.qml.
  for (const char* view : {"PageFrame", "HtmlContentView", "BulletLinkItem", "ShrinkingHeader", "SpinnerRing",
                           "ScrollHintView", "ProgressRing"})
    qmlRegisterType(QUrl(QStringLiteral("qrc:/lib/shell/%1.qml").arg(QLatin1String(view))), kUri, 1, 0, view);
}

}  // namespace morvaleq
