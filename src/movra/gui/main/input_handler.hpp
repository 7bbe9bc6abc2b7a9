#pragma once
// The program's single-key shortcuts, application-wide: a key pressed in any window of the
// program reaches them. A shortcut marked "skip" does nothing while a text field has the focus
// (the key types there); one marked "acts" acts even then, after the field took the key. GUI
// thread only.

#include <QObject>
#include <functional>
#include <vector>

class QKeyEvent;
class QWidget;

namespace movra {

class MainWindow;
class Metronome;

class InputHandler : public QObject {
 public:
  // Both outlive the handler.
  InputHandler(Metronome& metronome, MainWindow& window);
  ~InputHandler() override;

  // Installs the bindings: Z (simple view), Shift+P (start or stop every instance), Shift+S
  // (mute every instance), "@" (a new instance), K (the piano keyboard window), 1..9 (the loop
  // pads).
  void setup_bindings();

  // The focus widget takes typed text: line and text edits, spin boxes, combo boxes.
  static bool _is_text_widget(const QWidget* widget);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Binding {
    std::function<bool(const QKeyEvent&)> matches;
    bool acts_in_text_field;
    std::function<void()> action;
  };

  Metronome& metronome_;
  MainWindow& window_;
  std::vector<Binding> bindings_;
};

}  // namespace movra
