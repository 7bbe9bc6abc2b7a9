/*
 * Shows the help text in a read-only tool window that is built on opening and deleted on closing,
 * so nothing of it survives between two openings. toggle() picks open() or close(); open() hands
 * over to build(), which fills in the texts, registers the language and theme callbacks and starts
 * a timer that keeps raising the window. The window and text pointers are the shared state: both
 * are QPointers, which turn null if the widgets are destroyed elsewhere.
 */
#include "movra/gui/help/manual_window.hpp"

#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "movra/gui/look/language_refresher.hpp"
#include "movra/gui/look/theme_manager.hpp"
#include "movra/gui/widgets/tool_window.hpp"
#include "movra/model/language.hpp"
#include "movra/utils/logger.hpp"

namespace movra {

namespace {
constexpr int kInFrontMs = 2000;
constexpr int kMargin = 10;
constexpr int kMinWidth = 520;
constexpr int kMaxWidth = 1100;
constexpr int kMinHeight = 460;
constexpr int kMaxHeight = 900;
constexpr double kCharWidth = 7.2;
constexpr double kLineHeight = 18.0;
constexpr int kPadding = 40;
}  // namespace

ManualWindow::ManualWindow(QWidget* main_window, ThemeManager& themes, LanguageRefresher* language)
    : main_window_(main_window), themes_(themes), language_(language) {
  in_front_.setInterval(kInFrontMs);
  // A tick that finds the window gone stops the timer, which covers a window destroyed without
  // close(), for instance together with its parent.
  QObject::connect(&in_front_, &QTimer::timeout, [this] {
    if (window_) {
      keep_in_front();
    } else {
      in_front_.stop();
    }
  });
}

ManualWindow::~ManualWindow() {
  close();
}

QWidget* ManualWindow::window() const {
  return window_;
}

QPlainTextEdit* ManualWindow::text_area() const {
  return text_;
}

void ManualWindow::toggle() {
  if (window_) {
    close();
  } else {
    open();
  }
}

void ManualWindow::open() {
  if (window_) {
    keep_in_front();
    return;
  }
  try {
    build();
  } catch (const std::exception& e) {
    log_error("ManualWindow", "Feil ved opning av manual", &e);
    // build() may have thrown halfway; close() removes whatever part of the window exists and
    // clears both pointers.
    close();
  }
}

// A longest line of 100 characters and 30 lines give 100 * 7.2 + 40 = 760 by 30 * 18 + 40 = 580.
// An empty text still counts as one line and ends at the minimum, 520 by 460.
QSize ManualWindow::size_for(const QString& text) {
  const QStringList lines = text.split('\n');
  qsizetype longest = 0;
  for (const QString& line : lines) longest = std::max(longest, line.size());
  const int width = std::clamp(
      static_cast<int>(static_cast<double>(longest) * kCharWidth) + kPadding, kMinWidth, kMaxWidth);
  const int height =
      std::clamp(static_cast<int>(static_cast<double>(lines.size()) * kLineHeight) + kPadding,
                 kMinHeight, kMaxHeight);
  return {width, height};
}

void ManualWindow::build() {
  window_ = new ToolWindow([this] { close(); }, main_window_);
  // close() deletes the window itself, so Qt must not delete it too.
  window_->setAttribute(Qt::WA_DeleteOnClose, false);
  auto* layout = new QVBoxLayout(window_);
  layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
  text_ = new QPlainTextEdit(window_);
  text_->setFrameShape(QFrame::NoFrame);
  text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  text_->setReadOnly(true);
  layout->addWidget(text_);
  show_texts();
  if (language_ != nullptr) language_->add(window_, [this] { show_texts(); });
  window_->setMinimumSize(kMinWidth, kMinHeight);
  themes_.add_hook(ThemeStep::Manual, window_, [this](const ThemeRecord&) { apply_theme(); });
  apply_theme();
  // Set before show(), since changing a window flag hides a window already shown.
  window_->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  window_->show();
  keep_in_front();
  in_front_.start();
}

void ManualWindow::show_texts() {
  if (!window_ || !text_) return;
  window_->setWindowTitle(QString::fromStdString(t("manual_title")));
  const QString content = QString::fromStdString(t("manual_content"));
  text_->setPlainText(content);
  window_->resize(size_for(content));
}

void ManualWindow::keep_in_front() {
  if (!window_) return;
  if (!window_->isVisible()) window_->show();
  window_->raise();
}

void ManualWindow::apply_theme() {
  if (!window_ || !text_) return;
  const ThemeRecord& theme = themes_.get_current_theme();
  const QString bg = theme_colour(theme.bg, "#222");
  const QString fg = theme_colour(theme.fg, "#d8b586");
  window_->setAutoFillBackground(true);
  set_colours(window_, {{QPalette::Window, bg}, {QPalette::WindowText, fg}});
  set_colours(text_, {{QPalette::Base, bg}, {QPalette::Text, fg}});
}

void ManualWindow::close() {
  in_front_.stop();
  // The text area goes with the window as its child. Deleting null does nothing, so a second
  // close() changes nothing.
  delete window_.data();
  window_ = nullptr;
  text_ = nullptr;
}

}  // namespace movra
