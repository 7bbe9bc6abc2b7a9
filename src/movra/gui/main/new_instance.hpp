#pragma once
// A twin instance beside this one: the program's own executable started as a process of its
// own with an argument list (never through a shell), one step on in the colour themes, in the
// simple view when this one shows it; a running instance then announces its next downbeat so
// the twin joins on "one". GUI thread only.

#include <QString>
#include <QStringList>
#include <optional>
#include <string>

namespace movra {

class MainWindow;
class Metronome;

// The new instance's command line after the program name: x, y, theme, then "--simple".
QStringList new_instance_arguments(int x, int y, int theme, bool simple);

// A batch import's further instances: the i-th (from 0) goes into cell i + 1 of a grid three
// cells wide (this instance holds cell 0), cells the simple view's size apart with a gap of 10,
// counted from origin; its theme is i + 2 steps on from current_theme.
struct BatchCell {
  int x = 0;
  int y = 0;
  int theme = 0;
};
BatchCell batch_cell(int i, int origin_x, int origin_y, int current_theme, int theme_count);
// A batch instance's command line: x, y, theme, "--preset", the file, "--simple".
QStringList batch_instance_arguments(const BatchCell& cell, const QString& preset_file);

// Starts program with args as a process of its own, not waited for; its process id, or the
// reason it did not start in error.
std::optional<qint64> start_detached(const QString& program, const QStringList& args,
                                     std::string& error);

// The program's own executable: the file /proc/self/exe names, or /proc/self/exe itself when
// that file is gone.
QString own_executable();

// Starts `program` (the own executable when empty) beside `window`: 40 pixels to the right of
// its content area, or at (100, 100) when that cannot be read. A failure to start is logged
// and shown in a message box; false then.
bool start_new_instance(MainWindow& window, Metronome& metronome, bool simple,
                        const QString& program = {});

}  // namespace movra
