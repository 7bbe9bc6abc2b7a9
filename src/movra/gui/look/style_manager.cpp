/*
 * Builds the application's style sheets and fonts from theme colours. The constructor sets up the
 * base style, the fonts and the first theme; after that, a theme change rebuilds one of two stored
 * sheets and install() hands the result to the application. The counter buttons have a sheet of
 * their own, so their colours can change apart from the rest. A QApplication must exist before a
 * StyleManager is built. Widgets choose their rules by a named style property, which is set
 * through set_named_style.
 */
#include "movra/gui/look/style_manager.hpp"

#include <QApplication>
#include <QColor>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>
#include <string_view>

#include "movra/utils/colour_utils.hpp"

namespace movra {

namespace {

constexpr const char* kPalatino = "Palatino";
// Stand in one by one for a theme colour that is not valid, so a record with a bad bg still keeps
// its own fg.
constexpr const char* kFallbackBg = "#23000e";
constexpr const char* kFallbackFg = "#d8b586";
constexpr int kDefaultFontSize = 10;

// `colour` when it is a valid colour text, else `fallback`.
QString colour_or(std::string_view colour, const char* fallback) {
  const QString text = QString::fromUtf8(colour.data(), static_cast<qsizetype>(colour.size()));
  return QColor::isValidColorName(text) ? text : QString::fromLatin1(fallback);
}

// %1 = bg, %2 = fg, %3 = a disabled button's face, %4 = its text. Rules are ordered so that a
// named style beats the plain TButton rules, its own :hover/:pressed rules beat both, and the
// :disabled rules (faded, with no hover) beat everything.
const char* const kThemeSheet = R"(
QPushButton, QPushButton:hover, QPushButton:pressed, QPushButton:focus {
  background-color: %2; color: %1; border: 0px solid %2; outline: none; padding: 3px 8px;
}
QPushButton[tstyle="Icon.TButton"] {
  padding: 0px; margin: 0px; font-size: 9px; min-width: 0px; min-height: 0px;
}
QPushButton[tstyle="GhostMini.TButton"], QPushButton[tstyle="GhostIcon.TButton"] {
  background-color: %1; color: %2; padding: 0px; min-width: 0px; min-height: 0px;
}
QPushButton[tstyle="GhostMini.TButton"]:hover, QPushButton[tstyle="GhostMini.TButton"]:pressed,
QPushButton[tstyle="GhostIcon.TButton"]:hover, QPushButton[tstyle="GhostIcon.TButton"]:pressed {
  background-color: %2; color: %1;
}
QPushButton:disabled, QPushButton:disabled:hover {
  background-color: %3; color: %4; border: 0px solid %3; outline: none; padding: 3px 8px;
}
QPushButton[tstyle="Icon.TButton"]:disabled { padding: 0px; }
QPushButton[tstyle="GhostMini.TButton"]:disabled, QPushButton[tstyle="GhostIcon.TButton"]:disabled,
QPushButton[tstyle="GhostMini.TButton"]:disabled:hover,
QPushButton[tstyle="GhostIcon.TButton"]:disabled:hover {
  background-color: %1; color: %3; padding: 0px;
}
QSlider[tstyle="Custom.Horizontal.TScale"] { background-color: %1; }
QSlider[tstyle="Custom.Horizontal.TScale"]::groove:horizontal {
  background: %1; border: 1px solid #8c8c8c; height: 6px; border-radius: 3px;
}
QSlider[tstyle="Custom.Horizontal.TScale"]::handle:horizontal {
  background: #dcdcdc; border: 1px solid #8c8c8c; width: 12px; margin: -6px 0px; border-radius: 3px;
}
)";

// %1 = bg, %2 = fg. Hover, pressed, focus and disabled are listed with the plain state, so this
// sheet gives a counter button the same colours in all of them.
const char* const kCounterSheet = R"(
QPushButton[tstyle="Counter.TButton"], QPushButton[tstyle="Counter.TButton"]:hover,
QPushButton[tstyle="Counter.TButton"]:pressed, QPushButton[tstyle="Counter.TButton"]:focus,
QPushButton[tstyle="Counter.TButton"]:disabled {
  background-color: %2; color: %1; border: 0px solid %2; outline: none;
}
)";

QString counter_sheet_for(std::string_view bg, std::string_view fg) {
  return QString::fromLatin1(kCounterSheet)
      .arg(colour_or(bg, kFallbackBg), colour_or(fg, kFallbackFg));
}

QString theme_sheet_for(std::string_view bg, std::string_view fg) {
  // Both colours are checked before blending, so the disabled shades start from the same colours
  // as the other rules, fallbacks included.
  const QString back = colour_or(bg, kFallbackBg);
  const QString fore = colour_or(fg, kFallbackFg);
  // A disabled face half way between fg and bg, its text nearer bg: plainly out of use.
  const std::string face = blend_hex(fore.toStdString(), back.toStdString(), 0.55);
  const std::string text = blend_hex(fore.toStdString(), back.toStdString(), 0.8);
  return QString::fromLatin1(kThemeSheet)
      .arg(back, fore, QString::fromStdString(face), QString::fromStdString(text));
}

}  // namespace

QFont palatino(int point_size, bool bold) {
  QFont font(QString::fromLatin1(kPalatino));
  font.setStyleHint(QFont::Serif);
  // The size counts as pixels despite the parameter's name, so it does not follow the screen's
  // DPI, and it must be above zero.
  font.setPixelSize(point_size);
  font.setBold(bold);
  return font;
}

QFont default_font(int point_size, bool bold) {
  // Starts from a copy of the application's font, so the family follows whatever is set there and
  // only size and weight change.
  QFont font = QApplication::font();
  font.setPixelSize(point_size);
  font.setBold(bold);
  return font;
}

void set_named_style(QWidget* widget, const char* style) {
  // Qt does not evaluate style sheet selectors again when a property changes. Taking the style off
  // and putting it on again makes the [tstyle="..."] rules match the new value; without it the
  // widget would keep its old look.
  widget->setProperty(kStyleProperty, QString::fromLatin1(style));
  widget->style()->unpolish(widget);
  widget->style()->polish(widget);
  widget->update();
}

StyleManager::StyleManager() {
  // Style sheet rules then change only the palette roles they name, so palettes set by the theme
  // walk survive every re-polish.
  QCoreApplication::setAttribute(Qt::AA_UseStyleSheetPropagationInWidgetStyles, true);
  // create() gives null when the style is not available, and the current style then stays.
  // QApplication takes ownership of the one it is given.
  if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) {
    QApplication::setStyle(fusion);
  }
  // Used where Palatino itself is not installed: palatino() asks for that name, and Qt looks
  // through this list for a family it has.
  QFont::insertSubstitutions(QString::fromLatin1(kPalatino),
                             {QStringLiteral("P052"), QStringLiteral("TeX Gyre Pagella"),
                              QStringLiteral("Palatino Linotype"), QStringLiteral("URW Palladio L"),
                              QStringLiteral("serif")});
  const QFont base = default_font(kDefaultFontSize);
  QApplication::setFont(base);
  // A font set for a widget class wins over the general one, so the menus are given the base font
  // by name as well.
  QApplication::setFont(base, "QMenu");
  QApplication::setFont(base, "QMenuBar");
  // The theme list must have at least one entry. Both sheets are filled before install(), so the
  // first sheet installed has colours for every rule.
  const ThemeRecord& start = color_themes()[0];
  theme_sheet_ = theme_sheet_for(start.bg, start.fg);
  counter_sheet_ = counter_sheet_for(start.bg, start.fg);
  install();
}

void StyleManager::setup_counter_button_style(std::span<const ThemeRecord> themes, int index) {
  // The sign is tested before the cast, since -1 as a size_t would become a huge number. With 5
  // themes, 0 to 4 are known, while -1 and 5 give empty colours, which colour_or turns into the
  // fallback pair.
  const bool known = index >= 0 && static_cast<std::size_t>(index) < themes.size();
  counter_sheet_ = known ? counter_sheet_for(themes[static_cast<std::size_t>(index)].bg,
                                             themes[static_cast<std::size_t>(index)].fg)
                         : counter_sheet_for({}, {});
  install();
}

void StyleManager::apply_theme_styles(const ThemeRecord& theme) {
  // Leaves counter_sheet_ alone: the counter buttons keep their colours until
  // setup_counter_button_style is called.
  theme_sheet_ = theme_sheet_for(theme.bg, theme.fg);
  install();
}

void StyleManager::install() const {
  // Does nothing when there is no application or it is not a widget one. The call replaces the
  // application's whole sheet and makes Qt restyle the existing widgets, so it is costly with many
  // windows open.
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
    app->setStyleSheet(style_sheet());
  }
}

}  // namespace movra
