#include "movra/gui/main/input_handler.hpp"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTimer>

#include "movra/gui/keyboard/piano_keyboard_window.hpp"
#include "movra/gui/main/main_window.hpp"
#include "movra/gui/main/new_instance.hpp"
#include "movra/gui/main/simple_view_builder.hpp"
#include "movra/hub/metronome.hpp"

namespace movra {

namespace {

bool shifted(const QKeyEvent& e) {
  return (e.modifiers() & Qt::ShiftModifier) != 0;
}

// A shortcut's failure leaves the program as the failing operation left it.
void run_guarded(const std::function<void()>& action) {
  try {
    action();
  } catch (...) {
  }
}

}  // namespace

InputHandler::InputHandler(Metronome& metronome, MainWindow& window)
    : QObject(&window), metronome_(metronome), window_(window) {}

InputHandler::~InputHandler() {
  if (qApp != nullptr) qApp->removeEventFilter(this);
}

void InputHandler::setup_bindings() {
  Metronome& m = metronome_;
  MainWindow& w = window_;
  bindings_ = {
      {[](const QKeyEvent& e) { return e.key() == Qt::Key_Z; }, true,
       [&w] {
         if (SimpleViewBuilder* simple = w.simple_view_builder()) simple->toggle_simple_view();
       }},
      {[](const QKeyEvent& e) { return e.key() == Qt::Key_P && shifted(e); }, false,
       [&m] { m.together().toggle_sync_all(); }},
      {[](const QKeyEvent& e) { return e.key() == Qt::Key_S && shifted(e); }, false,
       [&m] { m.together().toggle_mute_all(); }},
      {[](const QKeyEvent& e) { return e.key() == Qt::Key_H && !shifted(e); }, false,
       [&w] { w.toggle_manual(); }},
      {[](const QKeyEvent& e) { return e.text() == "@"; }, true,
       [&m, &w] {
         const SimpleViewBuilder* simple = w.simple_view_builder();
         start_new_instance(w, m, simple != nullptr && simple->active());
       }},
      {[](const QKeyEvent& e) { return e.key() == Qt::Key_K; }, false,
       [&w] {
         if (PianoKeyboardWindow* keyboard = w.keyboard()) keyboard->toggle_midi_selector();
       }},
  };
  // The digits press the loop pads (0 does nothing).
  for (int digit = 1; digit <= 9; ++digit) {
    bindings_.push_back({[digit](const QKeyEvent& e) { return e.key() == Qt::Key_0 + digit; },
                         false,
                         [&w, digit] {
                           if (PianoKeyboardWindow* keyboard = w.keyboard()) {
                             keyboard->click_loop_pad(digit - 1);
                           }
                         }});
  }
  qApp->installEventFilter(this);
}

bool InputHandler::_is_text_widget(const QWidget* widget) {
  return qobject_cast<const QLineEdit*>(widget) != nullptr ||
         qobject_cast<const QTextEdit*>(widget) != nullptr ||
         qobject_cast<const QPlainTextEdit*>(widget) != nullptr ||
         qobject_cast<const QAbstractSpinBox*>(widget) != nullptr ||
         qobject_cast<const QComboBox*>(widget) != nullptr;
}

bool InputHandler::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return false;
  // A key event travels from the focus widget up to its window; act on its first stop only.
  auto* widget = qobject_cast<QWidget*>(watched);
  QWidget* focus = QApplication::focusWidget();
  if (widget == nullptr || (focus != nullptr ? widget != focus : !widget->isWindow())) {
    return false;
  }
  const auto& key = *static_cast<QKeyEvent*>(event);
  for (const Binding& binding : bindings_) {
    if (!binding.matches(key)) continue;
    if (!_is_text_widget(focus)) {
      run_guarded(binding.action);
      return true;
    }
    if (binding.acts_in_text_field) {
      // The field takes the key first; the shortcut follows.
      QTimer::singleShot(0, this, [action = binding.action] { run_guarded(action); });
    }
    return false;
  }
  return false;
}

}  // namespace movra
