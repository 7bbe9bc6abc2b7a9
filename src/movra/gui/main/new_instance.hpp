#pragma once
// A twin instance beside this one: the program's own executable started as a process of its
// own with an argument list (never through a shell), one step on in the colour themes, in the
// simple view when this one shows it; a running instance then announces its next downbeat so
// the twin joins on "one". GUI thread only.

#include <QString>
#include <QStringList>

namespace movra {

class MainWindow;
class Metronome;

// The new instance's command line after the program name: x, y, theme, then "--simple".
QStringList new_instance_arguments(int x, int y, int theme, bool simple);

// The program's own executable: the file /proc/self/exe names, or /proc/self/exe itself when
// that file is gone.
QString own_executable();

// Starts `program` (the own executable when empty) beside `window`: 40 pixels to the right of
// its content area, or at (100, 100) when that cannot be read. A failure to start is logged
// and shown in a message box; false then.
bool start_new_instance(MainWindow& window, Metronome& metronome, bool simple,
                        const QString& program = {});

}  // namespace movra
