#pragma once
// The widget look of every window: the flat base style, the fonts and the named button and slider
// styles, drawn from the current theme. A widget picks a named style with set_named_style; the
// styles live in one application-wide style sheet keyed by the widget property "tstyle".
// GUI thread only; a QApplication must exist. Font sizes are points at 1 pixel per point.

#include <QFont>
#include <QString>
#include <span>

#include "movra/model/themes.hpp"

class QWidget;

namespace movra {

// The dynamic property that names a widget's style ("Icon.TButton", ...).
inline constexpr const char* kStyleProperty = "tstyle";

// Named styles.
inline constexpr const char* kTButton = "TButton";
inline constexpr const char* kIconButton = "Icon.TButton";
inline constexpr const char* kRowTinyButton = "RowTiny.TButton";
inline constexpr const char* kGhostMiniButton = "GhostMini.TButton";
inline constexpr const char* kGhostIconButton = "GhostIcon.TButton";
inline constexpr const char* kCounterButton = "Counter.TButton";
inline constexpr const char* kScaleStyle = "Custom.Horizontal.TScale";

// Palatino (substituted by P052, TeX Gyre Pagella or another serif) at `point_size` points.
QFont palatino(int point_size, bool bold = false);

// The application's default font family at `point_size` points.
QFont default_font(int point_size, bool bold = false);

// Gives `widget` the named style and re-polishes it so the change shows at once.
void set_named_style(QWidget* widget, const char* style);

class StyleManager {
 public:
  // Switches the application to the flat Fusion base style, installs the Palatino substitutes,
  // sets the default, text and menu fonts to 10 points, and styles everything for theme 0.
  StyleManager();

  // Sets Counter.TButton from themes[index] ("#23000e" / "#d8b586" for a missing bg / fg, or
  // for an index outside the list). Never throws.
  void setup_counter_button_style(std::span<const ThemeRecord> themes, int index);

  // Sets TButton, Icon.TButton, RowTiny.TButton, GhostMini.TButton, GhostIcon.TButton and
  // Custom.Horizontal.TScale from `theme` (same fallbacks). Never throws.
  void apply_theme_styles(const ThemeRecord& theme);

  // The style sheet now installed on the application.
  QString style_sheet() const { return theme_sheet_ + counter_sheet_; }

 private:
  void install() const;

  QString theme_sheet_;
  QString counter_sheet_;
};

}  // namespace movra
