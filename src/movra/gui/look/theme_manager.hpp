#pragma once
// Applies the current colour theme to every open window, in a fixed order of steps. The main
// window's widget tree and the named styles are recoloured here; every other window (beat cards,
// circle, keyboard, EKG, audio settings, manual, MIDI configuration, bar counters) registers a
// hook for its step. GUI thread only.

#include <QObject>
#include <QPointer>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "movra/model/themes.hpp"

class QWidget;

namespace movra {

class StyleManager;

// The steps of one theme application, in the order they run.
enum class ThemeStep {
  MainWindow,     // root background, then the walk over every widget below the root
  BeatCards,      // card frames and rings, the add-beat row, the square add button
  Circle,         // the circle canvas takes ekg_bg
  Keyboard,       // the piano keyboard window and its pad colours
  Styles,         // Counter.TButton, then the other named styles
  Ekg,            // the EKG window
  AudioSettings,  // the audio settings window
  Manual,         // the manual window
  MidiConfig,     // the MIDI configuration window (its background, then recolour_tree)
  BarCounters,    // every open bar counter window
};

class ThemeManager {
 public:
  using Hook = std::function<void(const ThemeRecord&)>;

  // root: the main window (not owned; recoloured with its whole widget tree). theme_index: the
  // theme in use (the main window's), stepped by toggle_color_theme; styles are re-set at the
  // Styles step. All must outlive this.
  ThemeManager(int& theme_index, QWidget* root, StyleManager& styles);

  // The theme record at the theme index in use.
  const ThemeRecord& get_current_theme() const;

  // The current theme's ekg_wave, or "#d2933f" when it has none.
  std::string get_gold_active() const;

  // Runs every step in order; each step (and each hook) that fails is skipped, the rest still run.
  void apply_theme();
  void apply_current_color_theme() { apply_theme(); }

  // Steps the theme index to the next theme (9 wraps to 0), applies it, then runs the
  // BarCounters hooks once more.
  void toggle_color_theme();

  // Adds `hook` to `step`, after the step's own work and earlier hooks. With an owner, the hook
  // is dropped once the owner is destroyed (a window registers itself and is forgotten when it
  // closes); with none it stays for the life of the manager.
  void add_hook(ThemeStep step, QObject* owner, Hook hook);

  // The walk of the MainWindow step over every widget below `top` (not `top` itself): labels
  // take bg and fg, frames and other containers and canvases bg, check and radio buttons and
  // spin boxes bg and fg, sliders without a named style bg and fg. Push buttons, styled sliders,
  // scroll bars, text fields, list views, menus and windows themselves are left alone (the
  // children of a window are still visited). Colours are set through each widget's palette.
  static void recolour_tree(QWidget* top, const ThemeRecord& theme);

 private:
  struct Registered {
    ThemeStep step;
    bool owned;
    QPointer<QObject> owner;
    Hook hook;
  };

  // What becomes of a failing hook: logged, or ignored when empty.
  using FailureReport = std::function<void(const std::exception&)>;

  void run_step(ThemeStep step, const ThemeRecord& theme);
  void run_hooks(ThemeStep step, const ThemeRecord& theme, const FailureReport& report);
  void recolour_main_window(const ThemeRecord& theme);

  int& theme_index_;
  QPointer<QWidget> root_;
  StyleManager& styles_;
  std::vector<Registered> hooks_;
};

}  // namespace movra
