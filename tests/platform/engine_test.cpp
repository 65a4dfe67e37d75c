#include "platform/engine/engine.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>

using namespace morvaleq;

namespace {

// Notes, as it goes, whether the QML engine it was made on still stands.
class EngineWitness : public QObject {
 public:
  EngineWitness(engine::Engine& engine, bool& engineStood)
      : QObject(&engine), qml_(&engine.qmlEngine()), engineStood_(engineStood) {
    new QQmlComponent(&engine.qmlEngine(), this);
  }
  ~EngineWitness() override { engineStood_ = !qml_.isNull(); }

 private:
  QPointer<QQmlEngine> qml_;
  bool& engineStood_;
};

}  // namespace

// A child of the engine holding a component made on its QML engine (as the
// first frame's preload does) goes while that QML engine still stands, however
// early the engine itself is taken down.
TEST(Engine, ItsChildrenGoBeforeItsQmlEngine) {
  bool engineStood = false;
  {
    engine::Engine engine;
    new EngineWitness(engine, engineStood);
  }
  EXPECT_TRUE(engineStood);
  EXPECT_EQ(engine::Engine::instance(), nullptr);
}

namespace {

struct CountedPlugin : engine::Plugin {
  static constexpr const char* kName = "counted";
  explicit CountedPlugin(int& made) { ++made; }
};

struct OtherPlugin : engine::Plugin {
  static constexpr const char* kName = "other";
};

}  // namespace

// QtQuick's import takes QtQml.WorkerScript from the library that the
// platform links, not from its plug-in, whose start would have the loader
// thread wait for the main thread.
TEST(Engine, ImportingQtQuickLoadsNoWorkerScriptPlugin) {
  engine::Engine engine;
  QQmlComponent component(&engine.qmlEngine());
  component.setData("import QtQuick\nItem {}", QUrl());
  ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
  QFile maps(QStringLiteral("/proc/self/maps"));
  ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
  EXPECT_FALSE(maps.readAll().contains("workerscriptplugin"));
}

// A plug-in registered to be made on first use is named in its place from the
// start, made once at its first lookup and kept; one published in its stead
// replaces it without it ever being made, and a removed one is never made.
TEST(PluginRegistry, ALazyPluginIsMadeOnceAtItsFirstLookup) {
  engine::PluginRegistry registry;
  int made = 0;
  registry.add(QStringLiteral("first"), std::make_shared<OtherPlugin>());
  registry.addLazy(QString::fromLatin1(CountedPlugin::kName),
                   [&made] { return std::make_shared<CountedPlugin>(made); });
  registry.add(QStringLiteral("last"), std::make_shared<OtherPlugin>());
  EXPECT_EQ(registry.names(), (QStringList{"first", "counted", "last"}));
  EXPECT_TRUE(registry.contains(QString::fromLatin1(CountedPlugin::kName)));
  EXPECT_EQ(made, 0);

  const auto plugin = registry.get<CountedPlugin>();
  EXPECT_EQ(registry.get<CountedPlugin>(), plugin);
  EXPECT_EQ(registry.tryGet<OtherPlugin>(), nullptr);  // "other" is not registered
  EXPECT_EQ(made, 1);

  registry.addLazy(QStringLiteral("replaced"), [&made] { return std::make_shared<CountedPlugin>(made); });
  const auto replacement = std::make_shared<OtherPlugin>();
  registry.add(QStringLiteral("replaced"), replacement);
  registry.addLazy(QStringLiteral("removed"), [&made] { return std::make_shared<CountedPlugin>(made); });
  registry.remove(QStringLiteral("removed"));
  EXPECT_EQ(registry.find(QStringLiteral("replaced")), replacement);
  EXPECT_EQ(registry.find(QStringLiteral("removed")), nullptr);
  EXPECT_FALSE(registry.contains(QStringLiteral("removed")));
  EXPECT_EQ(registry.names(), (QStringList{"first", "counted", "last", "replaced"}));
  EXPECT_EQ(made, 1);
}
