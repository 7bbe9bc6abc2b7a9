/*
 * Turns presses of Space into taps on a counter it does not own, and redraws its displays from
 * that counter after each change. Taps, resets and changes of the beats per bar go to the counter
 * first; show_count() and show_bars() then read the outcome back into the labels. Two single-shot
 * timers end the flashes of the beat display and the newest bar. The MIDI export and the report
 * both ask for a path through ask_save_path and write through save(). The buttons take no keyboard
 * focus, so that Space keeps reaching the window.
 */
#include "movra/gui/bar_counter/taktteller_window.hpp"

#include <QCloseEvent>
#include <QDateTime>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <stdexcept>

#include "movra/gui/look/style_manager.hpp"
#include "movra/model/bar_counter/smf_writer.hpp"
#include "movra/model/bar_counter/tap_report.hpp"
#include "movra/model/language.hpp"
#include "movra/utils/logger.hpp"

namespace movra {

namespace {

constexpr const char* kComponent = "TaktTeller";
constexpr const char* kResultFrame = "#6B5A2F";
constexpr const char* kResultText = "#1a1a1a";
constexpr const char* kFlashText = "#000000";
constexpr const char* kNoData = "No data to export";

QString qs(const std::string& s) {
  return QString::fromStdString(s);
}

QString qs(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

QFont courier(int point_size, bool bold) {
  QFont font(QStringLiteral("Courier New"), point_size, bold ? QFont::Bold : QFont::Normal);
  // Where Courier New is not installed, the hint makes Qt look for another typewriter face.
  font.setStyleHint(QFont::TypeWriter);
  return font;
}

// Only the palette changes here: the background colour shows where a widget fills its own
// background, as the window and the beat display are set to do.
void set_colours(QWidget* w, const QString& background, const QString& text) {
  QPalette palette = w->palette();
  palette.setColor(QPalette::Window, QColor(background));
  palette.setColor(QPalette::WindowText, QColor(text));
  w->setPalette(palette);
}

// The save dialog: owned by `owner`, with its default suffix, so that a name typed without one
// is completed before the dialog asks about overwriting an existing file.
std::optional<QString> ask_with_dialog(QWidget* owner, const QString& title, const QString& suffix,
                                       const QStringList& filters) {
  QFileDialog dialog(owner, title);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix(suffix);
  dialog.setNameFilters(filters);
  // Cancelling and accepting without a file both give nullopt, which the callers treat as a quiet
  // end.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().constFirst();
}

}  // namespace

// The order of the last three calls matters: update_theme() and start_telling() write to labels
// that build() creates.
TaktTellerWindow::TaktTellerWindow(TaktTeller& teller, const ThemeRecord& theme, QWidget* parent)
    : QWidget(parent, Qt::Window), teller_(teller), texts_(TaktTellerTexts::current()) {
  setWindowTitle(qs(t("tap_tempo_title")));
  setMinimumSize(800, 550);
  setFocusPolicy(Qt::StrongFocus);
  ask_save_path = [this](const QString& title, const QString& suffix, const QStringList& filters) {
    return ask_with_dialog(this, title, suffix, filters);
  };
  // Calling start() on a running timer begins its interval again, so a tap 100 ms after the last
  // one gets a full flash of its own instead of being cut off by the earlier timeout.
  beat_flash_.setSingleShot(true);
  beat_flash_.setInterval(kBeatFlashMs);
  connect(&beat_flash_, &QTimer::timeout, this, [this] { paint_beat_display(false); });
  bar_flash_.setSingleShot(true);
  bar_flash_.setInterval(kBarFlashMs);
  connect(&bar_flash_, &QTimer::timeout, this, [this] { paint_newest_bar(false); });
  build();
  update_theme(theme);
  start_telling();
}

void TaktTellerWindow::build() {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(12);
  auto label = [this](const QString& text, const QFont& font) {
    auto* l = new QLabel(text, this);
    l->setFont(font);
    return l;
  };

  instruction = label(qs(t("tap_tempo_instruction")), palatino(14, true));
  column->addWidget(instruction, 0, Qt::AlignHCenter);

  auto* taktart_row = new QHBoxLayout;
  beats_per_bar_label = label(qs(t("beats_per_bar")), palatino(11));
  minus_button = new QPushButton(QStringLiteral("\u2212"), this);
  taktart_label = label(QString::number(teller_.taktart), palatino(18, true));
  taktart_label->setMinimumWidth(40);
  taktart_label->setAlignment(Qt::AlignCenter);
  plus_button = new QPushButton(QStringLiteral("+"), this);
  for (QPushButton* b : {minus_button, plus_button}) {
    set_named_style(b, kCounterButton);
    b->setFocusPolicy(Qt::NoFocus);
    b->setFixedWidth(36);
  }
  connect(minus_button, &QPushButton::clicked, this, [this] { change_taktart(-1); });
  connect(plus_button, &QPushButton::clicked, this, [this] { change_taktart(+1); });
  taktart_row->addStretch(1);
  for (QWidget* w : std::initializer_list<QWidget*>{beats_per_bar_label, minus_button,
                                                    taktart_label, plus_button}) {
    taktart_row->addWidget(w);
  }
  taktart_row->addStretch(1);
  column->addLayout(taktart_row);

  auto* status_row = new QHBoxLayout;
  // Builds a caption above a large display and hands both labels back through the reference
  // parameters. The equal stretch gives the two columns the same claim on the row's width.
  auto status_column = [&](const std::string& key, QLabel*& caption, QLabel*& display) {
    auto* stack = new QVBoxLayout;
    caption = label(qs(t(key)), font());
    display = label(QString(), palatino(48, true));
    display->setAlignment(Qt::AlignCenter);
    stack->addWidget(caption, 0, Qt::AlignHCenter);
    stack->addWidget(display, 0, Qt::AlignHCenter);
    status_row->addLayout(stack, 1);
  };
  status_column("beat_count", beat_caption, beat_display);
  // The display must fill its own background, or the flash colour behind the number would not
  // show.
  beat_display->setAutoFillBackground(true);
  status_row->addWidget(label(QStringLiteral("\u2502"), palatino(40)));
  status_column("bars_per_minute", rate_caption, rate_display);
  column->addLayout(status_row);

  auto* result_frame = new QWidget;
  // The name keeps the background rule of the style sheet to the frame itself; the labels inside
  // stay transparent and let it show through.
  result_frame->setObjectName("result_frame");
  result_frame->setAttribute(Qt::WA_StyledBackground, true);
  result_frame->setStyleSheet(QStringLiteral("QWidget#result_frame { background: %1; }"
                                             "QLabel { color: %2; background: transparent; }")
                                  .arg(kResultBackground, kResultText));
  auto* results = new QVBoxLayout(result_frame);
  result_label = new QLabel(result_frame);
  result_label->setFont(courier(11, true));
  result_label->setAlignment(Qt::AlignHCenter);
  bar_list_label = new QLabel(result_frame);
  bar_list_label->setFont(courier(10, false));
  // The newest bar has a label of its own, so that it can flash without recolouring the earlier
  // bars.
  newest_bar_label = new QLabel(result_frame);
  newest_bar_label->setFont(courier(10, false));
  for (QLabel* l : {result_label, bar_list_label, newest_bar_label}) results->addWidget(l);
  results->addStretch(1);
  result_area = new QScrollArea(this);
  result_area->setObjectName("result_area");
  result_area->setWidget(result_frame);
  result_area->setWidgetResizable(true);
  result_area->setFixedHeight(200);
  result_area->setFocusPolicy(Qt::NoFocus);
  result_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  result_area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  result_area->setStyleSheet(
      QStringLiteral("QScrollArea#result_area { background: %1; border: 3px solid %2; }")
          .arg(kResultBackground, kResultFrame));
  column->addWidget(result_area);

  auto* buttons = new QHBoxLayout;
  export_button = make_button("send_to_metronome");
  report_button = make_button("print_report");
  reset_button = make_button("reset_button");
  midi_button = make_button("export_to_midi");
  for (QPushButton* b : {export_button, report_button, reset_button, midi_button}) {
    buttons->addWidget(b);
  }
  connect(report_button, &QPushButton::clicked, this, [this] { print_report(); });
  connect(reset_button, &QPushButton::clicked, this, [this] { start_telling(); });
  connect(midi_button, &QPushButton::clicked, this, [this] { export_taktdata(); });
  column->addLayout(buttons);
  notice_label = new QLabel(this);
  notice_label->setObjectName("notice_label");
  notice_label->setWordWrap(true);
  notice_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  notice_label->setFocusPolicy(Qt::NoFocus);
  column->addWidget(notice_label);
  column->addStretch(1);

  // A click on the instruction or a display gives the window the keyboard back.
  for (QLabel* l : {instruction, beat_display, rate_display}) l->installEventFilter(this);
}

// The text is looked up once here. show_texts() repeats the lookup with its own list of keys, so a
// new button needs an entry there as well to follow a language switch.
QPushButton* TaktTellerWindow::make_button(const std::string& key) {
  auto* button = new QPushButton(qs(t(key)), this);
  set_named_style(button, kCounterButton);
  button->setFlat(true);
  button->setFocusPolicy(Qt::NoFocus);  // Space must tap, never press a button
  return button;
}

void TaktTellerWindow::show_texts() {
  setWindowTitle(qs(t("tap_tempo_title")));
  instruction->setText(qs(t("tap_tempo_instruction")));
  beats_per_bar_label->setText(qs(t("beats_per_bar")));
  beat_caption->setText(qs(t("beat_count")));
  rate_caption->setText(qs(t("bars_per_minute")));
  for (const auto& [button, key] :
       {std::pair{export_button, "send_to_metronome"}, std::pair{report_button, "print_report"},
        std::pair{reset_button, "reset_button"}, std::pair{midi_button, "export_to_midi"}}) {
    button->setText(qs(t(key)));
  }
  // The result texts are held as a snapshot, which must be renewed before show_bars() formats the
  // lines with it. Redrawing also replays the newest bar's flash when there are bars to show.
  texts_ = TaktTellerTexts::current();
  show_bars();
}

void TaktTellerWindow::registrer_slag(double moment) {
  // The bar list is rebuilt only when the counter returns true, while the count and the flash
  // follow each tap.
  if (teller_.registrer_slag(moment)) show_bars();
  show_count();
  paint_beat_display(true);
  beat_flash_.start();
}

void TaktTellerWindow::start_telling() {
  teller_.start_telling();
  show_count();
  show_bars();
}

void TaktTellerWindow::change_taktart(int delta) {
  // When the counter turns the change down, the displays stay as they are. Otherwise the label
  // shows the counter's own value rather than one worked out from delta.
  if (!teller_.change_taktart(delta)) return;
  taktart_label->setText(QString::number(teller_.taktart));
  show_count();
  show_bars();
}

void TaktTellerWindow::show_count() {
  beat_display->setText(qs(teller_.beat_display_text()));
  rate_display->setText(qs(teller_.rate_text()));
}

void TaktTellerWindow::show_bars() {
  result_label->setText(qs(teller_.result_text(texts_)));
  const std::vector<std::string> lines = teller_.bar_lines(texts_);
  // Without bars a placeholder text stands in for the list, and the hidden label takes up no room
  // in the layout.
  if (lines.empty()) {
    bar_list_label->setText(qs(TaktTeller::empty_bar_list_text(texts_)));
    newest_bar_label->clear();
    newest_bar_label->hide();
    return;
  }
  // With three lines, the first two go to bar_list_label with a line break between them and the
  // third to newest_bar_label. With a single line the earlier list is empty text.
  QStringList earlier;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) earlier << qs(lines[i]);
  bar_list_label->setText(earlier.join('\n'));
  newest_bar_label->setText(qs(lines.back()));
  newest_bar_label->show();
  paint_newest_bar(true);
  bar_flash_.start();
  // Scroll to the newest bar once the labels have their new size.
  QTimer::singleShot(0, result_area, [area = result_area] {
    // The maximum is read when the timer fires, not when it is queued. With result_area as the
    // context, the call is dropped if the area is destroyed first.
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
  });
}

void TaktTellerWindow::paint_beat_display(bool flashing) {
  set_colours(beat_display, flashing ? kFlashBackground : bg_, flashing ? kFlashText : fg_);
}

// Only the text colour flashes. Afterwards it returns to the result area's own text colour, not to
// the theme's.
void TaktTellerWindow::paint_newest_bar(bool flashing) {
  newest_bar_label->setStyleSheet(
      QStringLiteral("color: %1;").arg(flashing ? kFlashBackground : kResultText));
}

void TaktTellerWindow::update_theme(const ThemeRecord& theme) {
  // A theme without a colour gets a fixed one. Both values are kept in fields because
  // paint_beat_display() needs them again when a flash ends.
  bg_ = qs(theme.bg.empty() ? "#23000e" : theme.bg);
  fg_ = qs(theme.fg.empty() ? "#d8b586" : theme.fg);
  setAutoFillBackground(true);
  set_colours(this, bg_, fg_);
  for (QLabel* l : {instruction, beats_per_bar_label, taktart_label, beat_caption, rate_caption,
                    rate_display, notice_label}) {
    set_colours(l, bg_, fg_);
  }
  // A theme change in the middle of a flash leaves the flash colours on; the timeout then paints
  // the new theme's colours.
  paint_beat_display(beat_flash_.isActive());
}

void TaktTellerWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() != Qt::Key_Space) {
    QWidget::keyPressEvent(event);
    return;
  }
  // A held key repeats: only the press itself is a tap.
  if (!event->isAutoRepeat()) registrer_slag(clock_.moment(event->timestamp(), TapClock::now()));
  // Repeats of a held Space are accepted too, although they do not count as taps, so that they are
  // not passed on as unhandled keys.
  event->accept();
}

bool TaktTellerWindow::eventFilter(QObject* watched, QEvent* event) {
  // The press is only observed: the base class filter does not stop the event, so the label still
  // receives it.
  if (event->type() == QEvent::MouseButtonPress) setFocus(Qt::MouseFocusReason);
  return QWidget::eventFilter(watched, event);
}

void TaktTellerWindow::closeEvent(QCloseEvent* event) {
  event->accept();
  // The owner may hide this window and schedule its deletion in this call, so it stays the last
  // step.
  if (on_close) on_close();
}

void TaktTellerWindow::show_notice(const std::string& text) {
  notice_label->setText(qs(text));
}

void TaktTellerWindow::export_taktdata() {
  if (!teller_.hent_taktsdata()) {
    log_warning(kComponent, kNoData);
    show_notice(t("tap_nothing_to_send"));
    return;
  }
  // Built before the question, so the file holds the bars as they were when the button was
  // pressed, however long the dialog stays open.
  const std::string bytes = tap_midi_file(teller_.alle_takter, teller_.taktart);
  const std::optional<QString> path =
      ask_save_path(QStringLiteral("Eksporter rytmedata til MIDI"), QStringLiteral("mid"),
                    {QStringLiteral("MIDI files (*.mid)"), QStringLiteral("All files (*)")});
  if (path && save(*path, bytes, "Feil ved lagring av MIDI-fil")) {
    show_notice(t("tap_saved_to", {{"path", path->toStdString()}}));
  }
}

void TaktTellerWindow::print_report() {
  if (teller_.alle_takter.empty()) {
    log_warning(kComponent, kNoData);
    show_notice(t("tap_nothing_to_send"));
    return;
  }
  const std::optional<QString> chosen =
      ask_save_path(QStringLiteral("Lagre Tap Tempo Rapport"), QStringLiteral("txt"),
                    {QStringLiteral("Text files (*.txt)"), QStringLiteral("All files (*)")});
  if (!chosen) return;
  // The name that report_file_name() returns, not the one typed, is used for writing, for the log
  // and for the notice.
  const std::string path = report_file_name(chosen->toStdString());
  // Placed after the question, so that a cancelled dialog leaves the counter alone.
  teller_.beregn_prosent();
  const std::string generated =
      QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
  if (save(qs(path), build_tap_report(teller_, generated), "Feil ved lagring av rapport")) {
    log_info(kComponent, "Rapport lagret: " + path);
    show_notice(t("tap_saved_to", {{"path", path}}));
  }
}

// commit() puts the finished temporary file in place of the target, so a failed write leaves an
// existing file as it was. The steps are chained: a failed open skips the write, and a write of
// fewer bytes than asked for skips the commit.
bool TaktTellerWindow::save(const QString& path, const std::string& bytes,
                            const char* failure_log) {
  QSaveFile file(path);
  const auto size = static_cast<qint64>(bytes.size());
  const bool written =
      file.open(QIODevice::WriteOnly) && file.write(bytes.data(), size) == size && file.commit();
  if (written) return true;
  const QString reason = file.errorString();
  // This exception is never thrown; it only carries the path and the reason to the logger.
  const std::runtime_error failure(path.toStdString() + ": " + reason.toStdString());
  log_error(kComponent, failure_log, &failure);
  auto* box = new QMessageBox(QMessageBox::Warning, qs(t("tap_tempo_title")),
                              qs(t("file_save_failed")) + "\n" + path + "\n" + reason,
                              QMessageBox::Ok, this);
  box->setAttribute(Qt::WA_DeleteOnClose);
  // open() returns without waiting for an answer, so the caller gets false at once, and the box
  // deletes itself when it is closed.
  box->open();
  return false;
}

}  // namespace movra
