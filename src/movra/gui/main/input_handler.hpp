#pragma once
// The program's single-key shortcuts, application-wide: a key pressed in any window of the
// program reaches them. Each is a named action in one table (its name, the keys as the manual
// shows them, what it does). One marked "skip" does nothing while a text field has the focus
// (the key types there); one marked "acts" acts even then, after the field took the key. No key
// acts while a modal dialog (a file dialog, a message box) is up, and a held key repeats only
// the actions that say so (the arrows). GUI thread only.

#include <QObject>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class QKeyEvent;
class QWidget;

namespace movra {

class MainWindow;
class Metronome;

// One action of the table.
struct ShortcutAction {
  std::string name;  // the operation it runs, e.g. "toggle_metronome"
  std::string keys;  // as the manual shows them, e.g. "Shift+P"
  bool acts_in_text_field = false;
  bool repeats = false;  // a held key runs it again
  std::function<bool(const QKeyEvent&)> matches;
  std::function<void()> run;
};

class InputHandler : public QObject {
 public:
  // Both outlive the handler.
  InputHandler(Metronome& metronome, MainWindow& window);
  ~InputHandler() override;

  // Builds the table and starts listening to every key of the program.
  void setup_bindings();
  // The table, in the order keys are matched; an action's run may be replaced (tests do).
  std::vector<ShortcutAction>& actions() { return actions_; }
  // Runs the first action of that name (as its key would, failures swallowed); false when
  // there is none.
  bool trigger(std::string_view name) const;

  // The focus widget takes typed text: line and text edits, spin boxes and combo boxes that
  // can be edited.
  static bool _is_text_widget(const QWidget* widget);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void change_volume(bool subdivision, double step);
  void change_tempo(int step);

  Metronome& metronome_;
  MainWindow& window_;
  std::vector<ShortcutAction> actions_;
};

}  // namespace movra
