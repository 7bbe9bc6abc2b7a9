#pragma once
// A tool window whose owner decides what closing means: the window's close control and the
// Escape key both call on_close (the owner remembers what it needs and destroys the window);
// the close control hides the window at once.
// GUI thread only.

#include <QPalette>
#include <QString>
#include <QWidget>
#include <functional>
#include <initializer_list>
#include <string_view>
#include <utility>

namespace movra {

struct ThemeRecord;

// Sets palette roles of a widget to colours ("#rrggbb").
void set_colours(QWidget* widget,
                 std::initializer_list<std::pair<QPalette::ColorRole, QString>> colours);

// A theme's colour, or fallback when the theme has none.
QString theme_colour(std::string_view colour, const char* fallback);

// Moves a shown top-level window so that all of it lies on the available area of its screen
// (a window larger than the area keeps its top-left corner on it).
void keep_on_screen(QWidget* window);

class ToolWindow : public QWidget {
 public:
  // parent: the window this one stays above, or none for an independent top-level window.
  ToolWindow(std::function<void()> on_close, QWidget* parent = nullptr);

  // The window takes bg and fg, and the widgets in it the theme's main-window colours
  // (ThemeManager::recolour_tree).
  void recolour(const ThemeRecord& theme, const QString& bg, const QString& fg);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  std::function<void()> on_close_;
};

}  // namespace movra
