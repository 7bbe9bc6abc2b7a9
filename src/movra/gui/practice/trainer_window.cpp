/*
 * Shows the tempo trainer's settings in a form and sends each edit to the trainer as a complete
 * set. No observer reports changes made elsewhere; instead a timer runs show_status(), which
 * compares the widgets with the trainer's settings, refreshes them if they differ and then writes
 * the status line. The showing_ flag keeps such a refresh from being sent back as an edit. The
 * window slot gets build() and forget_widgets() as callbacks, and the widget pointers are null
 * while no form exists.
 */
#include "movra/gui/practice/trainer_window.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include "movra/gui/look/language_refresher.hpp"
#include "movra/gui/look/theme_manager.hpp"
#include "movra/hub/metronome.hpp"
#include "movra/model/language.hpp"

namespace movra {

namespace {

constexpr const char* kComponent = "TrainerWindow";
// The timer's period in milliseconds: the status line and outside changes are looked at five times
// a second.
constexpr int kStatusMs = 200;

QString qs(const std::string& s) {
  return QString::fromStdString(s);
}

// The parent owns the box. Its value is rounded to the given number of decimals, so that is also
// the precision of what shown_settings() reads.
QDoubleSpinBox* real_box(double lo, double hi, double step, int decimals, QWidget* parent) {
  auto* box = new QDoubleSpinBox(parent);
  box->setRange(lo, hi);
  box->setSingleStep(step);
  box->setDecimals(decimals);
  return box;
}

}  // namespace

TrainerWindow::TrainerWindow(Metronome& metronome, QWidget* parent, ThemeManager& themes,
                             LanguageRefresher& language)
    : metronome_(metronome),
      parent_(parent),
      themes_(themes),
      language_(language),
      slot_(
          kComponent, [this] { build(); }, [this] { forget_widgets(); }) {}

TrainerWindow::~TrainerWindow() {
  // Closes while the members are still alive, because the window's handlers and the slot's
  // callbacks use this object.
  close();
}

// The widgets belong to the window and go with it, so these plain pointers have to be nulled or
// they would dangle. A new widget member needs its line here too.
void TrainerWindow::forget_widgets() {
  enabled = nullptr;
  start = target = step = ramp_minutes = nullptr;
  by_step = by_ramp = nullptr;
  every = nullptr;
  at_target = nullptr;
  status = nullptr;
}

void TrainerWindow::build() {
  auto* window = new ToolWindow([this] { close(); }, parent_);
  // The slot learns of the window before anything is put into it, as take_settings() and close()
  // work through the slot.
  slot_.hold(window);
  window->setObjectName("trainer_window");
  language_.add(window, [window] { window->setWindowTitle(qs(t("trainer_title"))); });
  auto* content = new QVBoxLayout(window);
  content->setContentsMargins(12, 12, 12, 12);

  enabled = new QCheckBox(window);
  language_.add(enabled, "trainer_on");
  content->addWidget(enabled);

  auto* form = new QFormLayout;
  const auto row = [&](const char* key, QWidget* field) {
    auto* caption = new QLabel(window);
    language_.add(caption, key);
    form->addRow(caption, field);
  };
  start = real_box(BeatPattern::kMinCpm, BeatPattern::kMaxCpm, 1.0, 1, window);
  target = real_box(BeatPattern::kMinCpm, BeatPattern::kMaxCpm, 1.0, 1, window);
  row("trainer_start", start);
  row("trainer_target", target);
  // Both radio buttons have the window as parent, which makes them exclusive: checking one
  // unchecks the other.
  by_step = new QRadioButton(window);
  language_.add(by_step, "trainer_by_step");
  form->addRow(by_step);
  step = real_box(TempoTrainer::kMinStep, TempoTrainer::kMaxStep, 0.5, 1, window);
  every = new QSpinBox(window);
  every->setRange(TempoTrainer::kMinEvery, TempoTrainer::kMaxEvery);
  row("trainer_step", step);
  row("trainer_every", every);
  by_ramp = new QRadioButton(window);
  language_.add(by_ramp, "trainer_by_ramp");
  form->addRow(by_ramp);
  ramp_minutes =
      real_box(TempoTrainer::kMinRampMinutes, TempoTrainer::kMaxRampMinutes, 0.5, 1, window);
  row("trainer_ramp_minutes", ramp_minutes);
  at_target = new QComboBox(window);
  // The order matters: index 0 is hold and index 1 is loop, both here and in the two settings
  // methods. The texts come from the callback below.
  at_target->addItems({QString(), QString()});
  language_.add(at_target, [box = at_target] {
    box->setItemText(0, qs(t("trainer_hold")));
    box->setItemText(1, qs(t("trainer_loop")));
  });
  row("trainer_at_target", at_target);
  content->addLayout(form);

  status = new QLabel(window);
  status->setObjectName("trainer_status");
  content->addWidget(status);
  auto* close_row = new QHBoxLayout;
  close_row->addStretch(1);
  auto* close_button = new QPushButton(window);
  language_.add(close_button, "close");
  QObject::connect(close_button, &QPushButton::clicked, window, [this] { close(); });
  close_row->addWidget(close_button);
  content->addLayout(close_row);

  // The widgets are filled before any signal is connected, so neither setting the ranges nor this
  // first fill counts as an edit.
  show_settings(metronome_.trainer().settings());
  const auto changed = [this] { take_settings(); };
  QObject::connect(enabled, &QCheckBox::toggled, window, changed);
  for (QDoubleSpinBox* box : {start, target, step, ramp_minutes}) {
    QObject::connect(box, &QDoubleSpinBox::valueChanged, window, changed);
  }
  QObject::connect(every, &QSpinBox::valueChanged, window, changed);
  // One of the two buttons is enough, since choosing either one toggles by_step. When by_ramp is
  // chosen it is already checked by the time by_step reports its change, so shown_settings() reads
  // the new mode.
  QObject::connect(by_step, &QRadioButton::toggled, window, changed);
  QObject::connect(at_target, &QComboBox::currentIndexChanged, window, changed);

  // A child of the window, so the ticks end when the window is deleted.
  auto* timer = new QTimer(window);
  QObject::connect(timer, &QTimer::timeout, window, [this] { show_status(); });
  timer->start(kStatusMs);
  show_status();

  slot_.show(themes_);
}

void TrainerWindow::show_settings(const TempoTrainer& s) {
  showing_ = true;
  enabled->setChecked(s.enabled);
  start->setValue(s.start_cpm);
  target->setValue(s.target_cpm);
  // Qt ignores unchecking the checked button of an exclusive pair, so for ramp mode this line may
  // do nothing; checking by_ramp on the next line then clears by_step.
  by_step->setChecked(s.mode == TempoTrainer::Mode::step);
  by_ramp->setChecked(s.mode == TempoTrainer::Mode::ramp);
  step->setValue(s.step_cpm);
  every->setValue(s.every_cycles);
  ramp_minutes->setValue(s.ramp_minutes);
  at_target->setCurrentIndex(s.loop ? 1 : 0);
  showing_ = false;
}

TempoTrainer TrainerWindow::shown_settings() const {
  // Starts from a default TempoTrainer, not from the trainer's settings. A field without a widget
  // would therefore fall back to its default at each edit, so a new field needs a line here and in
  // show_settings().
  TempoTrainer s;
  s.enabled = enabled->isChecked();
  s.start_cpm = start->value();
  s.target_cpm = target->value();
  // Only by_ramp is asked; with neither button checked the mode is step.
  s.mode = by_ramp->isChecked() ? TempoTrainer::Mode::ramp : TempoTrainer::Mode::step;
  s.step_cpm = step->value();
  s.every_cycles = every->value();
  s.ramp_minutes = ramp_minutes->value();
  s.loop = at_target->currentIndex() == 1;
  return s;
}

void TrainerWindow::take_settings() {
  if (showing_ || !window()) return;
  metronome_.trainer().set_settings(shown_settings());
}

void TrainerWindow::show_status() {
  // A null status means the widgets are forgotten, and shown_settings() below would dereference
  // null pointers.
  if (!status) return;
  const TempoTrainerPlayer& trainer = metronome_.trainer();
  // Settings that came from elsewhere (a preset) are shown.
  if (shown_settings() != trainer.settings()) show_settings(trainer.settings());
  const std::optional<long> cycle = trainer.cycle();
  if (!trainer.settings().enabled) {
    status->clear();
  } else if (!cycle) {
    // Enabled, but with no cycle to report.
    status->setText(qs(t("trainer_idle")));
  } else {
    // The cycle counts from 0 for the tempo and from 1 for the reader: cycle 0 is shown as 1, and
    // a tempo of 92.34 as "92.3".
    const QString cpm = QString::number(trainer_tempo_at(trainer.settings(), *cycle), 'f', 1);
    status->setText(qs(t("trainer_status", {{"cycle", *cycle + 1}, {"cpm", cpm.toStdString()}})));
  }
}

}  // namespace movra
