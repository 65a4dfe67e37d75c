#include "platform/engine/scene_graph_choice.h"

#include <dlfcn.h>

#include <QDir>
#include <QGuiApplication>
#include <QQuickWindow>

#if QT_CONFIG(xcb)
#include <xcb/xcb.h>
#endif

#include <memory>

namespace morvaleq::engine {

namespace {

bool truthy(const char* name) {
  const QByteArray value = qgetenv(name).trimmed().toLower();
  return !value.isEmpty() && value != "0" && value != "false";
}

// Which of the extensions behind direct rendering the X server offers. Only
// the X library that the platform plug-in loaded is asked: this process then
// links no X library of its own, and a platform that is not X asks nothing.
QStringList directRenderingExtensions() {
  QStringList offered;
#if QT_CONFIG(xcb)
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
  if (!connection) return offered;
  void* library = dlopen("libxcb.so.1", RTLD_NOW | RTLD_NOLOAD);
  if (!library) return offered;
  const auto query = reinterpret_cast<decltype(&xcb_query_extension)>(dlsym(library, "xcb_query_extension"));
  const auto reply =
      reinterpret_cast<decltype(&xcb_query_extension_reply)>(dlsym(library, "xcb_query_extension_reply"));
  if (query && reply) {
    const QByteArrayList names{"DRI3", "DRI2", "NV-GLX"};
    QList<xcb_query_extension_cookie_t> cookies;
    for (const QByteArray& name : names)
      cookies << query(connection, uint16_t(name.size()), name.constData());
    for (qsizetype i = 0; i < names.size(); ++i) {
      const std::unique_ptr<xcb_query_extension_reply_t, decltype(&free)> answer(
          reply(connection, cookies[i], nullptr), &free);
      if (answer && answer->present) offered << QString::fromLatin1(names[i]);
    }
  }
  dlclose(library);
#endif
  return offered;
}

}  // namespace

SceneGraph chooseSceneGraph(const DisplayFacts& facts) {
  if (facts.backendNamed) return SceneGraph::Default;
  // Nothing is shown that a graphics card could draw.
  for (const char* shown : {"offscreen", "minimal", "vnc", "linuxfb"})
    if (facts.platform == QLatin1String(shown)) return SceneGraph::Software;
  if (facts.softwareGlNamed) return SceneGraph::Software;
  // Without direct rendering, Mesa draws an X client's OpenGL on the processor.
  if (facts.platform == QLatin1String("xcb"))
    return facts.directRendering.isEmpty() ? SceneGraph::Software : SceneGraph::Default;
  if (facts.platform.startsWith(QLatin1String("wayland")) || facts.platform == QLatin1String("eglfs"))
    return facts.renderNode ? SceneGraph::Default : SceneGraph::Software;
  return SceneGraph::Default;
}

DisplayFacts currentDisplayFacts() {
  DisplayFacts facts;
  facts.platform = QGuiApplication::platformName();
  facts.backendNamed =
      !qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") || !qEnvironmentVariableIsEmpty("QSG_RHI_BACKEND");
  const QByteArray gallium = qgetenv("GALLIUM_DRIVER").trimmed().toLower();
  facts.softwareGlNamed =
      truthy("LIBGL_ALWAYS_SOFTWARE") || gallium == "llvmpipe" || gallium == "softpipe" || gallium == "swr";
  if (facts.platform == QLatin1String("xcb")) facts.directRendering = directRenderingExtensions();
  facts.renderNode =
      !QDir(QStringLiteral("/dev/dri")).entryList({QStringLiteral("renderD*")}, QDir::System).isEmpty();
  return facts;
}

SceneGraph applySceneGraphChoice() {
  const SceneGraph choice = chooseSceneGraph(currentDisplayFacts());
  if (choice == SceneGraph::Software) QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  return choice;
}

}  // namespace morvaleq::engine
