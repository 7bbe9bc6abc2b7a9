#pragma once
// A tooltip of our own: after the pointer has rested on its widget for the delay, a small
// undecorated window with the text opens 25 px right of and 20 px below the widget's top-left
// corner, black on light yellow with a thin border; leaving the widget removes it or cancels
// the pending show. It watches the widget's events without taking them, so the widget's own
// reactions (the toolbar's hover tint) stay. It ends with its widget. GUI thread only.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class QLabel;
class QWidget;

namespace movra {

class ToolTip : public QObject {
 public:
  static constexpr int kDefaultDelayMs = 700;

  ToolTip(QWidget* widget, const QString& text, int delay_ms = kDefaultDelayMs);
  ~ToolTip() override;

  QString text() const { return text_; }
  // The tip's window while it shows, else null.
  QLabel* shown() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void show_tip();
  void hide_tip();

  QWidget* widget_;
  QString text_;
  QTimer wait_;
  QPointer<QLabel> tip_;
};

}  // namespace movra
