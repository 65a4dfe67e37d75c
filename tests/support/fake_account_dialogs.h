// A stand-in for the app's dialog service as server access sees it: records
// every device-logged-out dialog and keeps it open until the test closes it
// (or closes it at once with `closeAtOnce`). Installed for one test by
// `InstalledAccountDialogs`.
#pragma once

#include <memory>
#include <vector>

#include "lib/server/account_dialogs.h"
#include "platform/core/async.h"

namespace morvaleq::testing {

class FakeAccountDialogs : public AccountDialogs {
 public:
  std::vector<DeviceLoggedOutDialog> shown;
  bool closeAtOnce = false;

  QCoro::Task<void> showDeviceLoggedOut(DeviceLoggedOutDialog dialog) override {
    shown.push_back(std::move(dialog));
    if (closeAtOnce) co_return;
    Completer<> closing;
    open_.push_back(closing);
    co_await closing.future();
  }

  int openCount() const { return int(open_.size()); }
  // Closes every open dialog, as a tap on its button does.
  void closeAll() {
    std::vector<Completer<>> open;
    open.swap(open_);
    for (Completer<>& dialog : open) dialog.complete();
  }

 private:
  std::vector<Completer<>> open_;
};

struct InstalledAccountDialogs {
  std::shared_ptr<FakeAccountDialogs> dialogs = std::make_shared<FakeAccountDialogs>();
  InstalledAccountDialogs() { setAccountDialogs(dialogs); }
  ~InstalledAccountDialogs() { setAccountDialogs(nullptr); }
};

}  // namespace morvaleq::testing
