/*
 * Fills one QML module in four ways: types that a QML document creates itself, singletons made on
 * first use, types that QML may name but not create because C++ hands out their objects, and views
 * written in QML. Qt keeps these registrations for the whole process, and they must be in place
 * before a document that imports the module is loaded.
 */
#include "lib/ui/ui_views.h"

#include <QQmlEngine>
#include <QUrl>

#include "lib/ui/animation_controller.h"
#include "lib/ui/dialog_service.h"
#include "lib/ui/first_frame_watch.h"
#include "lib/ui/html_content.h"
#include "lib/ui/navigation.h"
#include "lib/ui/overlay_entries.h"
#include "lib/ui/page_frame.h"
#include "lib/ui/page_notice.h"
#include "lib/ui/qr_code.h"
#include "lib/ui/round_picture.h"
#include "lib/ui/screens.h"
#include "lib/ui/spinner_ring.h"
#include "lib/ui/ticker.h"
#include "lib/ui/tinted_picture.h"

namespace morvaleq {

void registerUiViews() {
  constexpr const char* kUri = "Morvaleq.Ui";
  qmlRegisterType<PageFrameState>(kUri, 1, 0, "PageFrameState");
  qmlRegisterType<HtmlContent>(kUri, 1, 0, "HtmlContent");
  qmlRegisterType<AnimationController>(kUri, 1, 0, "AnimationController");
  qmlRegisterType<SpinnerRingItem>(kUri, 1, 0, "SpinnerRingItem");
  qmlRegisterType<ProgressArcItem>(kUri, 1, 0, "ProgressArcItem");
  qmlRegisterType<QrCodeItem>(kUri, 1, 0, "QrCode");
  qmlRegisterType<TickerItem>(kUri, 1, 0, "Ticker");
  qmlRegisterType<TintedPictureItem>(kUri, 1, 0, "TintedPicture");
  qmlRegisterType<RoundPictureItem>(kUri, 1, 0, "RoundPicture");
  // The factory runs once per QML engine, when QML first uses the name; the engine then owns the
  // object and deletes it.
  qmlRegisterSingletonType<ShrinkingHeaderMetrics>(
      kUri, 1, 0, "ShrinkingHeaderMetrics",
      [](QQmlEngine*, QJSEngine*) -> QObject* { return new ShrinkingHeaderMetrics; });
  qmlRegisterSingletonType<FirstFrameWatch>(
      kUri, 1, 0, "FirstFrame",
      [](QQmlEngine* qml, QJSEngine*) -> QObject* { return new FirstFrameWatch(qml); });
  qmlRegisterSingletonType<Links>(kUri, 1, 0, "Links",
                                  [](QQmlEngine*, QJSEngine*) -> QObject* { return new Links; });
  // C++ code and QML share this one object. Without CppOwnership the engine would take it for its
  // own and delete it on shutdown.
  qmlRegisterSingletonType<PageNotice>(kUri, 1, 0, "PageNotice", [](QQmlEngine*, QJSEngine*) -> QObject* {
    QJSEngine::setObjectOwnership(&PageNotice::instance(), QJSEngine::CppOwnership);
    return &PageNotice::instance();
  });
  // QML can use such a type for properties and enums, but writing `Navigator {}` fails with the
  // given text.
  qmlRegisterUncreatableType<Navigator>(kUri, 1, 0, "Navigator",
                                        QStringLiteral("the root view owns the router"));
  qmlRegisterUncreatableType<RoutePage>(kUri, 1, 0, "RoutePage",
                                        QStringLiteral("pages come from the router"));
  qmlRegisterUncreatableType<OverlayEntries>(kUri, 1, 0, "OverlayEntries",
                                             QStringLiteral("the root view owns its overlay"));
  qmlRegisterUncreatableType<OpenDialog>(kUri, 1, 0, "OpenDialog",
                                         QStringLiteral("dialogs come from the service"));
  // Each name serves as both file name and type name: "PageFrame" loads qrc:/lib/ui/PageFrame.qml
  // and is written `PageFrame {}`. A new view therefore needs a resource of the same name,
  // starting with a capital letter as QML demands.
  for (const char* view : {"PageFrame", "HtmlContentView", "BulletLinkItem", "ShrinkingHeader", "SpinnerRing",
                           "ScrollHintView", "ProgressRing", "FilledButton", "DialogOverlay", "IconButton",
                           "OverlayLayer", "PageNoticeBar", "TintedImage"})
    qmlRegisterType(QUrl(QStringLiteral("qrc:/lib/ui/%1.qml").arg(QLatin1String(view))), kUri, 1, 0, view);
}

}  // namespace morvaleq
