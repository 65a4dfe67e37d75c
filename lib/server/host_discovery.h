// The current host of the service's server and the host lists.
#pragma once

namespace morvaleq {

class HostDiscovery {
 public:
  static HostDiscovery& instance();

  // Whether the current host is one of the known host list.
  bool currentHostInList() const { return currentHostInList_; }
  bool hostsReady() const { return hostsReady_; }

 private:
  bool currentHostInList_ = false;
  bool hostsReady_ = false;
};

}  // namespace morvaleq
