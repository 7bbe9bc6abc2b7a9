#pragma once
// A tool window whose owner decides what closing means: the window's close control and the
// Escape key both call on_close (the owner remembers what it needs and destroys the window);
// the close control hides the window at once.
// GUI thread only.

#include <QWidget>
#include <functional>

namespace movra {

class ToolWindow : public QWidget {
 public:
  // parent: the window this one stays above, or none for an independent top-level window.
  ToolWindow(std::function<void()> on_close, QWidget* parent = nullptr);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  std::function<void()> on_close_;
};

}  // namespace movra
