// Authorization Services: references that carry the rights a user granted.
//
// AuthorizationCreate asks the installed Authorizer for the rights it is
// given. On a real system root that is polkit (`pkcheck`); under any other
// root it is the configured authorizer of the deployment setting
// "authorizer" ("grant", "refuse" or "cancel"; "grant" by default), which
// tests may replace with their own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace morvaleq::security {

using OSStatus = std::int32_t;
inline constexpr OSStatus errAuthorizationSuccess = 0;
inline constexpr OSStatus errAuthorizationInvalidSet = -60001;
inline constexpr OSStatus errAuthorizationInvalidRef = -60002;
inline constexpr OSStatus errAuthorizationDenied = -60005;
inline constexpr OSStatus errAuthorizationCanceled = -60006;
inline constexpr OSStatus errAuthorizationInteractionNotAllowed = -60007;
inline constexpr OSStatus errAuthorizationInternal = -60008;

using AuthorizationFlags = std::uint32_t;
inline constexpr AuthorizationFlags kAuthorizationFlagDefaults = 0;
inline constexpr AuthorizationFlags kAuthorizationFlagInteractionAllowed = 1u << 0;
inline constexpr AuthorizationFlags kAuthorizationFlagExtendRights = 1u << 1;
inline constexpr AuthorizationFlags kAuthorizationFlagPartialRights = 1u << 2;
inline constexpr AuthorizationFlags kAuthorizationFlagDestroyRights = 1u << 3;
inline constexpr AuthorizationFlags kAuthorizationFlagPreAuthorize = 1u << 4;

struct AuthorizationItem {
  std::string name;
  std::uint32_t flags = 0;
};

struct AuthorizationRights {
  std::vector<AuthorizationItem> items;
};

struct AuthorizationOpaqueRef;
using AuthorizationRef = AuthorizationOpaqueRef*;

// A reference for `rights` (none: an empty reference). On failure `*authorization` is null.
OSStatus AuthorizationCreate(const AuthorizationRights* rights, const void* environment,
                             AuthorizationFlags flags, AuthorizationRef* authorization);
OSStatus AuthorizationFree(AuthorizationRef authorization, AuthorizationFlags flags);

// Whether the reference carries the right (for the services that require it).
bool authorizationGrants(AuthorizationRef authorization, const std::string& right);
// References created and not yet freed, in this process.
int authorizationReferencesInUse();

// Decides whether the user grants rights.
class Authorizer {
 public:
  virtual ~Authorizer() = default;
  // An empty list asks for nothing; `flags` says whether the user may be asked.
  virtual OSStatus authorize(const std::vector<std::string>& rights, AuthorizationFlags flags) = 0;
};

// Asks polkit, one action per right (deployment setting "polkitAction").
class PolkitAuthorizer : public Authorizer {
 public:
  OSStatus authorize(const std::vector<std::string>& rights, AuthorizationFlags flags) override;
};

// Answers as the deployment setting "authorizer" says.
class ConfiguredAuthorizer : public Authorizer {
 public:
  OSStatus authorize(const std::vector<std::string>& rights, AuthorizationFlags flags) override;
};

// Replaces the authorizer of this process; nullptr restores the system's.
void setAuthorizerForTesting(std::shared_ptr<Authorizer> authorizer);

}  // namespace morvaleq::security
