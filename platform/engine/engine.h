// The UI engine: owns the QML engine, the messenger of the method channels and
// the plug-in registry, loads the app library by path and runs its entry
// points, and attaches the app's root view to the host's window.
#pragma once

#include <QLibrary>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QUrl>
#include <QVariantMap>

#include <memory>

#include "platform/engine/app_entry.h"
#include "platform/engine/method_channel.h"
#include "platform/engine/plugin_registry.h"

namespace morvaleq::engine {

class Engine : public QObject {
  Q_OBJECT
 public:
  explicit Engine(QObject* parent = nullptr);
  ~Engine() override;

  // The engine of this process; null before one is created.
  static Engine* instance();

  QQmlEngine& qmlEngine() { return *qml_; }
  BinaryMessenger& messenger() { return *messenger_; }
  PluginRegistry& plugins() { return plugins_; }
  PluginRegistrar registrarForPlugin(const QString& name);

  void setWindow(QQuickWindow* window);
  QQuickWindow* window() const { return window_; }

  // Loads the app library. On failure the reason is kept in loadError().
  bool loadApp(const QString& libraryPath);
  QString loadError() const { return loadError_; }
  MorvaleqEntryPoint entryPoint(const char* name) const;

  // Runs the app's `main` on the next turn of the event loop, once the host
  // has finished registering its plug-ins. False when there is no `main`.
  bool runApp();
  // Starts an entry by name the same way, with its arguments as a JSON
  // object text (empty: none). False when the app has no such entry.
  bool startEntry(const char* name, const QByteArray& argumentsJson = {});

  // Creates the root view from QML and puts it into the window, filling it.
  // Raises std::runtime_error with the QML errors when it cannot be created.
  QQuickItem* attachRootView(const QUrl& source, const QVariantMap& initialProperties = {});
  QQuickItem* rootItem() const { return root_; }
  // Whether the window has drawn the root view last attached; true before any.
  bool rootViewDrawn() const { return rootViewDrawn_; }

 signals:
  void rootViewAttached();
  // Once the window has drawn the root view's first frame; on this thread.
  void rootViewDrawnChanged();

 private:
  std::unique_ptr<QQmlEngine> qml_;
  BinaryMessenger* messenger_;
  PluginRegistry plugins_;
  QPointer<QQuickWindow> window_;
  QPointer<QQuickItem> root_;
  bool rootViewDrawn_ = true;
  QMetaObject::Connection rootViewFrame_;
  QLibrary app_;
  MorvaleqEntryLookup lookup_ = nullptr;
  QString loadError_;
};

}  // namespace morvaleq::engine
