/*
 * Applies the current theme in a fixed sequence. apply_theme fetches the record and hands it to
 * run_step for each entry of kStepOrder; run_step does the manager's own work for two of the steps
 * (the main window's widget tree and the named styles) and then calls run_hooks for the hooks
 * registered under that step. Exceptions are caught per step and per hook, so one failure does not
 * end the pass. The theme index is a reference to a variable held elsewhere, so a change made
 * there is seen at the next call.
 */
#include "movra/gui/look/theme_manager.hpp"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPalette>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>
#include <QWidget>
#include <algorithm>
#include <array>
#include <initializer_list>
#include <utility>

#include "movra/gui/look/style_manager.hpp"
#include "movra/utils/logger.hpp"

namespace movra {

namespace {

constexpr const char* kGoldFallback = "#d2933f";

// apply_theme walks this list, so a step added to ThemeStep but not here would not have its hooks
// run by it.
constexpr std::array kStepOrder = {
    ThemeStep::MainWindow, ThemeStep::BeatCards,  ThemeStep::Circle,        ThemeStep::Keyboard,
    ThemeStep::Styles,     ThemeStep::Ekg,        ThemeStep::AudioSettings, ThemeStep::Manual,
    ThemeStep::MidiConfig, ThemeStep::BarCounters};

QColor to_colour(std::string_view text) {
  return QColor(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

void set_colours(QWidget* widget,
                 std::initializer_list<std::pair<QPalette::ColorRole, QColor>> roles) {
  // Starting from the widget's own palette keeps the roles that are not named in the call as they
  // were.
  QPalette palette = widget->palette();
  for (const auto& [role, colour] : roles) palette.setColor(role, colour);
  widget->setPalette(palette);
}

// How the walk treats one widget: what it sets, and whether it looks inside.
enum class Kind { Untouched, Container, Label, CheckButton, SpinBox, ClassicSlider };

// The order of the tests matters because the classes overlap: check and radio buttons are also
// QAbstractButton, and a scroll bar is also a QAbstractSlider, so the narrower test has to come
// first. A widget that matches none of them counts as a container.
Kind kind_of(const QWidget* w) {
  if (qobject_cast<const QLabel*>(w)) return Kind::Label;
  if (qobject_cast<const QCheckBox*>(w) || qobject_cast<const QRadioButton*>(w)) {
    return Kind::CheckButton;
  }
  if (qobject_cast<const QAbstractSpinBox*>(w)) return Kind::SpinBox;
  if (qobject_cast<const QScrollBar*>(w)) return Kind::Untouched;
  if (qobject_cast<const QAbstractSlider*>(w)) {
    // An unset property reads as an empty string, so a slider without a named style is recoloured
    // through its palette and a styled one is left to the style sheet.
    return w->property(kStyleProperty).toString().isEmpty() ? Kind::ClassicSlider : Kind::Untouched;
  }
  if (qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QLineEdit*>(w) ||
      qobject_cast<const QComboBox*>(w) || qobject_cast<const QMenuBar*>(w) ||
      qobject_cast<const QMenu*>(w)) {
    return Kind::Untouched;
  }
  // Item views and text editors are scroll areas with their own inner widgets.
  if (qobject_cast<const QAbstractScrollArea*>(w) && !qobject_cast<const QScrollArea*>(w)) {
    // A QScrollArea does not stop here but ends as a container, so the walk reaches the widgets
    // inside it.
    return Kind::Untouched;
  }
  return Kind::Container;
}

}  // namespace

ThemeManager::ThemeManager(int& theme_index, QWidget* root, StyleManager& styles)
    : theme_index_(theme_index), root_(root), styles_(styles) {}

const ThemeRecord& ThemeManager::get_current_theme() const {
  const int index = theme_index_;
  // An index outside the list falls back to theme 0 instead of reading past the end.
  return color_themes()[static_cast<std::size_t>(is_theme_index(index) ? index : 0)];
}

std::string ThemeManager::get_gold_active() const {
  const std::string_view wave = get_current_theme().ekg_wave;
  return wave.empty() ? std::string(kGoldFallback) : std::string(wave);
}

void ThemeManager::apply_theme() {
  const ThemeRecord& theme = get_current_theme();
  for (ThemeStep step : kStepOrder) run_step(step, theme);
}

void ThemeManager::toggle_color_theme() {
  theme_index_ = next_theme_index(theme_index_);
  apply_theme();
  run_hooks(ThemeStep::BarCounters, get_current_theme(), [](const std::exception& e) {
    log_error("Metronome", std::string("Error updating counter theme: ") + e.what());
  });
}

void ThemeManager::add_hook(ThemeStep step, QObject* owner, Hook hook) {
  // A null QPointer alone cannot tell a hook added without an owner from one whose owner has died;
  // the owned flag keeps the two apart.
  hooks_.push_back(Registered{step, owner != nullptr, owner, std::move(hook)});
}

// The hooks run even when the step's own work has thrown. Keyboard and BarCounters get a report
// that logs; for the other steps it stays empty and run_hooks drops the failure silently.
void ThemeManager::run_step(ThemeStep step, const ThemeRecord& theme) {
  try {
    if (step == ThemeStep::MainWindow) recolour_main_window(theme);
    if (step == ThemeStep::Styles) {
      styles_.setup_counter_button_style(color_themes(), theme_index_);
      styles_.apply_theme_styles(theme);
    }
  } catch (...) {
    // A failing step is skipped; the later ones still run.
  }
  FailureReport report;
  if (step == ThemeStep::Keyboard) {
    report = [](const std::exception& e) {
      log_error("ThemeManager", "Error updating keyboard button colors", &e);
    };
  } else if (step == ThemeStep::BarCounters) {
    report = [](const std::exception& e) {
      log_error("ThemeManager", "Error updating counter theme", &e);
    };
  }
  run_hooks(step, theme, report);
}

void ThemeManager::run_hooks(ThemeStep step, const ThemeRecord& theme,
                             const FailureReport& report) {
  std::erase_if(hooks_, [](const Registered& r) { return r.owned && r.owner.isNull(); });
  // A hook may register further hooks; iterate by index over the hooks present now.
  const std::size_t count = hooks_.size();
  for (std::size_t i = 0; i < count; ++i) {
    // The owner is tested again because an earlier hook in this same pass may have destroyed it.
    if (hooks_[i].step != step || (hooks_[i].owned && hooks_[i].owner.isNull())) continue;
    // The copy is needed because a hook that calls add_hook can make the vector reallocate, which
    // would move the function away while it runs.
    const Hook hook = hooks_[i].hook;
    try {
      hook(theme);
    } catch (const std::exception& e) {
      if (report) report(e);
    } catch (...) {
      // Nothing to report; the remaining hooks still run.
    }
  }
}

void ThemeManager::recolour_main_window(const ThemeRecord& theme) {
  if (root_.isNull()) return;
  root_->setAutoFillBackground(true);
  set_colours(root_, {{QPalette::Window, to_colour(theme.bg)}});
  recolour_tree(root_, theme);
}

void ThemeManager::recolour_tree(QWidget* top, const ThemeRecord& theme) {
  const QColor bg = to_colour(theme.bg);
  const QColor fg = to_colour(theme.fg);
  for (QObject* child : top->children()) {
    auto* w = qobject_cast<QWidget*>(child);
    if (w == nullptr) continue;
    const Kind kind = kind_of(w);
    // A window found among the children keeps its own colours, yet if its kind is a container, as
    // for a dialog, the walk still goes on below it.
    if (!w->isWindow()) {
      switch (kind) {
        case Kind::Container:
          // Without auto-fill a child widget does not paint its Window colour and the parent shows
          // through.
          w->setAutoFillBackground(true);
          set_colours(w, {{QPalette::Window, bg}});
          break;
        case Kind::Label:
          set_colours(w, {{QPalette::Window, bg}, {QPalette::WindowText, fg}});
          break;
        case Kind::CheckButton:
          set_colours(w, {{QPalette::Window, bg},
                          {QPalette::WindowText, fg},
                          {QPalette::Base, bg},
                          {QPalette::Text, fg}});
          break;
        case Kind::SpinBox:
          set_colours(w, {{QPalette::Window, bg},
                          {QPalette::WindowText, fg},
                          {QPalette::Base, bg},
                          {QPalette::Text, fg},
                          {QPalette::Button, bg},
                          {QPalette::ButtonText, fg}});
          break;
        case Kind::ClassicSlider:
          set_colours(w, {{QPalette::Window, bg}, {QPalette::WindowText, fg}});
          break;
        case Kind::Untouched:
          break;
      }
    }
    if (kind == Kind::Container || kind == Kind::Label) recolour_tree(w, theme);
  }
}

}  // namespace movra
