#pragma once
// The manual: a window with the help text (every shortcut and gesture) in the current language
// (a language switch rewrites an open one), kept in front of the main window while it is open. At
// most one exists; H and the Help menu toggle it. GUI thread only.

#include <QPointer>
#include <QTimer>

class QPlainTextEdit;
class QWidget;

namespace movra {

class LanguageRefresher;
class ThemeManager;
class ToolWindow;

class ManualWindow {
 public:
  // main_window owns the window; themes colours it; language, when given, rewrites an open
  // window's texts after a switch. All outlive this.
  ManualWindow(QWidget* main_window, ThemeManager& themes, LanguageRefresher* language = nullptr);
  ~ManualWindow();
  ManualWindow(const ManualWindow&) = delete;
  ManualWindow& operator=(const ManualWindow&) = delete;

  // Closes the window when it is open, else opens it.
  void toggle();
  // Opens the window, or raises it when it is open. A failure is logged; no window then.
  void open();
  void close();
  void apply_theme();

  QWidget* window() const;
  QPlainTextEdit* text_area() const;

  // The window's size for a text: from its longest line and its number of lines, within the
  // limits the manual keeps.
  static QSize size_for(const QString& text);

 private:
  void build();
  void show_texts();  // title and text in the current language
  void keep_in_front();

  QWidget* main_window_;
  ThemeManager& themes_;
  LanguageRefresher* language_;
  QPointer<ToolWindow> window_;
  QPointer<QPlainTextEdit> text_;
  QTimer in_front_;
};

}  // namespace movra
