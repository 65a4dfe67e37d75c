// Which scene graph the engine's windows draw with, read off what the display
// offers: the software one where OpenGL would run on the processor.
#include "platform/engine/scene_graph_choice.h"

#include <gtest/gtest.h>

#include <QQuickWindow>

using namespace morvaleq::engine;

namespace {

// One row of the table; the name only serves to say which row failed.
struct Case {
  const char* name;
  DisplayFacts facts;
  SceneGraph expected;
};

TEST(SceneGraphChoice, SoftwareWhereTheDisplaysOpenGlWouldRunOnTheProcessor) {
  // Builds the facts of an X display. The render node is set in every such row, so the Software
  // expected for an empty extension list cannot be put down to a missing graphics card.
  const auto x = [](QStringList extensions) {
    DisplayFacts facts;
    facts.platform = QStringLiteral("xcb");
    facts.directRendering = extensions;
    facts.renderNode = true;  // a graphics card that Xvfb does not use
    return facts;
  };
  // Takes the facts by value and returns the changed copy, so it can wrap another builder:
  // named(x({})) is the first row plus this one flag, and the expected choice turns from Software
  // to Default.
  const auto named = [](DisplayFacts facts) {
    facts.backendNamed = true;
    return facts;
  };
  // Wraps in the same way: softwareGl(x({"DRI3"})) expects Software although DRI3 without the flag
  // expects Default.
  const auto softwareGl = [](DisplayFacts facts) {
    facts.softwareGlNamed = true;
    return facts;
  };
  // The extension list stays empty in both Wayland rows, so the render node alone decides between
  // them.
  const auto wayland = [](bool renderNode) {
    DisplayFacts facts;
    facts.platform = QStringLiteral("wayland");
    facts.renderNode = renderNode;
    return facts;
  };
  const auto platform = [](const char* name) {
    DisplayFacts facts;
    facts.platform = QString::fromLatin1(name);
    return facts;
  };
  const std::vector<Case> cases{
      {"Xvfb, VNC or a remote X display: no direct rendering", x({}), SceneGraph::Software},
      {"an X server with a Mesa driver", x({"DRI3", "DRI2"}), SceneGraph::Default},
      {"an X server with DRI2 only", x({"DRI2"}), SceneGraph::Default},
      {"NVIDIA's X driver", x({"NV-GLX"}), SceneGraph::Default},
      {"Mesa told to draw on the processor", softwareGl(x({"DRI3"})), SceneGraph::Software},
      {"the user named a scene graph", named(x({})), SceneGraph::Default},
      {"the user named one offscreen", named(platform("offscreen")), SceneGraph::Default},
      {"offscreen", platform("offscreen"), SceneGraph::Software},
      {"minimal", platform("minimal"), SceneGraph::Software},
      {"the Linux frame buffer", platform("linuxfb"), SceneGraph::Software},
      {"Wayland with a graphics card", wayland(true), SceneGraph::Default},
      {"Wayland without one", wayland(false), SceneGraph::Software},
      {"another platform", platform("cocoa"), SceneGraph::Default},
  };
  for (const Case& c : cases) EXPECT_EQ(chooseSceneGraph(c.facts), c.expected) << c.name;
}

TEST(SceneGraphChoice, TheTestsOffscreenPlatformDrawsInSoftware) {
  const DisplayFacts facts = currentDisplayFacts();
  ASSERT_EQ(facts.platform, "offscreen");
  EXPECT_TRUE(facts.directRendering.isEmpty()) << "no X server is asked";
  // A backend named from outside makes the choice Default, as the table above has it, so Software
  // can only be expected without one.
  if (!facts.backendNamed) {
    // The backend is a static setting of QQuickWindow, shared by the whole process; it is put back
    // below so that later tests do not inherit this choice.
    const QString before = QQuickWindow::sceneGraphBackend();
    EXPECT_EQ(applySceneGraphChoice(), SceneGraph::Software);
    EXPECT_EQ(QQuickWindow::sceneGraphBackend(), "software");
    QQuickWindow::setSceneGraphBackend(before);
  }
}

}  // namespace
