// The host re-check on demand: a fresh host search, at most one at a time,
// behind the progress dialog unless quiet; after a usable host everything that
// depends on the server is loaded again, and when no host answers the
// unreachable-hosts dialog lists what went wrong.
//
// The reload is shared with the administrators' switch of host and alias.
#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

#include "lib/core/json_values.h"
#include "lib/ui/dialogs.h"

namespace morvaleq {

class Localizer;
struct ScreenContext;

inline constexpr const char* kHostOnlyReload = "host_get";
inline constexpr const char* kFullReload = "brain_reset";

struct RecheckOptions {
  // No progress dialog and no result dialogs.
  bool quiet = false;
  // The reload kind "host_get"; false gives "brain_reset" (alias and tunnel reset too).
  bool hostOnly = true;
};

// Returns when the search has ended; the reload after a usable host runs on.
// Nothing happens while one runs or without a screen.
QCoro::Task<void> recheckHosts(RecheckOptions options = {});

// The text of a failed result's error "message"; empty without one.
QString errorTextOf(const ordered_json& result);

std::shared_ptr<PopupDialog> buildHostsUnreachableDialog(const Localizer& localizer, const QStringList& messages);
// `kind` is the reload kind, which names the texts.
std::shared_ptr<PopupDialog> buildResultSuccessDialog(const Localizer& localizer, const QString& kind);
std::shared_ptr<PopupDialog> buildResultFailedDialog(const Localizer& localizer, const QString& kind);
ConfirmDialog buildPrivacyConsentDialog(const Localizer& localizer, const QString& contents);
// The large tick in the theme's colour above a title and a message.
std::shared_ptr<PopupDialog> buildTickDialog(const QString& title, const QString& message);

// Waits until the dialog closes; an empty summary shows nothing.
QCoro::Task<void> showHostsUnreachableDialog(ScreenContext* context, QList<ordered_json> summary);

// What a change of host or alias loads again, from the fetch state on.
struct ServerStateReload {
  // The alias before the change; another alias now switches the secure store.
  QString previousAlias;
  // Keep a chosen alias in the preference "app" (else the preference goes).
  bool storeAlias = false;
  // Show the mode tips again.
  bool resetModeTips = false;
};
// Raises when the configuration refresh reported an error and `failOnConfigError`.
QCoro::Task<void> reloadServerState(std::shared_ptr<ScreenContext> context, ServerStateReload reload,
                                    bool failOnConfigError);

// Waits in half-second steps, at most 60, for a screen; null when none came.
QCoro::Task<ScreenContext*> waitForRootContext();

}  // namespace morvaleq
