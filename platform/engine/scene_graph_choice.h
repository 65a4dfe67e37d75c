// Which scene graph the engine's windows draw with. Qt Quick draws with
// OpenGL unless told otherwise, and an OpenGL frame draws the whole window
// again. Where that OpenGL runs on the processor (Mesa's llvmpipe: a virtual
// machine without a graphics card, Xvfb, a remote X display), a ticker of 42
// pixels costs most of a core; Qt Quick's software scene graph paints only
// the part of the window that changed, and loads no OpenGL driver (llvmpipe
// alone is some 60 MiB). Asking the OpenGL which renderer it is would load
// that driver, so the choice is read off what the display offers instead.
#pragma once

#include <QString>
#include <QStringList>

namespace morvaleq::engine {

enum class SceneGraph {
  Default,   // Qt Quick's own choice: OpenGL where the platform has it
  Software,  // the software scene graph
};

struct DisplayFacts {
  QString platform;  // the platform plug-in's name ("xcb", "wayland", "offscreen", ...)
  // A scene graph or graphics interface named by the user (QT_QUICK_BACKEND, QSG_RHI_BACKEND).
  bool backendNamed = false;
  // Mesa told to draw on the processor (LIBGL_ALWAYS_SOFTWARE, GALLIUM_DRIVER).
  bool softwareGlNamed = false;
  // The X server's extensions among those behind direct rendering: "DRI3", "DRI2", "NV-GLX".
  QStringList directRendering;
  // A render node of a graphics device (/dev/dri/renderD*).
  bool renderNode = false;
};

SceneGraph chooseSceneGraph(const DisplayFacts& facts);

// The facts of this process's display; needs the application.
DisplayFacts currentDisplayFacts();

// Chooses for this process, before its first window is made.
SceneGraph applySceneGraphChoice();

}  // namespace morvaleq::engine
