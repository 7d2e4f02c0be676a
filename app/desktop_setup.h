#pragma once
// What the program sets up once, before its first window, to be at home on the desktop:
// Qt's own texts (standard buttons, the file dialogs) in the language of the system, the
// program's icon on every window, and the name the desktop matches the running program
// to its entry (korvane.desktop) by. The program's own texts are Chinese already.

class QIcon;
class QLocale;

namespace korvane::app {

// False when the windows have nowhere to open (on a terminal without X11 or Wayland and
// no Qt platform chosen): Qt would abort instead of starting. Checked before start-up.
bool DisplayAvailable();

// The message for that case, naming what is missing and pointing to the command line.
const char* NoDisplayMessage();

// Loads Qt's own translation for locale from Qt's translations folder; false when none is
// installed for it (Debian: qt6-translations-l10n), and Qt's texts stay English.
bool InstallQtTranslations(const QLocale& locale);

// The program's icon, as the desktop entry names it.
QIcon ProgramIcon();

// All of the above, for the default locale (the system's).
void SetUpDesktop();

}  // namespace korvane::app
