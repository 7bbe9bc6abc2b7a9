/*
 * Builds a form of widgets over the metronome's practice settings and keeps the two in step. An
 * edit runs take_settings(), which reads the widgets together and hands the result to the practice
 * service; a change at the service runs show_settings() through an observer, which sets the
 * widgets. The showing_ flag stops the second path from starting the first. build() sets the
 * widget pointers and close() nulls them, so the handlers test window_ before they touch a widget.
 */
#include "movra/gui/practice/practice_window.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>

#include "movra/gui/look/language_refresher.hpp"
#include "movra/gui/look/style_manager.hpp"
#include "movra/gui/look/theme_manager.hpp"
#include "movra/hub/metronome.hpp"
#include "movra/model/language.hpp"
#include "movra/utils/logger.hpp"

namespace movra {

namespace {

constexpr const char* kComponent = "PracticeWindow";

// The window title: the menu entry without its key hint.
std::string title_text() {
  std::string title = t("menu_practice");
  const std::string hint = " (O)";
  // For example, "Practice (O)" has 12 characters and the hint 4, so erasing from 8 leaves
  // "Practice". A translation without the hint is kept whole.
  if (title.ends_with(hint)) title.erase(title.size() - hint.size());
  return title;
}

}  // namespace

PracticeWindow::PracticeWindow(Metronome& metronome, QWidget* parent, ThemeManager& themes,
                               LanguageRefresher& language)
    : metronome_(metronome), parent_(parent), themes_(themes), language_(language) {}

PracticeWindow::~PracticeWindow() {
  // The window's handlers capture this object, so the window must not outlive it: it is deleted
  // here and now, not with deleteLater(). When no window is open the pointer is null and delete
  // does nothing.
  delete window_.data();
}

void PracticeWindow::open() {
  if (window_) {
    window_->raise();
    window_->activateWindow();
    return;
  }
  try {
    build();
  } catch (const std::exception& e) {
    log_error(kComponent, "Practice window failed", &e);
    // build() stores the window before filling it, so close() also finds a half-built one and the
    // next open() starts afresh.
    close();
  }
}

void PracticeWindow::toggle() {
  if (window_) {
    close();
  } else {
    open();
  }
}

void PracticeWindow::close() {
  if (observer_ >= 0) {
    metronome_.practice().changed_observers.remove(observer_);
    observer_ = -1;
  }
  if (!window_) return;
  QWidget* window = window_;
  // Cleared before hide(), so a nested close() returns at the check above, and the settings
  // methods already treat the window as shut.
  window_ = nullptr;
  count_in_cycles = play_cycles = mute_cycles = mute_chance = nullptr;
  count_in_sound = nullptr;
  count_in_midi = nullptr;
  window->hide();
  // The close button is a child of this window and may be the sender of the signal being handled,
  // so deletion waits for the event loop.
  window->deleteLater();
}

void PracticeWindow::build() {
  auto* window = new ToolWindow([this] { close(); }, parent_);
  window_ = window;
  language_.add(window, [window] { window->setWindowTitle(QString::fromStdString(title_text())); });
  auto* content = new QVBoxLayout(window);
  content->setContentsMargins(12, 12, 12, 12);
  auto* grid = new QGridLayout;
  int row = 0;
  // Puts the label in column 0 of the current row and leaves row as it is; the widget placed after
  // it in column 1 moves row on.
  const auto caption = [&](const char* key) {
    auto* label = new QLabel(window);
    language_.add(label, key);
    grid->addWidget(label, row, 0);
  };
  const auto spin = [&](const char* key, int lo, int hi) {
    caption(key);
    auto* box = new QSpinBox(window);
    box->setRange(lo, hi);
    // Connected after setRange(), which can move the value itself: a range from 1 lifts the
    // initial 0 to 1. Had that reached take_settings(), it would have read widgets that are still
    // null.
    QObject::connect(box, &QSpinBox::valueChanged, window, [this] { take_settings(); });
    grid->addWidget(box, row++, 1);
    return box;
  };

  count_in_cycles = spin("practice_count_in", 0, PracticeSettings::kMaxCountInCycles);
  caption("practice_count_in_sound");
  count_in_sound = new QComboBox(window);
  // Entry 0 stands for no sample file. It is added empty, and the language callback below fills in
  // its text.
  count_in_sound->addItem(QString());
  language_.add(count_in_sound, [box = count_in_sound] {
    box->setItemText(0, QString::fromStdString(t("practice_low_click")));
  });
  // Entry i + 1 of the box belongs to sample_paths_[i], so the paths must keep this order while
  // the window is open.
  sample_paths_ = metronome_.audio_handler().get_all_wav_files();
  for (const std::string& path : sample_paths_) {
    count_in_sound->addItem(
        QString::fromStdString(std::filesystem::path(path).filename().string()));
  }
  QObject::connect(count_in_sound, &QComboBox::currentIndexChanged, window,
                   [this] { take_settings(); });
  grid->addWidget(count_in_sound, row++, 1);
  count_in_midi = new QCheckBox(window);
  language_.add(count_in_midi, "practice_count_in_midi");
  QObject::connect(count_in_midi, &QCheckBox::toggled, window, [this] { take_settings(); });
  grid->addWidget(count_in_midi, row++, 0, 1, 2);
  play_cycles = spin("practice_play_cycles", 1, PracticeSettings::kMaxRoundCycles);
  mute_cycles = spin("practice_mute_cycles", 0, PracticeSettings::kMaxRoundCycles);
  mute_chance = spin("practice_mute_chance", 0, PracticeSettings::kMaxChancePct);
  mute_chance->setSuffix(QStringLiteral(" %"));
  content->addLayout(grid);

  auto* close_row = new QHBoxLayout;
  close_row->addStretch(1);
  auto* close_button = new QPushButton(window);
  set_named_style(close_button, kCounterButton);
  language_.add(close_button, "close");
  QObject::connect(close_button, &QPushButton::clicked, window, [this] { close(); });
  close_row->addWidget(close_button);
  content->addLayout(close_row);

  show_settings();
  // Added once the widgets all exist: show_settings() tests only window_, which is set from the
  // start of build(), and then uses every widget.
  observer_ = metronome_.practice().changed_observers.add([this] { show_settings(); });
  themes_.add_hook(ThemeStep::AudioSettings, window,
                   [this](const ThemeRecord& theme) { apply_theme(theme); });
  apply_theme(themes_.get_current_theme());
  window->show();
  keep_on_screen(window);
  window->raise();
  window->activateWindow();
}

void PracticeWindow::show_settings() {
  if (!window_) return;
  // Each setter below can emit a change signal. Without the flag, the first one would make
  // take_settings() store one new value together with the old ones of the widgets not yet set.
  showing_ = true;
  const PracticeSettings& s = metronome_.practice().settings();
  count_in_cycles->setValue(s.rules.count_in_cycles);
  const auto it = std::ranges::find(sample_paths_, s.count_in_sample);
  // The third path, at offset 2, selects entry 3. An empty sample or a path that is not in the
  // list selects entry 0.
  count_in_sound->setCurrentIndex(s.count_in_sample.empty() || it == sample_paths_.end()
                                      ? 0
                                      : static_cast<int>(it - sample_paths_.begin()) + 1);
  count_in_midi->setChecked(s.rules.count_in_midi);
  play_cycles->setValue(s.rules.play_cycles);
  mute_cycles->setValue(s.rules.mute_cycles);
  mute_chance->setValue(s.rules.mute_chance_pct);
  showing_ = false;
}

void PracticeWindow::take_settings() {
  if (showing_ || !window_) return;
  // Starts from a copy of the current settings, so a field without a widget here keeps its value.
  PracticeSettings s = metronome_.practice().settings();
  s.rules.count_in_cycles = count_in_cycles->value();
  const int sound = count_in_sound->currentIndex();
  // The reverse of the mapping in show_settings(): entry 3 gives sample_paths_[2]. Entry 0 and the
  // -1 of a box without a selection give the empty string.
  s.count_in_sample = sound >= 1 && static_cast<std::size_t>(sound) <= sample_paths_.size()
                          ? sample_paths_[static_cast<std::size_t>(sound - 1)]
                          : std::string();
  s.rules.count_in_midi = count_in_midi->isChecked();
  s.rules.play_cycles = play_cycles->value();
  s.rules.mute_cycles = mute_cycles->value();
  s.rules.mute_chance_pct = mute_chance->value();
  metronome_.practice().set(s);
}

void PracticeWindow::apply_theme(const ThemeRecord& theme) {
  if (!window_) return;
  window_->recolour(theme, theme_colour(theme.bg, "#222"), theme_colour(theme.fg, "#d8b586"));
  window_->adjustSize();
}

}  // namespace movra
