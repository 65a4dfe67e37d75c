// A serial queue on its own worker thread: work runs one item at a time, in
// the order it was queued.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace morvaleq::xpc {

class SerialQueue {
 public:
  explicit SerialQueue(std::string label);
  // Runs what is queued, then stops the thread. Destroyed by one of its own
  // work items, it leaves the thread to run the rest alone: work that its
  // owner's end may overtake holds what it touches, or a weak reference.
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  void async(std::function<void()> work);
  bool isCurrent() const { return std::this_thread::get_id() == id_; }
  const std::string& label() const { return label_; }

 private:
  // Shared with the thread, which may outlive the queue object (see the destructor).
  struct State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> work;
    bool stopping = false;
  };
  static void run(std::shared_ptr<State> state);

  std::string label_;
  std::shared_ptr<State> state_;
  std::thread thread_;
  std::thread::id id_;
};

}  // namespace morvaleq::xpc
