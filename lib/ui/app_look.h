// The app's look at start-up: the bundled fonts and the QML module
// "Morvaleq.Look" with `Theme`, `Icons` and `Icon`, and the shared views of
// "Morvaleq.Ui" (shell_views.h).
#pragma once

#include <QString>
#include <QStringList>

namespace morvaleq {

// Loads the bundled fonts, lets the app font family fall back to the bundled
// URW Gothic, makes it the application font and registers "Morvaleq.Look"
// and "Morvaleq.Ui".
// Each font is loaded once; later calls do nothing. A font that cannot be
// loaded is logged and the app goes on with the system's fonts.
void installAppLook();

// The same with only the faces that the first frame draws; installAppLook
// adds the others.
void installFirstFrameLook();

// Registers "Morvaleq.Look" and "Morvaleq.Ui" alone, once.
void registerLookModules();

// Resource paths of the bundled font files.
QStringList appFontFiles();

// The families that the bundled font files loaded so far provided.
QStringList loadedFontFamilies();

// The family that the app's texts ask for: the app font where the system has
// it, else the bundled URW Gothic that stands in for it. Asking for a family
// that is not installed would have every new font looked up through its
// fallbacks (a sort of all the system's fonts) before the stand-in is found.
QString appFontFamily();

}  // namespace morvaleq
