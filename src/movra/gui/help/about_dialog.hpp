#pragma once
// The About dialog: the program's name, its version (the build's), a short description and its
// features, in the colours of the theme in use. Modal, built anew each time. GUI thread only.

class QDialog;
class QWidget;

namespace movra {

class LanguageRefresher;
struct ThemeRecord;

// Builds the dialog over parent, centred on the screen; the caller shows it (exec() waits until
// it is closed). The close button, the window's close control and Escape end it. language, when
// given, rewrites its texts after a language switch.
QDialog* build_about_dialog(QWidget* parent, const ThemeRecord& theme,
                            LanguageRefresher* language = nullptr);

// Builds the dialog and waits until it is closed; a failure is logged.
void show_about_dialog(QWidget* parent, const ThemeRecord& theme,
                       LanguageRefresher* language = nullptr);

}  // namespace movra
