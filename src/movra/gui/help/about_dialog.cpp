/*
 * Builds the modal about window and runs it until the user closes it. The builder first lays out
 * labels that are mostly empty, then one shared closure fills in the translated texts, either
 * through the language refresher or by a direct call. Only after that are the height measured and
 * the window placed on its screen. The parent passed in owns the dialog, and the dialog in turn
 * owns every widget created here.
 */
#include "movra/gui/help/about_dialog.hpp"

#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "movra/gui/look/language_refresher.hpp"
#include "movra/gui/widgets/tool_window.hpp"
#include "movra/model/language.hpp"
#include "movra/model/themes.hpp"
#include "movra/utils/logger.hpp"
#include "util.hpp"

namespace movra {

namespace {

constexpr int kWidth = 500;
constexpr int kHeight = 480;
// Equals kWidth less the column's side margins: 500 - 40 - 40 = 420, so change these together.
constexpr int kWrap = 420;

// An empty text is fine for labels that are filled later. Only wrapped labels get the width limit;
// the others stay on one line.
QLabel* text_label(const std::string& text, const QString& fg, int points, QWidget* parent,
                   bool bold = false, bool italic = false, bool wrapped = false) {
  auto* label = new QLabel(QString::fromStdString(text), parent);
  label->setStyleSheet("QLabel { color: " + fg + "; background: transparent; }");
  QFont font("Palatino", points);
  font.setBold(bold);
  font.setItalic(italic);
  label->setFont(font);
  if (wrapped) {
    label->setWordWrap(true);
    label->setMaximumWidth(kWrap);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  }
  return label;
}

QFrame* rule(const QString& fg, QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFixedHeight(1);
  line->setStyleSheet("background: " + fg + ";");
  return line;
}

}  // namespace

QDialog* build_about_dialog(QWidget* parent, const ThemeRecord& theme,
                            LanguageRefresher* language) {
  const QString bg = theme_colour(theme.bg, "#23000e");
  const QString fg = theme_colour(theme.fg, "#d8b586");
  auto* dialog = new QDialog(parent);
  // exec() honours this attribute by deleting the dialog before it returns, so a caller must not
  // touch the pointer afterwards.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setModal(true);
  dialog->setAutoFillBackground(true);
  set_colours(dialog, {{QPalette::Window, bg}, {QPalette::WindowText, fg}});

  auto* column = new QVBoxLayout(dialog);
  column->setContentsMargins(40, 30, 40, 30);
  column->addWidget(text_label("MOVRA", fg, 32, dialog, true));
  QLabel* version = text_label({}, fg, 12, dialog);
  column->addWidget(version);
  column->addWidget(rule(fg, dialog));
  QLabel* intro = text_label({}, fg, 11, dialog, false, false, true);
  column->addWidget(intro);
  QLabel* features_title = text_label({}, fg, 13, dialog, true);
  column->addWidget(features_title);
  QLabel* features = text_label({}, fg, 11, dialog, false, false, true);
  column->addWidget(features);
  column->addWidget(rule(fg, dialog));
  QLabel* summary = text_label({}, fg, 11, dialog, false, true, true);
  column->addWidget(summary);
  // Takes up spare height, which keeps the close button at the bottom edge.
  column->addStretch(1);
  auto* close = new QPushButton(dialog);
  close->setObjectName("about_close");
  close->setFlat(true);
  close->setFont(QFont("Palatino", 11));
  close->setCursor(Qt::PointingHandCursor);
  close->setStyleSheet("QPushButton { background: " + fg + "; color: " + bg +
                       "; border: none; padding: 10px 30px; }");
  // Captures the widget pointers by value because the closure can outlive this function; capturing
  // the locals by reference would leave them dangling.
  const auto show_texts = [=] {
    const auto text = [](const char* key) { return QString::fromStdString(t(key)); };
    dialog->setWindowTitle(text("about_title"));
    version->setText(QString::fromStdString(t("about_version") + " " + app_version()));
    intro->setText(text("about_intro"));
    features_title->setText(text("about_features_title"));
    features->setText(text("about_features"));
    summary->setText(text("about_summary"));
    close->setText(text("close_button"));
  };
  if (language != nullptr) {
    language->add(dialog, show_texts);
  } else {
    // Without a refresher the texts are set once, in the language current at this moment.
    show_texts();
  }
  QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
  column->addWidget(close, 0, Qt::AlignHCenter);
  // 500 x 480, taller when the fonts at hand need it: every line of the features shows.
  dialog->setFixedSize(kWidth, std::max(kHeight, column->totalHeightForWidth(kWidth)));

  // A dialog without a screen keeps its default position.
  if (const QScreen* screen = dialog->screen()) {
    dialog->move(screen->availableGeometry().center() - QPoint(kWidth / 2, kHeight / 2));
  }
  return dialog;
}

void show_about_dialog(QWidget* parent, const ThemeRecord& theme, LanguageRefresher* language) {
  // Standard exceptions from building or running the dialog are logged and go no further, so the
  // caller gets no sign of failure.
  try {
    QDialog* dialog = build_about_dialog(parent, theme, language);
    dialog->raise();
    dialog->activateWindow();
    dialog->exec();
  } catch (const std::exception& e) {
    log_error("GUI", "Om-dialog feil", &e);
  }
}

}  // namespace movra
