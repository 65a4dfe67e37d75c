#include "platform/engine/engine.h"

#include <QPointer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QTimer>

#include <stdexcept>

namespace morvaleq::engine {

namespace {
Engine* current = nullptr;
}

Engine::Engine(QObject* parent)
    : QObject(parent), qml_(std::make_unique<QQmlEngine>()), messenger_(new BinaryMessenger(this)) {
  current = this;
  // Importing QtQuick (its plug-in and its types) is the longest part of
  // loading any first screen; the loader thread does it while the host loads
  // the app library and registers its plug-ins. The component goes once loaded.
  auto* quickImport = new QQmlComponent(qml_.get(), this);
  connect(quickImport, &QQmlComponent::statusChanged, quickImport,
          [quickImport](QQmlComponent::Status status) {
            if (status != QQmlComponent::Loading) quickImport->deleteLater();
          });
  quickImport->loadUrl(QUrl(QStringLiteral("qrc:/platform/engine/QuickImport.qml")),
                       QQmlComponent::Asynchronous);
}

Engine::~Engine() {
  if (root_) delete root_.data();
  // Children may hold components and items of the QML engine, which the
  // members' destruction takes down before QObject's deletes the children.
  // The messenger stays until the plug-ins that use it are gone.
  QList<QPointer<QObject>> owned;
  for (QObject* child : QObject::children())
    if (child != messenger_) owned << child;
  for (const QPointer<QObject>& child : owned) delete child.data();
  if (current == this) current = nullptr;
}

Engine* Engine::instance() { return current; }

PluginRegistrar Engine::registrarForPlugin(const QString& name) {
  return PluginRegistrar(name, messenger_, &plugins_);
}

void Engine::setWindow(QQuickWindow* window) { window_ = window; }

bool Engine::loadApp(const QString& libraryPath) {
  app_.setFileName(libraryPath);
  // Symbols of the app stay local to it; it reaches the engine only through this layer.
  app_.setLoadHints(QLibrary::ResolveAllSymbolsHint);
  if (!app_.load()) {
    loadError_ = app_.errorString();
    return false;
  }
  lookup_ = reinterpret_cast<MorvaleqEntryLookup>(app_.resolve(MORVALEQ_ENTRY_LOOKUP_SYMBOL));
  if (!lookup_) {
    loadError_ = QStringLiteral("%1 exports no %2").arg(libraryPath, QLatin1String(MORVALEQ_ENTRY_LOOKUP_SYMBOL));
    return false;
  }
  return true;
}

MorvaleqEntryPoint Engine::entryPoint(const char* name) const { return lookup_ ? lookup_(name) : nullptr; }

bool Engine::runApp() { return startEntry("main"); }

bool Engine::startEntry(const char* name, const QByteArray& argumentsJson) {
  MorvaleqEntryPoint entry = entryPoint(name);
  if (!entry) return false;
  QTimer::singleShot(0, this, [entry, argumentsJson] {
    entry(argumentsJson.isEmpty() ? nullptr : argumentsJson.constData());
  });
  return true;
}

QQuickItem* Engine::attachRootView(const QUrl& source, const QVariantMap& initialProperties) {
  if (!window_) throw std::runtime_error("the engine has no window to attach the root view to");
  rootViewDrawn_ = false;
  disconnect(rootViewFrame_);
  // frameSwapped may come from the render thread; told on this one.
  rootViewFrame_ = connect(
      window_, &QQuickWindow::frameSwapped, this,
      [this] {
        rootViewDrawn_ = true;
        emit rootViewDrawnChanged();
      },
      Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
  QQmlComponent component(qml_.get(), source, QQmlComponent::PreferSynchronous);
  if (component.isError()) throw std::runtime_error(component.errorString().toStdString());
  QObject* object = component.createWithInitialProperties(initialProperties, qml_->rootContext());
  auto* item = qobject_cast<QQuickItem*>(object);
  if (!item) {
    delete object;
    throw std::runtime_error(
        QStringLiteral("root view %1 is not an item: %2").arg(source.toString(), component.errorString()).toStdString());
  }
  if (root_) delete root_.data();
  root_ = item;
  item->setParentItem(window_->contentItem());
  // Follow the window's size, which is known even before the window is first shown.
  QQuickWindow* window = window_;
  item->setSize(window->size());
  connect(window, &QWindow::widthChanged, item, [item](int width) { item->setWidth(width); });
  connect(window, &QWindow::heightChanged, item, [item](int height) { item->setHeight(height); });
  window_->update();
  emit rootViewAttached();
  return item;
}

}  // namespace morvaleq::engine
