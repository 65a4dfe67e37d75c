// The app code's start-up: from the engine's call of `main` to the root view.
#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariantMap>
#include <exception>

namespace morvaleq {

// The entry point that the engine calls by name.
void appMain();

// Runs the start-up sequence; never fails to its caller.
QCoro::Task<void> startApp();

// Done once the start-up that showed the init screen has set up the rest; at
// once when none runs. A start-up that failed after its first frame never
// finishes, as the init flow would find its services missing.
QCoro::Task<void> startupFinished();

// The guarded context's handler for errors that nothing else caught.
void reportZoneError(std::exception_ptr error);

QCoro::Task<void> setUpServices();
QCoro::Task<void> registerPreferences();
QCoro::Task<void> buildAppContext();
QCoro::Task<void> startMobileServices();

QCoro::Task<void> applyWindowSize();
QCoro::Task<void> setWindowMinimumSize();
QCoro::Task<void> setWindowMaximumSize();

// Attaches the root view (root_app.cpp); raises when it cannot be created.
void runRootApp();

// The marketing name of a model identifier; the identifier when the table has none.
QString modelMarketingName(const QString& identifier);

}  // namespace morvaleq
