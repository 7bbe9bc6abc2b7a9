#pragma once
// The square "+" of the add-beat row: a framed plus drawn in the theme colours that inverts
// under the pointer and adds a beat on a left click or Return.

#include <QColor>
#include <QWidget>
#include <functional>

namespace movra {

class SquareAddButton : public QWidget {
  Q_OBJECT

 public:
  // on_add runs on a left click or Return. size: the square's side in pixels.
  SquareAddButton(std::function<void()> on_add, int size = 22, QWidget* parent = nullptr);

  // Theme colours: background, outline and plus.
  void restyle(const QColor& bg, const QColor& fg);
  bool hovered() const { return hovered_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  std::function<void()> on_add_;
  int size_;
  QColor bg_{"#23000e"};
  QColor fg_{"#d8b586"};
  bool hovered_ = false;
};

}  // namespace movra
