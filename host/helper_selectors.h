// The names under which the privileged helper is reached and the requests of
// its protocol, in declaration order. Shared by the host and the helper tool.
#pragma once

#include <array>
#include <string_view>

namespace morvaleq::host {

inline constexpr const char* kHelperProtocolName = "ZEQHelperProtocol";
// The helper's label, mach service name and tool file name.
inline constexpr const char* kHelperLabel = "com.morvaleq.mac.helper";

namespace selector {
inline constexpr const char* exitHelper = "exitHelper";
inline constexpr const char* getVersion = "getVersionWithCompletion:";
inline constexpr const char* access = "access:completion:";
inline constexpr const char* tunnelInit =
    "tunnelInit:deviceApp:deviceName:deviceBrand:deviceModel:deviceOsVersion:completion:";
inline constexpr const char* getTunnelVersion = "getTunnelVersion:completion:";
inline constexpr const char* iosOn = "iosOn::completion:";
inline constexpr const char* iosOff = "iosOff:completion:";
inline constexpr const char* setHive = "setHive:ip:port:hive:ipv6Enable:completion:";
inline constexpr const char* setToken = "setToken:app:uid:token:device:version:completion:";
inline constexpr const char* setForce = "setForce:state:completion:";
inline constexpr const char* setRule = "setRule:rules:completion:";
}  // namespace selector

inline constexpr std::array<const char*, 11> kHelperSelectors = {
    selector::exitHelper,       selector::getVersion, selector::access,  selector::tunnelInit,
    selector::getTunnelVersion, selector::iosOn,      selector::iosOff,  selector::setHive,
    selector::setToken,         selector::setForce,   selector::setRule,
};

}  // namespace morvaleq::host
