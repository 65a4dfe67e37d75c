// One installed implementation of a hook interface, with the interface's own
// do-nothing behaviour until something installs another. Each owner defines
// its accessor in a source file, so that the slot lives once, in the app library.
#pragma once

#include <memory>

namespace morvaleq {

template <typename Hooks>
class HookSlot {
 public:
  static Hooks& get() { return *held(); }
  // nullptr restores the do-nothing behaviour.
  static void set(std::shared_ptr<Hooks> hooks) {
    held() = hooks ? std::move(hooks) : std::make_shared<Hooks>();
  }

 private:
  static std::shared_ptr<Hooks>& held() {
    static std::shared_ptr<Hooks> hooks = std::make_shared<Hooks>();
    return hooks;
  }
};

}  // namespace morvaleq
