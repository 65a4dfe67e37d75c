#include "platform/xpc/serial_queue.h"

namespace morvaleq::xpc {

SerialQueue::SerialQueue(std::string label)
    : label_(std::move(label)), state_(std::make_shared<State>()), thread_(&SerialQueue::run, state_) {
  id_ = thread_.get_id();
}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_all();
  // The last owner may let go from inside a work item; the thread then ends on its own.
  if (isCurrent())
    thread_.detach();
  else
    thread_.join();
}

void SerialQueue::async(std::function<void()> work) {
  {
    std::lock_guard lock(state_->mutex);
    state_->work.push_back(std::move(work));
  }
  state_->wake.notify_one();
}

void SerialQueue::run(std::shared_ptr<State> state) {
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock lock(state->mutex);
      state->wake.wait(lock, [&] { return state->stopping || !state->work.empty(); });
      if (state->work.empty()) return;
      work = std::move(state->work.front());
      state->work.pop_front();
    }
    work();
  }
}

}  // namespace morvaleq::xpc
