#include "platform/engine/engine.h"

#include <gtest/gtest.h>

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
