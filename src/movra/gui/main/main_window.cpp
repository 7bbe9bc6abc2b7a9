/*
 * Builds the main window in two stages and keeps its controls in step with the metronome. The
 * constructor lays out frames, menus, sliders and buttons; attach() then takes the metronome,
 * creates the helpers that need it and connects the controls to it. A slider move goes into the
 * pattern, and sync_controls_from_model() reads the pattern back into sliders and readouts with
 * signals blocked. Other show methods carry state from the model to banners, cards and icons,
 * testing for helpers that attach() makes. Closing normally starts with the metronome's shutdown,
 * and the window goes once closing_ is set.
 */
#include "movra/gui/main/main_window.hpp"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QSlider>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "movra/gui/bar_counter/taktteller_host.hpp"
#include "movra/gui/cards/beat_card_builder.hpp"
#include "movra/gui/cards/manual_entry.hpp"
#include "movra/gui/help/about_dialog.hpp"
#include "movra/gui/help/manual_window.hpp"
#include "movra/gui/help/tooltip_manager.hpp"
#include "movra/gui/keyboard/piano_keyboard_window.hpp"
#include "movra/gui/look/icons.hpp"
#include "movra/gui/look/style_manager.hpp"
#include "movra/gui/look/theme_manager.hpp"
#include "movra/gui/main/click_track_dialog.hpp"
#include "movra/gui/main/input_handler.hpp"
#include "movra/gui/main/new_instance.hpp"
#include "movra/gui/main/preset_files.hpp"
#include "movra/gui/main/simple_view_builder.hpp"
#include "movra/gui/pictures/circle_view.hpp"
#include "movra/gui/pictures/ekg_view.hpp"
#include "movra/gui/practice/practice_window.hpp"
#include "movra/gui/practice/trainer_window.hpp"
#include "movra/gui/setlist/setlist_window.hpp"
#include "movra/gui/settings/audio_settings_window.hpp"
#include "movra/gui/settings/midi_ui_manager.hpp"
#include "movra/gui/widgets/hover.hpp"
#include "movra/gui/widgets/square_add_button.hpp"
#include "movra/hub/metronome.hpp"
#include "movra/model/language.hpp"
#include "movra/model/presets/rhythm_presets.hpp"
#include "movra/utils/colour_utils.hpp"
#include "movra/utils/logger.hpp"
#include "util.hpp"

namespace movra {

namespace {

// Fill colour that frame() gives its widgets at construction, before attach() creates the theme
// manager.
constexpr const char* kStartBackground = "#23000e";
// QSlider holds whole numbers only, so real values are multiplied by these scales: 40.5 per minute
// is position 405, and a volume of 0.5 is position 500. Code that reads a slider must divide by
// the same scale.
constexpr int kCpmScale = 10;              // the CPM slider moves in tenths
constexpr int kVolumeScale = 1000;         // volume sliders move in thousandths
constexpr double kDisabledOpacity = 0.35;  // a toolbar button not yet in use
constexpr int kMinCardAreaHeight = 200;    // below this the cards scroll down
constexpr int kPreferredCardColumns = 2;   // more scroll sideways
constexpr int kMinCircleWidth = 260;       // the beat cards scroll before the circle goes

QString qs(const std::string& s) {
  return QString::fromStdString(s);
}

// A plain child widget lets its parent's background show through; autofill makes it paint the
// palette's Window colour itself. The parent owns the result.
QWidget* frame(QWidget* parent, const char* name) {
  auto* w = new QWidget(parent);
  w->setObjectName(name);
  w->setAutoFillBackground(true);
  QPalette palette = w->palette();
  palette.setColor(QPalette::Window, QColor(kStartBackground));
  w->setPalette(palette);
  return w;
}

void set_text_colour(QWidget* w, const char* colour) {
  QPalette palette = w->palette();
  palette.setColor(QPalette::WindowText, QColor(colour));
  w->setPalette(palette);
}

// At 200 pixels wide, a slider has more positions than pixels: the CPM range of 1990 steps moves
// about ten steps per pixel. The manual entries attached in connect_controls() take a double and
// so are not bound to these steps.
QSlider* horizontal_slider(QWidget* parent, int minimum, int maximum) {
  auto* s = new QSlider(Qt::Horizontal, parent);
  s->setRange(minimum, maximum);
  s->setFixedWidth(200);
  set_named_style(s, kScaleStyle);
  return s;
}

// A toolbar label that runs `action` on a left click. While disabled it is faded and shows no
// hand pointer.
class ClickLabel : public QLabel {
 public:
  ClickLabel(QWidget* parent, std::function<void()> action)
      : QLabel(parent), action_(std::move(action)) {
    setCursor(Qt::PointingHandCursor);
    setContentsMargins(6, 0, 6, 0);
  }

 protected:
  // Acts on the press, not the release. The base handler is not called, so the event stays
  // accepted and does not pass on to the toolbar underneath.
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && action_ && isEnabled()) action_();
  }
  // Qt also sends EnabledChange when a parent is enabled or disabled, so the look follows the
  // label's effective state and not just direct setEnabled() calls.
  void changeEvent(QEvent* event) override {
    if (event->type() == QEvent::EnabledChange) {
      setCursor(isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
      // Stays null for an enabled label: setting a null effect takes the fade away.
      QGraphicsOpacityEffect* fade = nullptr;
      if (!isEnabled()) {
        fade = new QGraphicsOpacityEffect(this);
        fade->setOpacity(kDisabledOpacity);
      }
      setGraphicsEffect(fade);  // deletes the previous one
    }
    QLabel::changeEvent(event);
  }

 private:
  std::function<void()> action_;
};

}  // namespace

// The beat cards' area asks for room for its preferred columns of cards; given less, or
// holding more, it scrolls.
class CardScrollArea : public QScrollArea {
 public:
  using QScrollArea::QScrollArea;
  // The height is that of all the cards plus one scroll bar, so a horizontal bar has room below
  // them. Without a widget the base class answers.
  QSize sizeHint() const override {
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    return widget() != nullptr ? QSize(preferred_width, widget()->height() + bar)
                               : QScrollArea::sizeHint();
  }
  // In pixels, scroll bar included. fit_card_area() sets it and must then call updateGeometry(),
  // or the layout would go on using the old hint.
  int preferred_width = 0;
};

// The order counts: icons_ must exist before the buttons and toolbar ask for pictures, and each
// frame before the build method that fills it. No metronome is at hand yet, so actions connected
// here test for it, or for their helper, when they run.
MainWindow::MainWindow() : icons_(std::make_unique<IconRegistry>()) {
  qt_translation_.apply(get_current_language());
  style_manager_ = std::make_unique<StyleManager>();
  setWindowTitle("MOVRA - QVEB 2025");
  // On a screen smaller than the minimum, the whole window still fits on it.
  const QSize available =
      screen() != nullptr ? screen()->availableGeometry().size() : QSize(kMinWidth, kMinHeight);
  // Each side is capped by itself: a wide but low screen lowers only the minimum height.
  setMinimumSize(std::min(kMinWidth, available.width()), std::min(kMinHeight, available.height()));

  auto* root = frame(this, "root");
  setCentralWidget(root);
  auto* grid = new QGridLayout(root);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(0);

  auto* top_frame = frame(root, "top_frame");
  grid->addWidget(top_frame, 0, 0, 1, 3);
  sliders_frame = frame(root, "sliders_frame");
  grid->addWidget(sliders_frame, 1, 0, Qt::AlignLeft);
  circle_embed_frame = frame(root, "circle_embed_frame");
  circle_embed_frame->setMinimumWidth(kMinCircleWidth);
  grid->addWidget(circle_embed_frame, 1, 1);
  right_controls_frame = frame(root, "right_controls_frame");
  grid->addWidget(right_controls_frame, 1, 2, Qt::AlignTop);
  auto* bottom_frame = frame(root, "bottom_frame");
  grid->addWidget(bottom_frame, 2, 0, Qt::AlignLeft);
  midi_bar_frame = frame(root, "midi_bar_frame");
  grid->addWidget(midi_bar_frame, 3, 0, 1, 3);
  // Only row 1 and column 1 stretch, so room beyond what the side columns and the other rows ask
  // for goes to the circle.
  grid->setRowStretch(1, 1);
  grid->setColumnStretch(1, 1);
  grid->setColumnMinimumWidth(0, 220);

  build_sound_banner(top_frame);
  build_menus();
  build_right_controls();
  build_circle_frame();
  build_midi_bar();
  build_add_row();
}

// The listener captures this window and may be called from any thread, so it has to be taken away
// before the window is gone. Calls already queued are dropped by Qt together with their receiver.
MainWindow::~MainWindow() {
  set_file_notice_listener({});
}

// Makes the menus with empty texts and registers them with language_ under a key, so that
// switch_language() can word them again through refresh_all(). Entries that need attach() start
// disabled; append_file_entries() later adds the remaining file entries below the About entry.
void MainWindow::build_menus() {
  const auto menu = [this](QMenu* parent_menu, const char* key) {
    QMenu* made =
        parent_menu != nullptr ? parent_menu->addMenu(QString()) : menuBar()->addMenu(QString());
    language_.add(made, key);
    return made;
  };
  const auto item = [this](QMenu* parent_menu, const char* key) {
    QAction* made = parent_menu->addAction(QString());
    language_.add(made, key);
    return made;
  };
  file_menu = menu(nullptr, "menu_file");
  file_menu->addSeparator();
  about_entry_ = item(file_menu, "menu_about");
  about_entry_->setEnabled(false);  // with the theme, at attach()

  rhythm_menu = menu(nullptr, "menu_rhythm_pattern");
  // A rhythm entry applies its preset on the hub; a failure is logged and the pattern stays as
  // far as it got.
  auto rhythm_entry = [this](QMenu* parent_menu, const QString& label, std::string failure,
                             std::function<void(Metronome&)> apply) {
    QAction* entry = parent_menu->addAction(label);
    // The metronome is looked up when the entry is chosen, not when it is made, because the menus
    // are built before attach(). Until then a click does nothing.
    connect(entry, &QAction::triggered, this,
            [this, failure = std::move(failure), apply = std::move(apply)] {
              if (metronome_ == nullptr) return;
              // Qt does not support exceptions that leave a slot and pass through its event loop,
              // so a failed preset has to be stopped here.
              try {
                apply(*metronome_);
              } catch (const std::exception& e) {
                log_error("Menu", failure, &e);
              }
            });
    return entry;
  };
  QMenu* norwegian = menu(rhythm_menu, "menu_norwegian_rhythms");
  language_.add(rhythm_entry(norwegian, QString(), "Could not load Telespringar",
                             [](Metronome& m) { m.preset_manager().set_telespringar(); }),
                "btn_tele");
  language_.add(rhythm_entry(norwegian, QString(), "Could not load Valdresspringar",
                             [](Metronome& m) { m.preset_manager().set_valdresspringar(); }),
                "btn_valdres");
  QMenu* world = menu(rhythm_menu, "menu_world_rhythms");
  for (const WorldRhythm& rhythm : world_rhythms()) {
    const std::string title(rhythm.title);
    // The entry keeps a reference to the rhythm, so the table behind world_rhythms() must live as
    // long as the menu. The title is shown as it stands, without a language key, and does not
    // change with the language.
    rhythm_entry(world, qs(title), "Could not load world rhythm '" + title + "'",
                 [&rhythm](Metronome& m) { m.preset_manager().apply_world_rhythm_preset(rhythm); });
  }

  midi_menu = menu(nullptr, "menu_midi");
  midi_in_cc_menu = menu(midi_menu, "menu_midi_in_cc");
  midi_in_cc_menu->menuAction()->setEnabled(false);  // its items arrive with attach()
  item(midi_menu, "menu_midi_config")->setEnabled(false);

  help_menu = menu(nullptr, "menu_help");
  manual_entry_ = item(help_menu, "menu_manual");
  manual_entry_->setEnabled(false);  // with the theme, at attach()
  language_menu = menu(help_menu, "menu_language");
  // An action group is exclusive by default, so ticking one language unticks the other.
  auto* languages = new QActionGroup(language_menu);
  for (const auto& [label, code] : {std::pair{"Nynorsk", "nn"}, std::pair{"English", "en"}}) {
    QAction* choice = language_menu->addAction(label);
    choice->setCheckable(true);
    choice->setChecked(get_current_language() == code);
    languages->addAction(choice);
    connect(choice, &QAction::triggered, this,
            [this, code = std::string(code)] { switch_language(code); });
  }
  for (QMenu* top : {file_menu, rhythm_menu, midi_menu, help_menu}) top->setTearOffEnabled(false);
}

// Nothing is refreshed when set_language() returns false. A failed save does not stop the switch:
// the new language is used and the banner names the file. The texts are refreshed after the
// language is set, since they are looked up anew at that point.
void MainWindow::switch_language(const std::string& code) {
  bool saved = true;
  if (!set_language(code, &saved)) return;
  std::string path;
  try {
    path = language_config_path().string();
  } catch (const std::exception&) {
    path = "language_config.json";  // no home folder: the file has no place
  }
  // The path is the key in unsaved_files_, so the same text must be given for a failed save and
  // for a later good one; otherwise the line would stay on the banner. That is why the fallback
  // name above is fixed.
  show_settings_unsaved(path, !saved);
  qt_translation_.apply(code);
  // The keyboard window is built anew in the new language when it is next opened.
  if (keyboard_ && keyboard_->is_open()) {
    log_debug("LanguageRefresher", " Closing MIDI keyboard window for recreation");
    keyboard_->close();
  }
  language_.refresh_all();
  if (tooltips_) tooltips_->refresh_tooltips();
}

// Makes both message labels before registering either, because show_banners() writes to both. A
// language refresh words them again from the stored problem and notices, not from the text on
// screen.
void MainWindow::build_sound_banner(QWidget* top_frame) {
  auto* column = new QVBoxLayout(top_frame);
  column->setContentsMargins(10, 10, 10, 0);
  sound_banner = new QLabel(top_frame);
  sound_banner->setObjectName("sound_banner");
  sound_banner->setWordWrap(true);
  sound_banner->setFont(palatino(12));
  column->addWidget(sound_banner);
  settings_banner = new QLabel(top_frame);
  settings_banner->setObjectName("settings_banner");
  settings_banner->setWordWrap(true);
  settings_banner->setFont(palatino(12));
  column->addWidget(settings_banner);
  top_frame->hide();  // the frame holds nothing else: it takes no room while all is well
  language_.add(sound_banner, [this] { show_sound_problem(sound_problem_); });
  language_.add(settings_banner, [this] { show_banners(); });
  // Notices may come from any thread, and before this window existed: they are shown here.
  set_file_notice_listener([this](const FileNotice& notice) {
    // Queued to the window's own thread, so file_notices_ and the labels are touched only there
    // and need no lock. The notice is copied into the call because the listener's reference need
    // not last until it runs.
    QMetaObject::invokeMethod(
        this,
        [this, notice] {
          file_notices_.push_back(notice);
          show_banners();
        },
        Qt::QueuedConnection);
  });
}

// unsaved_files_ keeps each path once, so repeated failures of one file give one line. Reporting a
// good save for a path that is not listed changes nothing.
void MainWindow::show_settings_unsaved(const std::string& path, bool unsaved) {
  if (unsaved) {
    unsaved_files_.insert(path);
  } else {
    unsaved_files_.erase(path);
  }
  show_banners();
}

// Builds both banners from the stored state each time, so calls may come in any order and as often
// as needed. With one unsaved file and no sound problem, the settings banner and the frame show
// while the sound banner is hidden.
void MainWindow::show_banners() {
  QStringList lines;
  for (const std::string& path : unsaved_files_)
    lines << qs(t("settings_not_saved", {{"path", path}}));
  for (const FileNotice& notice : file_notices_) lines << qs(file_notice_text(notice));
  settings_banner->setText(lines.join('\n'));
  settings_banner->setVisible(!lines.isEmpty());
  const std::string sound = sound_problem_text(sound_problem_);
  sound_banner->setText(qs(sound));
  sound_banner->setVisible(!sound.empty());
  // Decided by the texts and not by the labels' isVisible(), which is false as long as this frame
  // or the window is hidden; the frame could then never come back.
  sound_banner->parentWidget()->setVisible(!lines.isEmpty() || !sound.empty());
}

// Each slider sits in column 0 with its readout beside it in column 1 and its heading in the row
// above. The buttons fill the last row across both columns.
void MainWindow::build_right_controls() {
  auto* grid = new QGridLayout(right_controls_frame);
  grid->setContentsMargins(10, 10, 10, 10);
  grid->setColumnMinimumWidth(1, 36);
  auto heading = [&](const char* key, int row, int top, int bottom) {
    auto* label = new QLabel(right_controls_frame);
    language_.add(label, key);
    label->setContentsMargins(10, top, 10, bottom);
    grid->addWidget(label, row, 0, Qt::AlignCenter);
    return label;
  };
  auto readout = [&](const char* text, int row) {
    auto* label = new QLabel(text, right_controls_frame);
    label->setFont(palatino(11));
    label->setContentsMargins(6, 0, 0, 0);
    grid->addWidget(label, row, 1, Qt::AlignTop | Qt::AlignLeft);
    return label;
  };
  tempo_heading = heading("per_minute", 0, 0, 4);
  cpm_slider = horizontal_slider(right_controls_frame, 1 * kCpmScale, 200 * kCpmScale);
  // No signal is connected yet, so the start values here do not reach the pattern.
  // connect_controls() ends by replacing them with the pattern's own.
  cpm_slider->setValue(40 * kCpmScale);
  grid->addWidget(cpm_slider, 1, 0);
  cpm_readout = readout("40", 1);
  volume_heading = heading("volume", 2, 10, 5);
  master_volume_slider = horizontal_slider(right_controls_frame, 0, kVolumeScale);
  master_volume_slider->setValue(kVolumeScale / 2);
  grid->addWidget(master_volume_slider, 3, 0);
  main_readout = readout("64", 3);
  subdiv_heading = heading("subdiv", 4, 0, 0);
  subdivision_volume_slider = horizontal_slider(right_controls_frame, 0, kVolumeScale);
  subdivision_volume_slider->setValue(kVolumeScale / 2);
  grid->addWidget(subdivision_volume_slider, 5, 0);
  subdiv_readout = readout("64", 5);

  auto* controls_row = new QWidget(right_controls_frame);
  auto* row = new QGridLayout(controls_row);
  row->setContentsMargins(10, 50, 0, 0);
  row->setHorizontalSpacing(0);
  // Left and right margins of the four button cells. Neighbours are at least 6 + 6 = 12 pixels
  // apart, and the outer edges of the row get none.
  const std::pair<int, int> paddings[] = {{0, 6}, {6, 6}, {6, 6}, {6, 0}};
  // This list, the icon names and the margins are read with the same index, so their order must
  // match. The addresses let the loop fill the window's members.
  QPushButton** buttons[] = {&transport_button, &sync_play_button, &sync_all_button, &mute_button};
  const char* icons[] = {"play", "play_one", "play_all", "mute"};
  for (int i = 0; i < 4; ++i) {
    QFrame* cell = _square_cell(controls_row, 36, 36);
    auto* button = new QPushButton(cell);
    set_named_style(button, kIconButton);
    cell->layout()->addWidget(button);
    *buttons[i] = button;
    set_button_icon(button, icons[i], false);
    auto* holder = new QWidget(controls_row);
    auto* holder_layout = new QHBoxLayout(holder);
    holder_layout->setContentsMargins(paddings[i].first, 0, paddings[i].second, 0);
    holder_layout->addWidget(cell);
    row->addWidget(holder, 0, i);
    row->setColumnMinimumWidth(i, 56);
  }
  // The empty fifth column takes the spare width, which keeps the buttons together on the left.
  row->setColumnStretch(4, 1);
  grid->addWidget(controls_row, 6, 0, 1, 2);
}

// Stacks the toolbar, the circle's canvas and the new-instance frame, with spare height going to
// the canvas. Each toolbar action looks up its helper when clicked, because attach() creates the
// helpers only later.
void MainWindow::build_circle_frame() {
  auto* column = new QGridLayout(circle_embed_frame);
  column->setContentsMargins(10, 10, 10, 10);
  auto* toolbar = new QWidget(circle_embed_frame);
  toolbar->setObjectName("circle_toolbar");
  auto* inner = new QHBoxLayout(toolbar);
  inner->setContentsMargins(0, 0, 0, 6);
  inner->addStretch(1);
  // Adds one label to the toolbar. With a null icon the label stays blank and the caller gives it
  // a text or a picture. The stretches before the first and after the last label keep the group
  // centred.
  auto make = [&](const char* icon, std::function<void()> action) {
    auto* label = new ClickLabel(toolbar, std::move(action));
    if (icon != nullptr) label->setPixmap(icons_->icon_for(icon, false));
    add_hover_soft(label);
    inner->addWidget(label);
    return label;
  };
  simple_view_button = make(nullptr, [this] {
    if (simple_view_) simple_view_->toggle_simple_view();
  });
  simple_view_button->setText("\u25D0");
  simple_view_button->setFont(palatino(16));
  set_text_colour(simple_view_button, "#d8b586");
  color_theme_button = make("farge", [this] {
    if (theme_manager_) theme_manager_->toggle_color_theme();
  });
  keys_button = make("keys", [this] {
    if (keyboard_) keyboard_->toggle_midi_selector();
  });
  ekg_button = make("puls", [this] {
    if (ekg_view_) ekg_view_->open_window();  // it only opens
  });
  const QPixmap plus1 = icons_->get(IconRegistry::key(IconRegistry::kPlusOne, false));
  plus1_button = make(nullptr, [this] {
    if (metronome_) start_new_instance(*this, *metronome_, simple_active());
  });
  // Without a picture the button falls back to a plain plus sign, so it can still be seen and
  // clicked.
  if (plus1.isNull()) {
    plus1_button->setText("+");
    plus1_button->setFont(palatino(16));
    set_text_colour(plus1_button, "#d8b586");
  } else {
    plus1_button->setPixmap(plus1);
  }
  inner->addStretch(1);
  column->addWidget(toolbar, 0, 0);

  circle_embed_canvas = frame(circle_embed_frame, "circle_embed_canvas");
  circle_embed_canvas->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  column->addWidget(circle_embed_canvas, 1, 0);
  column->setRowStretch(1, 1);
  new_instance_frame = frame(circle_embed_frame, "new_instance_frame");
  column->addWidget(new_instance_frame, 2, 0);
}

void MainWindow::build_midi_bar() {
  auto* grid = new QGridLayout(midi_bar_frame);
  grid->setContentsMargins(10, 0, 10, 10);
  midi_status_label = new QLabel(midi_bar_frame);
  language_.add(midi_status_label, "midi_status");
  midi_status_label->setFont(palatino(10));
  set_text_colour(midi_status_label, "red");
  grid->addWidget(midi_status_label, 0, 0, Qt::AlignLeft);
  // Columns 0 and 2 share the spare width, which keeps the status text at the left edge and the
  // button in column 3 at the right.
  grid->setColumnStretch(0, 1);
  grid->setColumnStretch(2, 1);
  QFrame* cell = _square_cell(midi_bar_frame, 100, 24);
  taktteller_button = new QPushButton(cell);
  // "Close" while the bar counter window is open.
  language_.add(taktteller_button, [this] {
    // taktteller_ is null until attach(), and the button then gets the text for a closed window.
    const bool open = taktteller_ && taktteller_->taktteller_window_open();
    taktteller_button->setText(qs(t(open ? "tap_tempo_close" : "tap_tempo")));
  });
  set_named_style(taktteller_button, kRowTinyButton);
  cell->layout()->addWidget(taktteller_button);
  auto* holder = new QWidget(midi_bar_frame);
  auto* holder_layout = new QHBoxLayout(holder);
  holder_layout->setContentsMargins(0, 2, 2, 2);
  holder_layout->addWidget(cell);
  grid->addWidget(holder, 0, 3, Qt::AlignRight);
}

// Puts the add button and the total above the scrolling cards. The total is a start text until
// show_total_percentage() replaces it, and the add button does nothing before attach().
void MainWindow::build_add_row() {
  auto* column = new QGridLayout(sliders_frame);
  column->setContentsMargins(10, 10, 10, 10);
  auto* fixed_add_row = new QWidget(sliders_frame);
  fixed_add_row->setObjectName("fixed_add_row");
  auto* row = new QHBoxLayout(fixed_add_row);
  row->setContentsMargins(10, 0, 10, 6);
  _square_add_canvas = new SquareAddButton(
      [this] {
        if (metronome_) metronome_->add_slag();
      },
      22, fixed_add_row);
  row->addWidget(_square_add_canvas);
  row->addStretch(1);
  total_label_compact = new QLabel("Total: 100.0%", fixed_add_row);
  total_label_compact->setFont(palatino(11));
  row->addWidget(total_label_compact);
  column->addWidget(fixed_add_row, 0, 0);
  // The cards keep their own size; more columns than the area shows scroll sideways, more
  // height than the window has scrolls down.
  card_scroll_ = new CardScrollArea(sliders_frame);
  card_scroll_->setObjectName("card_scroll");
  card_scroll_->setFrameShape(QFrame::NoFrame);
  // The scroll area leaves the size of slaglist_frame alone, so fit_card_area() has to adjust it
  // after the cards change.
  card_scroll_->setWidgetResizable(false);
  card_scroll_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  card_scroll_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
  card_scroll_->viewport()->setAutoFillBackground(false);
  // Made without a parent because setWidget() below takes ownership.
  slaglist_frame = new QWidget;
  slaglist_frame->setObjectName("slaglist_frame");
  card_scroll_->setWidget(slaglist_frame);
  column->addWidget(card_scroll_, 1, 0);
  column->setRowStretch(1, 1);
  _square_add_canvas->setFocus();
}

// Called late in attach(): it needs the metronome and theme manager, and the entries use
// audio_settings_ and practice_window_ without a test. preset_files_ comes first because the
// setlist window takes its import_export().
void MainWindow::append_file_entries() {
  preset_files_ = std::make_unique<PresetFiles>(*this, *metronome_);
  using Step = void (PresetFiles::*)();
  const std::pair<const char*, Step> entries[] = {
      {"menu_save_preset", &PresetFiles::save_dialog},
      {"menu_import_preset", &PresetFiles::import_dialog},
      {"menu_batch_import", &PresetFiles::batch_import_dialog}};
  for (const auto& [key, step] : entries) {
    QAction* entry = file_menu->addAction(QString());
    language_.add(entry, key);
    // step is a pointer to a member function, called on whatever preset_files_ holds at the time
    // of the click.
    connect(entry, &QAction::triggered, this, [this, step] { (preset_files_.get()->*step)(); });
  }
  QAction* click_track = file_menu->addAction(QString());
  language_.add(click_track, "menu_render_click_track");
  connect(click_track, &QAction::triggered, this, [this] {
    // A new dialog for each click, on the stack: exec() returns only when it is closed, and it is
    // then destroyed.
    ClickTrackDialog dialog(*metronome_, this);
    dialog.exec();
  });
  QAction* sound_settings = file_menu->addAction(QString());
  language_.add(sound_settings, "menu_sound_settings");
  connect(sound_settings, &QAction::triggered, this, [this] { audio_settings_->open(); });
  QAction* practice = file_menu->addAction(QString());
  language_.add(practice, "menu_practice");
  connect(practice, &QAction::triggered, this, [this] { practice_window_->open(); });
  trainer_ = std::make_unique<TrainerWindow>(*metronome_, this, *theme_manager_, language_);
  // The callback shows the loaded file in the title: for a path ending in waltz.json it passes
  // just that file name, and the title becomes "MOVRA: waltz".
  setlist_ = std::make_unique<SetlistWindow>(
      *metronome_, preset_files_->import_export(), this, *theme_manager_, language_,
      [this](const std::filesystem::path& file) { update_window_title(file.filename().string()); });
  QAction* trainer_entry = file_menu->addAction(QString());
  language_.add(trainer_entry, "menu_tempo_trainer");
  connect(trainer_entry, &QAction::triggered, this, [this] { trainer_->open(); });
  QAction* setlist_entry = file_menu->addAction(QString());
  language_.add(setlist_entry, "menu_setlist");
  connect(setlist_entry, &QAction::triggered, this, [this] { setlist_->open(); });
}

// Keeps references to the metronome in helpers and callbacks, so it must live as long as they are
// used. The theme manager comes first because most of the helpers take it. The view is given to
// the metronome only once cards, controls and simple view exist, and the theme is applied last so
// that its hooks find everything in place.
void MainWindow::attach(Metronome& metronome) {
  metronome_ = &metronome;
  theme_manager_ = std::make_unique<ThemeManager>(current_theme_index, this, *style_manager_);
  // The hooks are added before beat_cards_ is made further down, hence the test inside.
  theme_manager_->add_hook(ThemeStep::BeatCards, nullptr, [this](const ThemeRecord& theme) {
    _square_add_canvas->restyle(QColor(QString::fromUtf8(theme.bg.data(), theme.bg.size())),
                                QColor(QString::fromUtf8(theme.fg.data(), theme.fg.size())));
    if (beat_cards_) beat_cards_->apply_theme();
  });
  theme_manager_->add_hook(ThemeStep::MainWindow, nullptr, [this](const ThemeRecord& theme) {
    QPalette palette = menuBar()->palette();
    const QColor bg(QString::fromUtf8(theme.bg.data(), theme.bg.size()));
    const QColor fg(QString::fromUtf8(theme.fg.data(), theme.fg.size()));
    for (auto role : {QPalette::Window, QPalette::Button}) palette.setColor(role, bg);
    for (auto role : {QPalette::WindowText, QPalette::ButtonText}) palette.setColor(role, fg);
    menuBar()->setPalette(palette);
    // %2 stands twice, so the text and the border share the theme's foreground colour, while the
    // background is a tint of the theme's own.
    const QString banner_style =
        QStringLiteral("QLabel { background: %1; color: %2; border: 1px solid %2; padding: 6px; }")
            .arg(QString::fromStdString(tint_auto(theme.bg, 0.12)), fg.name());
    sound_banner->setStyleSheet(banner_style);
    settings_banner->setStyleSheet(banner_style);
  });
  circle_view = new CircleView(metronome, circle_embed_canvas, current_theme_index);
  ekg_view_ = std::make_unique<EkgView>(metronome, current_theme_index);
  beat_cards_ = std::make_unique<BeatCardBuilder>(metronome, slaglist_frame, current_theme_index);
  // Registered only after beat_cards_ exists, because the callback uses it without a test.
  language_.add(slaglist_frame, [this] { beat_cards_->refresh_labels(); });
  // The callbacks refer to the metronome object itself and not to this call's parameter, so they
  // still work after attach() returns.
  keyboard_ = std::make_unique<PianoKeyboardWindow>(
      KeyboardParts{metronome.pattern(), metronome.midi_input_handler(), metronome.bassline(),
                    metronome.tick_path(), [&metronome] { metronome._notes_changed(); },
                    [&metronome](int slot) { metronome._queue_add_slot(slot); }},
      this, *theme_manager_, language_);
  // The note button opens the keyboard window with its beat as the target.
  beat_cards_->set_note_selector([this](int beat) { keyboard_->open_midi_selector(beat); });
  taktteller_ = std::make_unique<TaktTellerHost>(metronome, this, taktteller_button,
                                                 *theme_manager_, &language_);
  connect(taktteller_button, &QPushButton::clicked, this,
          [this] { taktteller_->toggle_taktteller(); });
  midi_ui_ = std::make_unique<MidiUiManager>(metronome, midi_menu, midi_in_cc_menu,
                                             midi_status_label, *theme_manager_, language_);
  midi_ui_->safe_rebuild_menus();
  // The observer stays with the settings, so it holds a QPointer: this turns null when the window
  // is destroyed, and a later report then does nothing. It only ever adds a path to the banner.
  metronome.settings().settings_unsaved_observers.add(
      [window = QPointer<MainWindow>(this)](const std::string& path) {
        if (window) window->show_settings_unsaved(path, true);
      });
  audio_settings_ =
      std::make_unique<AudioSettingsWindow>(metronome, this, *theme_manager_, language_);
  practice_window_ = std::make_unique<PracticeWindow>(metronome, this, *theme_manager_, language_);
  connect_controls();
  simple_view_ = std::make_unique<SimpleViewBuilder>(metronome, *this);
  input_handler_ = std::make_unique<InputHandler>(metronome, *this);
  input_handler_->setup_bindings();
  metronome.attach_view(this);
  append_file_entries();
  build_help();
  theme_manager_->apply_current_color_theme();
}

// Needs theme_manager_, and enables the two help entries that build_menus() left disabled. The
// tooltip targets are existing widgets, so this must follow the build methods.
void MainWindow::build_help() {
  manual_ = std::make_unique<ManualWindow>(this, *theme_manager_, &language_);
  manual_entry_->setEnabled(true);
  connect(manual_entry_, &QAction::triggered, this, [this] { toggle_manual(); });
  about_entry_->setEnabled(true);
  connect(about_entry_, &QAction::triggered, this,
          [this] { show_about_dialog(this, theme_manager_->get_current_theme(), &language_); });
  tooltips_ = std::make_unique<TooltipManager>(
      std::vector<TooltipManager::Target>{{transport_button, "tooltip_transport"},
                                          {sync_all_button, "tooltip_sync_all"},
                                          {mute_button, "tooltip_mute"},
                                          {ekg_button, "tooltip_ekg"},
                                          {keys_button, "tooltip_keyboard"},
                                          {color_theme_button, "tooltip_color_theme"},
                                          {simple_view_button, "tooltip_simple_view"},
                                          {taktteller_button, "tooltip_tap_tempo"},
                                          {plus1_button, "tooltip_new_instance"}});
  tooltips_->setup_all_tooltips();
}

// Does nothing until build_help() has made the manual.
void MainWindow::toggle_manual() {
  if (manual_) manual_->toggle();
}

// Needs metronome_ to be set. Both ways of changing a value, slider and manual entry, go through
// the pattern's setter and then through sync_controls_from_model(), so the screen shows what the
// pattern kept and not what was asked for.
void MainWindow::connect_controls() {
  Metronome& m = *metronome_;
  connect(transport_button, &QPushButton::clicked, this, [&m] { m.toggle_metronome(); });
  connect(sync_play_button, &QPushButton::clicked, this, [&m] { m.together().toggle_sync_play(); });
  connect(sync_all_button, &QPushButton::clicked, this, [&m] { m.together().toggle_sync_all(); });
  connect(mute_button, &QPushButton::clicked, this, [&m] { m.toggle_audio_mute(); });
  // Position 405 becomes set_cpm(40.5). The sync afterwards also brings the readout up to date,
  // here to 40.
  connect(cpm_slider, &QSlider::valueChanged, this, [this, &m](int v) {
    m.pattern().set_cpm(static_cast<double>(v) / kCpmScale);
    sync_controls_from_model();
  });
  connect(master_volume_slider, &QSlider::valueChanged, this, [this, &m](int v) {
    m.pattern().set_master_volume(static_cast<double>(v) / kVolumeScale);
    sync_controls_from_model();
  });
  connect(subdivision_volume_slider, &QSlider::valueChanged, this, [this, &m](int v) {
    m.pattern().set_subdivision_volume(static_cast<double>(v) / kVolumeScale);
    sync_controls_from_model();
  });
  // Wraps a setter so that a typed value refreshes the controls as a slider move does. The
  // returned function owns its setter, as it is called long after this method has ended.
  auto apply_and_show = [this](std::function<void(double)> set) {
    return [this, set = std::move(set)](double v) {
      set(v);
      sync_controls_from_model();
    };
  };
  attach_manual_entry(cpm_slider,
                      cpm_manual_entry([&m] { return m.pattern().cpm(); },
                                       apply_and_show([&m](double v) { m.pattern().set_cpm(v); }),
                                       &current_theme_index));
  attach_manual_entry(
      master_volume_slider,
      volume_manual_entry([&m] { return m.pattern().master_volume(); },
                          apply_and_show([&m](double v) { m.pattern().set_master_volume(v); }),
                          &current_theme_index));
  attach_manual_entry(
      subdivision_volume_slider,
      volume_manual_entry([&m] { return m.pattern().subdivision_volume(); },
                          apply_and_show([&m](double v) { m.pattern().set_subdivision_volume(v); }),
                          &current_theme_index));
  sync_controls_from_model();
}

// Copies tempo and volumes from the pattern to the sliders and readouts; before attach() it does
// nothing.
void MainWindow::sync_controls_from_model() {
  if (metronome_ == nullptr) return;
  const BeatPattern& p = metronome_->pattern();
  // Without the blockers, setValue() would send the rounded position back to the pattern: a tempo
  // of 72.46 gives position 725 and would be overwritten with 72.5. The blockers end with the
  // method.
  const QSignalBlocker b1(cpm_slider), b2(master_volume_slider), b3(subdivision_volume_slider);
  // Rounded, not cut off, so that a product just below a whole number does not lose a step.
  cpm_slider->setValue(static_cast<int>(std::lround(p.cpm() * kCpmScale)));
  master_volume_slider->setValue(static_cast<int>(std::lround(p.master_volume() * kVolumeScale)));
  subdivision_volume_slider->setValue(
      static_cast<int>(std::lround(p.subdivision_volume() * kVolumeScale)));
  // The readout drops the fraction: 72.9 shows as 72, while the slider stands at 729.
  cpm_readout->setText(QString::number(static_cast<int>(p.cpm())));
  main_readout->setText(QString::number(float_to_midi(p.master_volume())));
  subdiv_readout->setText(QString::number(float_to_midi(p.subdivision_volume())));
}

// An empty name leaves the title as it is. Only the exact ending ".json" is cut, so "waltz.json"
// gives "MOVRA: waltz" but "waltz.JSON" stays whole.
void MainWindow::update_window_title(const std::string& preset_name) {
  if (preset_name.empty()) return;
  std::string name = preset_name;
  if (name.size() >= 5 && name.ends_with(".json")) name.resize(name.size() - 5);
  setWindowTitle(qs("MOVRA: " + name));
}

// Width x height + x + y, without the window manager's frame: 1200 by 800 at (40, 60) gives
// "1200x800+40+60". A negative position keeps its sign after the plus, as in "+-40".
std::string MainWindow::geometry_text() const {
  const QRect g = geometry();
  return std::to_string(g.width()) + "x" + std::to_string(g.height()) + "+" +
         std::to_string(g.x()) + "+" + std::to_string(g.y());
}

void MainWindow::set_button_icon(QPushButton* button, const char* name, bool small) {
  // The namespace is needed: inside the class the member's name hides the free function of the
  // same name.
  movra::set_button_icon(button, *icons_, name, small);
}

// Qt still counts a minimized window as visible, hence the second test.
bool MainWindow::is_viewable() const {
  return isVisible() && !isMinimized();
}

void MainWindow::set_beat_highlight(int beat, bool lit) {
  if (beat_cards_) beat_cards_->set_highlight(beat, lit);
}

// The number of cards may have changed, so the scroll area's limits are worked out again after
// each rebuild.
void MainWindow::rebuild_beat_cards() {
  if (!beat_cards_) return;
  beat_cards_->rebuild_all_beat_cards();
  fit_card_area();
}

// Sets the limits of the scroll area from the real size of the cards. It uses beat_cards_ without
// a test, so the caller has to check that it exists.
void MainWindow::fit_card_area() {
  slaglist_frame->adjustSize();
  const QSize cards = slaglist_frame->size();
  // Rounds up to whole columns: if a column held 4 cards, 5 cards would give (5 + 3) / 4 = 2. The
  // lower limit of 1 keeps the division below from dividing by zero when there are no cards.
  const int columns =
      std::max(1, (beat_cards_->card_count() + BeatCardBuilder::kCardsPerColumn - 1) /
                      BeatCardBuilder::kCardsPerColumn);
  const int bar = card_scroll_->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  // Room for every card and both scroll bars at most, one column of cards at least; what is
  // left of the window goes to the circle.
  const int column = cards.width() / columns;
  // For cards 600 pixels wide in 3 columns and a bar of 15, the column is 200: the area may be at
  // most 615 wide, at least 215, and prefers min(600, 400) + 15 = 415.
  card_scroll_->setMaximumWidth(cards.width() + bar);
  card_scroll_->setMinimumWidth(column + bar);
  card_scroll_->preferred_width = std::min(cards.width(), kPreferredCardColumns * column) + bar;
  // Few cards ask for no more than their own height: 150 pixels of cards need 150 plus the bar,
  // while 900 pixels need only 200 plus the bar and scroll.
  card_scroll_->setMinimumHeight(std::min(cards.height(), kMinCardAreaHeight) + bar);
  card_scroll_->updateGeometry();
}

void MainWindow::show_total_percentage(const std::string& text) {
  total_label_compact->setText(qs(text));
}

// Cards, sliders and simple view show the same pattern, so they are refreshed together and cannot
// disagree.
void MainWindow::show_pattern_values() {
  if (beat_cards_) beat_cards_->refresh_values();
  sync_controls_from_model();
  if (simple_view_) simple_view_->show_model_values();
}

// False before attach() has made the simple view.
bool MainWindow::simple_active() const {
  return simple_view_ && simple_view_->active();
}

// All three play buttons follow the one running state, whichever of them started it. The icon size
// depends on the simple view at the time of the call, so a change of view needs the icons set
// again.
void MainWindow::show_transport_state(bool running) {
  const bool small = simple_active();
  set_button_icon(transport_button, running ? "stop" : "play", small);
  set_button_icon(sync_play_button, running ? "stop_one" : "play_one", small);
  set_button_icon(sync_all_button, running ? "stop_all" : "play_all", small);
  if (simple_view_) simple_view_->sync_simple_transport_ui(running);
}

void MainWindow::show_mute_state(bool muted) {
  if (simple_view_) simple_view_->show_mute_state(muted);
  show_mute_icon(mute_button, *icons_, muted, simple_active());
}

// The problem is stored, not just shown, so that a language change can word it again.
void MainWindow::show_sound_problem(const SoundProblem& problem) {
  sound_problem_ = problem;
  show_banners();
}

// Sets closing_ at once and closes later. closeEvent() reads the flag to tell a finished shutdown
// from a user's request to close.
void MainWindow::close_window() {
  closing_ = true;
  // Queued: the shutdown may itself run inside this window's close event.
  QTimer::singleShot(0, this, &QWidget::close);
}

// The window system can deliver a size below the minimum. With a minimum of 900 x 600, an event of
// 700 x 650 gives 900 x 650, which differs, so a resize is queued; once both sides are large
// enough the sizes are equal and it stops.
void MainWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  const QSize least = event->size().expandedTo(minimumSize());
  if (least != event->size()) {
    // Works from the size at the time it runs, since the window may have been resized again
    // meanwhile.
    QTimer::singleShot(0, this, [this] { resize(size().expandedTo(minimumSize())); });
  }
}

// On a user's close, the first pass runs the shutdown; a later pass, with closing_ set, skips it
// and lets the window go. Without a metronome there is nothing to shut down and the window closes
// at once.
void MainWindow::closeEvent(QCloseEvent* event) {
  if (!closing_ && metronome_ != nullptr) {
    // The shutdown silences MIDI, stops the transport and releases sound and MIDI; it ends by
    // asking this window to close.
    emit shutdown_started();
    metronome_->cleanup();
  }
  // Not the same test as above, because cleanup() may have led to close_window() and set closing_
  // by now. If so, this event is accepted; if not, the window stays open until the shutdown asks
  // it to close.
  if (!closing_ && metronome_ != nullptr) {
    event->ignore();
    return;
  }
  event->accept();
  // Every tool window goes with the main window, whoever its parent is.
  for (QWidget* window : QApplication::topLevelWidgets()) {
    // topLevelWidgets() returns its own list, so closing windows does not disturb the loop. This
    // window is left out because its close is already under way.
    if (window != this && window->isVisible()) window->close();
  }
  // Sent last, after the visible tool windows have been asked to close.
  emit closed();
}

}  // namespace movra
