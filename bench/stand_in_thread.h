// The service's stand-in made, used and dropped on a thread of its own, so
// that its work is not counted as the app's.
#pragma once

#include <QObject>
#include <QThread>
#include <functional>
#include <memory>

#include "stand-ins/service/service_stand_in.h"

namespace bench {

class StandInThread {
 public:
  // `start` runs on the stand-in's thread and says whether it started.
  explicit StandInThread(std::function<bool(morvaleq::standin::ServiceStandIn&)> start) {
    thread_.start();
    context_.moveToThread(&thread_);
    run([this, &start] {
      standIn_ = std::make_unique<morvaleq::standin::ServiceStandIn>();
      started_ = start(*standIn_);
    });
  }
  ~StandInThread() {
    run([this] { standIn_.reset(); });
    thread_.quit();
    thread_.wait();
  }
  bool started() const { return started_; }
  void run(const std::function<void()>& work) {
    QMetaObject::invokeMethod(&context_, work, Qt::BlockingQueuedConnection);
  }
  morvaleq::standin::ServiceStandIn& standIn() { return *standIn_; }

 private:
  QThread thread_;
  QObject context_;
  std::unique_ptr<morvaleq::standin::ServiceStandIn> standIn_;
  bool started_ = false;
};

}  // namespace bench
