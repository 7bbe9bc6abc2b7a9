/*
 * Builds the sound settings window and ties its widgets to the metronome's settings and audio
 * handler. A choice made by the user goes to a setter of the settings, and show_settings then
 * reads the stored values back into the widgets, so the window shows what is stored and not what
 * was clicked. It runs once while the window is built and again from an observer registered on the
 * settings. Signals sent by the code's own updates are avoided or blocked, as they would otherwise
 * come back as user choices. The window pointer doubles as the open flag: closing clears it
 * together with the widget pointers before the window is destroyed.
 */
#include "movra/gui/settings/audio_settings_window.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <map>

#include "movra/gui/look/language_refresher.hpp"
#include "movra/gui/look/style_manager.hpp"
#include "movra/gui/look/theme_manager.hpp"
#include "movra/gui/widgets/tool_window.hpp"
#include "movra/hub/metronome.hpp"
#include "movra/model/config_handler.hpp"
#include "movra/model/language.hpp"
#include "movra/utils/logger.hpp"

namespace movra {
namespace {

constexpr const char* kComponent = "AudioSettingsWindow";
constexpr const char* kPlay = "▶";

QString qs(const std::string& s) {
  return QString::fromStdString(s);
}

std::string base_name(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

// The window title: the File menu's entry without its key hint.
std::string title_text() {
  // Cuts the four characters of the hint from the end: "Sound (W)" becomes "Sound". A translation
  // without that exact ending is used whole.
  std::string title = t("menu_sound_settings");
  const std::string hint = " (W)";
  if (title.ends_with(hint)) title.erase(title.size() - hint.size());
  return title;
}

// Callers pass an empty text when the language refresher is to supply it, and a fixed symbol for
// the play buttons.
QPushButton* counter_button(const QString& text, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  set_named_style(button, kCounterButton);
  return button;
}

}  // namespace

// The result has the same length and order as paths, so an index into the names is also an index
// into the paths. The drop-downs depend on this.
std::vector<std::string> display_names(const std::vector<std::string>& paths) {
  std::vector<std::string> names;
  std::map<std::string, int> seen;
  for (const std::string& path : paths) {
    const std::string name = base_name(path);
    // A new name enters the map as 0 and is raised to 1, so it stays plain. For a/x.wav, b/x.wav
    // and c/x.wav the counts 1, 2 and 3 give "x.wav", "x.wav (2)" and "x.wav (3)".
    const int count = ++seen[name];
    names.push_back(count == 1 ? name : name + " (" + std::to_string(count) + ")");
  }
  return names;
}

AudioSettingsWindow::AudioSettingsWindow(Metronome& metronome, QWidget* parent,
                                         ThemeManager& themes, LanguageRefresher& language)
    : metronome_(metronome), parent_(parent), themes_(themes), language_(language) {
  // The lambda reads window_ when it is called, so the dialog belongs to the window open at that
  // moment. A cancelled dialog gives an empty path, which is turned into nullopt.
  ask_open_path = [this](const QString& title, const QString& filters) -> std::optional<QString> {
    const QString path = QFileDialog::getOpenFileName(window_, title, QString(), filters);
    if (path.isEmpty()) return std::nullopt;
    return path;
  };
}

// The hub may be gone by now: only the window goes (its observer then does nothing).
AudioSettingsWindow::~AudioSettingsWindow() {
  // Deleting a null pointer does nothing, which covers a window that is already closed. The child
  // widgets go with their window.
  delete window_.data();
}

void AudioSettingsWindow::open() {
  // window_ is a QPointer and becomes null by itself if Qt destroys the window, so this test does
  // not meet a dangling pointer.
  if (window_) {
    window_->raise();
    window_->activateWindow();
    return;
  }
  try {
    build();
  } catch (const std::exception& e) {
    log_error(kComponent, "Audio panel feil", &e);
    close();  // the half-built window goes, so that the next open builds it afresh
  }
}

void AudioSettingsWindow::toggle() {
  if (window_) {
    close();
  } else {
    open();
  }
}

void AudioSettingsWindow::close() {
  // The observer is removed before the window is tested, so its registration also goes when the
  // window has already been destroyed in another way. -1 means that none is registered.
  if (observer_ >= 0) {
    metronome_.settings().sound_settings_observers.remove(observer_);
    observer_ = -1;
  }
  if (!window_) return;
  // The pointer is copied because forget_widgets clears window_. From then on show_settings and
  // apply_theme return at once, and open builds a new window even while the old one waits for its
  // deletion.
  QWidget* window = window_;
  forget_widgets();
  window->hide();
  // close can run inside the clicked signal of the window's own close button. Deleting at once
  // would destroy the button while it is still sending, so the deletion waits for the event loop.
  window->deleteLater();
}

// The widget members are plain pointers to children of the window and would dangle once it is
// deleted. A new widget member must be cleared here too.
void AudioSettingsWindow::forget_widgets() {
  window_ = nullptr;
  enable_wav = nullptr;
  hi_name = lo_name = sample_problem = nullptr;
  choose_hi = choose_lo = use_individual = preview_offset = nullptr;
  accent_choice = normal_choice = nullptr;
  output_offset = nullptr;
  device_buffer = nullptr;
  device_buffer_in_use = nullptr;
  pair_buttons.clear();
  pair_previews.clear();
  individual_paths_.clear();
}

void AudioSettingsWindow::build() {
  auto* window = new ToolWindow([this] { close(); }, parent_);
  // Stored before anything else is built, so that close can find and remove the window if a later
  // step throws.
  window_ = window;
  language_.add(window, [window] { window->setWindowTitle(qs(title_text())); });
  // A starting size: apply_theme, called further down, resizes the window to fit its content. The
  // minimum below keeps applying after that.
  window->resize(kWidth, kHeight);
  window->setMinimumSize(380, 400);

  auto* content = new QVBoxLayout(window);
  content->setContentsMargins(12, 12, 12, 12);

  // 1. The WAV switch: only the user's click acts, so setting it from the code saves nothing.
  enable_wav = new QCheckBox(window);
  language_.add(enable_wav, "enable_wav");
  QObject::connect(enable_wav, &QCheckBox::clicked, window,
                   [this](bool on) { metronome_.settings().set_wav_enabled(on); });
  content->addWidget(enable_wav);

  // 2. The current files.
  if (metronome_.audio_handler().available_pairs.empty()) {
    metronome_.audio_handler().rescan_sample_pairs();
  }
  auto* files = new QGridLayout;
  // name and choose are references to members, so one lambda both builds a row and fills hi_name
  // and choose_hi, or lo_name and choose_lo. The click handler copies accent, since the parameter
  // is gone by the time of a click.
  const auto file_row = [&](int row, const std::string& caption, QLabel*& name,
                            QPushButton*& choose, bool accent) {
    files->addWidget(caption_label(caption, window), row, 0);
    name = new QLabel(window);
    // apply_theme finds both file name labels by this object name; the two strings must stay
    // equal.
    name->setObjectName("sample_name");
    files->addWidget(name, row, 1);
    choose = counter_button({}, window);
    language_.add(choose, "choose");
    QObject::connect(choose, &QPushButton::clicked, window,
                     [this, accent] { choose_file(accent); });
    files->addWidget(choose, row, 2, Qt::AlignRight);
  };
  file_row(0, "hi_accent", hi_name, choose_hi, true);
  file_row(1, "normal_beat", lo_name, choose_lo, false);
  files->setColumnStretch(1, 1);
  content->addLayout(files);
  sample_problem = new QLabel(window);
  sample_problem->setWordWrap(true);
  content->addWidget(sample_problem);

  // 3. and 4. The pairs and the individual choice; 5. the output offset.
  content->addWidget(build_pairs(window), 1);
  content->addWidget(build_individual(window));
  content->addWidget(build_offset(window));
  content->addWidget(build_device_buffer(window));

  auto* close_row = new QHBoxLayout;
  close_row->addStretch(1);
  QPushButton* close_button = counter_button({}, window);
  language_.add(close_button, "close");
  QObject::connect(close_button, &QPushButton::clicked, window, [this] { close(); });
  close_row->addWidget(close_button);
  content->addLayout(close_row);

  // Must follow the build steps above, because show_settings uses the file labels, the offset box
  // and the buffer widgets without testing them for null.
  show_settings();
  // The guard is tested before this is touched. If the window was destroyed while the observer
  // stayed registered, as after the destructor, the call ends there.
  observer_ =
      metronome_.settings().sound_settings_observers.add([this, shown = QPointer<QWidget>(window)] {
        if (shown) show_settings();
      });
  themes_.add_hook(ThemeStep::AudioSettings, window,
                   [this](const ThemeRecord& theme) { apply_theme(theme); });
  apply_theme(themes_.get_current_theme());
  window->show();
  keep_on_screen(window);
  window->raise();
  window->activateWindow();
}

// Adds one row for each pair in the handler's order. pair_buttons[i] therefore stands for
// available_pairs[i], and show_settings compares them by that index.
QWidget* AudioSettingsWindow::build_pairs(QWidget* parent) {
  QGroupBox* frame = framed("available_pairs", parent);
  auto* frame_layout = new QVBoxLayout(frame);
  auto* scroll = new QScrollArea(frame);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* rows = new QWidget(scroll);
  rows->setObjectName("pair_rows");
  auto* rows_layout = new QGridLayout(rows);
  int row = 0;
  for (const SamplePair& pair : metronome_.audio_handler().available_pairs) {
    auto* radio = new QRadioButton(qs(pair.name), rows);
    radio->setAutoExclusive(true);
    // The pair is captured by value, so the click does not depend on the handler's list staying
    // unchanged after the row was built.
    QObject::connect(radio, &QRadioButton::clicked, rows,
                     [this, pair] { metronome_.settings().set_samples(pair.hi, pair.lo); });
    auto* play = counter_button(kPlay, rows);
    QObject::connect(play, &QPushButton::clicked, rows, [this, pair] {
      metronome_.audio_handler().play_file(pair.hi, kPreviewVolume);
      // The normal click follows the accent after kPairGapMs, so the two are heard apart. With the
      // window as the timer's context, the second sound is dropped if the window is destroyed
      // within those 120 ms.
      QTimer::singleShot(kPairGapMs, window_,
                         [this, lo = pair.lo] { metronome_.audio_handler().play_file(lo, 1.0); });
    });
    rows_layout->addWidget(radio, row, 0);
    rows_layout->addWidget(play, row, 1, Qt::AlignRight);
    pair_buttons.push_back(radio);
    pair_previews.push_back(play);
    ++row;
  }
  // The empty row after the last pair takes the spare height, which keeps the rows together at the
  // top.
  rows_layout->setRowStretch(row, 1);
  scroll->setWidget(rows);
  frame_layout->addWidget(scroll);
  return frame;
}

QWidget* AudioSettingsWindow::build_individual(QWidget* parent) {
  QGroupBox* frame = framed("individual_choice", parent);
  auto* grid = new QGridLayout(frame);
  individual_paths_ = metronome_.audio_handler().get_all_wav_files();
  // Without files the frame stays empty, and accent_choice, normal_choice and use_individual stay
  // null. Code that uses them must allow for that.
  if (individual_paths_.empty()) return frame;
  const std::vector<std::string> names = display_names(individual_paths_);
  const auto choice_row = [&](int row, const std::string& caption, const std::string& current) {
    grid->addWidget(caption_label(caption, frame), row, 0);
    auto* box = new QComboBox(frame);
    for (const std::string& name : names) box->addItem(qs(name));
    box->setMinimumContentsLength(22);
    // Preselects the sample in use by its full path. One that is not in the list, such as a file
    // picked from another folder, falls back to the first entry, so the entry shown need not be
    // the current sample.
    const auto it = std::ranges::find(individual_paths_, current);
    box->setCurrentIndex(
        it == individual_paths_.end() ? 0 : static_cast<int>(it - individual_paths_.begin()));
    grid->addWidget(box, row, 1);
    auto* play = counter_button(kPlay, frame);
    QObject::connect(play, &QPushButton::clicked, frame, [this, box] {
      const int i = box->currentIndex();
      // currentIndex is -1 when nothing is selected, so the index is checked before it is used.
      // The play button previews the entry without selecting it as a sample.
      if (i >= 0 && i < static_cast<int>(individual_paths_.size())) {
        metronome_.audio_handler().play_file(individual_paths_[static_cast<std::size_t>(i)],
                                             kPreviewVolume);
      }
    });
    grid->addWidget(play, row, 2);
    return box;
  };
  const AudioHandler& audio = metronome_.audio_handler();
  accent_choice = choice_row(0, "accent", audio.selected_sample_hi);
  normal_choice = choice_row(1, "normal", audio.selected_sample_lo);
  use_individual = counter_button({}, frame);
  language_.add(use_individual, "use_individual");
  // Changing a drop-down alone stores nothing; this button sends both entries together. An index
  // of -1 is raised to 0, which exists because an empty list returned earlier.
  QObject::connect(use_individual, &QPushButton::clicked, frame, [this] {
    const auto path = [this](QComboBox* box) {
      return individual_paths_[static_cast<std::size_t>(std::max(0, box->currentIndex()))];
    };
    metronome_.settings().set_samples(path(accent_choice), path(normal_choice));
  });
  grid->addWidget(use_individual, 2, 0, 1, 3, Qt::AlignRight);
  grid->setColumnStretch(1, 1);
  return frame;
}

// A row of the window with its caption first; the caller adds the rest.
std::pair<QWidget*, QHBoxLayout*> AudioSettingsWindow::captioned_row(const char* key,
                                                                     QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(caption_label(key, row));
  return {row, layout};
}

QWidget* AudioSettingsWindow::build_offset(QWidget* parent) {
  auto [row, layout] = captioned_row("output_offset", parent);
  output_offset = new QDoubleSpinBox(row);
  output_offset->setRange(-ConfigHandler::kMaxOutputOffsetMs, ConfigHandler::kMaxOutputOffsetMs);
  output_offset->setDecimals(0);
  output_offset->setSuffix(" ms");
  // Without keyboard tracking the value is reported when the entry is finished, so typing 120 does
  // not also store 1 and 12 on the way.
  output_offset->setKeyboardTracking(false);
  // valueChanged also fires when the code sets the value, which is why show_settings blocks the
  // signals of this box.
  QObject::connect(output_offset, &QDoubleSpinBox::valueChanged, row,
                   [this](double ms) { metronome_.settings().set_output_offset_ms(ms); });
  layout->addWidget(output_offset);
  layout->addStretch(1);
  preview_offset = counter_button({}, row);
  language_.add(preview_offset, "preview_output_offset");
  QObject::connect(preview_offset, &QPushButton::clicked, row,
                   [this] { metronome_.preview_output_offset(); });
  layout->addWidget(preview_offset);
  return row;
}

QWidget* AudioSettingsWindow::build_device_buffer(QWidget* parent) {
  auto [row, layout] = captioned_row("device_buffer", parent);
  device_buffer = new QComboBox(row);
  for (const int ms : AudioHandler::kDeviceBufferChoicesMs) {
    // The number of milliseconds is kept as item data beside the text, so reading or finding a
    // choice does not depend on how it is written.
    device_buffer->addItem(QString("%1 ms").arg(ms), ms);
  }
  // activated fires on a choice by the user and not on setCurrentIndex, so show_settings can move
  // the selection without storing it again.
  QObject::connect(device_buffer, &QComboBox::activated, row, [this](int index) {
    metronome_.settings().set_device_buffer_ms(device_buffer->itemData(index).toInt());
  });
  layout->addWidget(device_buffer);
  device_buffer_in_use = new QLabel(row);
  layout->addWidget(device_buffer_in_use);
  layout->addStretch(1);
  return row;
}

QLabel* AudioSettingsWindow::caption_label(const std::string& key, QWidget* parent) {
  auto* label = new QLabel(parent);
  language_.add(label, key);
  return label;
}

QGroupBox* AudioSettingsWindow::framed(const std::string& key, QWidget* parent) {
  auto* frame = new QGroupBox(parent);
  // The function looks the text up anew at each call, so the title can change with the language.
  // It holds its own copy of key, as it is kept after framed returns.
  language_.add(frame, [frame, key] { frame->setTitle(qs(t(key))); });
  return frame;
}

// set_samples takes both files, so the one not being chosen is passed on as it is: with accent
// true the call gets the new path and the current normal sample. Cancelling changes nothing.
void AudioSettingsWindow::choose_file(bool accent) {
  const std::optional<QString> chosen = ask_open_path(qs(t("choose")), "WAV (*.wav);;Alle (*.*)");
  if (!chosen) return;
  const AudioHandler& audio = metronome_.audio_handler();
  const std::string path = chosen->toStdString();
  metronome_.settings().set_samples(accent ? path : audio.selected_sample_hi,
                                    accent ? audio.selected_sample_lo : path);
}

// Shows the settings as they are now: after opening and after every change from anywhere.
void AudioSettingsWindow::show_settings() {
  if (!window_) return;
  const AudioHandler& audio = metronome_.audio_handler();
  enable_wav->setChecked(metronome_.flags().wav_enabled);
  const auto shown = [](const std::string& path) {
    return path.empty() ? QString("–") : qs(base_name(path));
  };
  hi_name->setText(shown(audio.selected_sample_hi));
  lo_name->setText(shown(audio.selected_sample_lo));
  const std::string problem = sound_problem_text(audio.problem());
  sample_problem->setText(qs(problem));
  sample_problem->setVisible(!problem.empty());
  for (std::size_t i = 0; i < pair_buttons.size(); ++i) {
    const SamplePair& pair = audio.available_pairs[i];
    // Clears a button whose pair is not exactly the two samples in use. Qt does not let the
    // checked button of an exclusive group be unchecked, so exclusivity is lifted for that moment.
    // The button of a matching pair is left as it is.
    if (pair.hi != audio.selected_sample_hi || pair.lo != audio.selected_sample_lo) {
      pair_buttons[i]->setAutoExclusive(false);
      pair_buttons[i]->setChecked(false);
      pair_buttons[i]->setAutoExclusive(true);
    }
  }
  // Holds until the function returns. Without it setValue would send the shown value back to the
  // settings as if the user had entered it.
  const QSignalBlocker quiet(output_offset);
  output_offset->setValue(metronome_.settings().output_offset_ms());
  // findData gives -1 for a value without an entry. If 35 is stored and not offered, "35 ms" is
  // appended, and the second search below then finds it.
  const int chosen = device_buffer->findData(metronome_.settings().device_buffer_ms());
  if (chosen < 0) {  // a buffer asked for outside the window (settings file, environment)
    device_buffer->addItem(QString("%1 ms").arg(metronome_.settings().device_buffer_ms()),
                           metronome_.settings().device_buffer_ms());
  }
  device_buffer->setCurrentIndex(device_buffer->findData(metronome_.settings().device_buffer_ms()));
  // A value of 0 or less leaves the label empty.
  const int in_use = audio.device_buffer_ms();
  device_buffer_in_use->setText(
      in_use > 0 ? qs(t("device_buffer_in_use", {{"ms", std::to_string(in_use)}})) : QString());
}

void AudioSettingsWindow::apply_theme(const ThemeRecord& theme) {
  if (!window_) return;
  const QString bg = theme_colour(theme.bg, "#222");
  const QString fg = theme_colour(theme.fg, "#d8b586");
  const QString accent = fg;
  const QString radio_bg = theme_colour(theme.ekg_bg, "#222");
  window_->recolour(theme, bg, fg);
  for (auto* frame : window_->findChildren<QGroupBox*>()) {
    set_colours(frame, {{QPalette::WindowText, fg}});
  }
  // The radio indicators get their own outline: the base style draws it darker than the
  // background, which a dark theme hides.
  for (auto* radio : window_->findChildren<QRadioButton*>()) {
    // The outline adds 1 px on each side, so the indicator is 10 + 2 = 12 px wide, and a radius of
    // 6 makes it a circle. When checked it is filled with the outline's colour.
    radio->setStyleSheet(QString("QRadioButton::indicator { width: 10px; height: 10px;"
                                 " border: 1px solid %1; border-radius: 6px; background: %2; }"
                                 "QRadioButton::indicator:checked { background: %1; }")
                             .arg(fg, radio_bg));
  }
  for (auto* name : window_->findChildren<QLabel*>("sample_name")) {
    set_colours(name, {{QPalette::WindowText, accent}});
  }
  // Drop-down menus and their lists: bg and fg, inverted where active.
  for (auto* box : window_->findChildren<QComboBox*>()) {
    set_colours(box, {{QPalette::Button, bg},
                      {QPalette::ButtonText, fg},
                      {QPalette::Base, bg},
                      {QPalette::Text, fg},
                      {QPalette::Highlight, fg},
                      {QPalette::HighlightedText, bg}});
  }
  // Fit the window to its content within the bounds.
  const QSize wanted = window_->sizeHint();
  // A hint of 400 x 700 gives 430 x 650: the width gains 30, and the height of 760 is cut to the
  // upper bound. The minimum size set in build still applies.
  window_->resize(std::clamp(wanted.width() + 30, 350, 480),
                  std::clamp(wanted.height() + 60, 400, 650));
}

}  // namespace movra
