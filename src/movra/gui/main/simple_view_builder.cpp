/*
 * Switches the main window between its full layout and a compact one. Callers set simple_view_
 * first and then run _update_simple_view, which brings frames, toolbar and icons into line with
 * the flag and has the metronome show its transport and mute state again. The compact bar and the
 * status line are built on the way in and deleted on the way out; they are held in QPointers, so a
 * null pointer tells the other methods that there is nothing to update. Tempo flows both ways: the
 * slider writes to the pattern, and set_bar_tempo shows the pattern's value without writing it
 * back.
 */
#include "movra/gui/main/simple_view_builder.hpp"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "movra/gui/cards/manual_entry.hpp"
#include "movra/gui/look/icons.hpp"
#include "movra/gui/look/style_manager.hpp"
#include "movra/gui/look/theme_manager.hpp"
#include "movra/gui/main/main_window.hpp"
#include "movra/gui/widgets/hover.hpp"
#include "movra/hub/metronome.hpp"
#include "movra/utils/command_line.hpp"

namespace movra {

namespace {

constexpr int kCell = 30;  // the bar's transport cells, pixels square
constexpr int kTempoSliderLength = 110;
constexpr int kStatusInset = 6;  // the status line's distance from the window's corner
constexpr int kFullMinWidthColumn0 = 220;
constexpr int kSmallFullSize = 600;  // a saved size below this is taken from the screen
constexpr const char* kSimpleOnText = "\u25C9";
constexpr const char* kSimpleOnColour = "#FF8C00";
constexpr const char* kSimpleOffText = "\u25D0";
constexpr const char* kSimpleOffColour = "#d8b586";
constexpr const char* kFallbackGeometry = "880x750";
constexpr std::pair<int, int> kFallbackSize{880, 750};
constexpr std::pair<int, int> kNoScreenSize{1200, 900};
constexpr std::pair<int, int> kScreenMargin{100, 150};
constexpr int kReapplyMs[] = {50, 150};

QColor colour(std::string_view text) {
  return QColor(QString::fromUtf8(text.data(), static_cast<int>(text.size())));
}

void set_text_colour(QWidget* w, const QColor& c) {
  QPalette palette = w->palette();
  palette.setColor(QPalette::WindowText, c);
  w->setPalette(palette);
}

// The available screen area of the window's screen; empty when there is none.
QSize available_size(const QWidget& window) {
  const QScreen* screen = window.screen();
  return screen != nullptr ? screen->availableGeometry().size() : QSize();
}

// A minimum size never larger than the screen can show.
QSize capped_to_screen(const QWidget& window, QSize size) {
  const QSize available = available_size(window);
  return available.isValid() ? size.boundedTo(available) : size;
}

// "Vol 50%  Sub 50%": each volume as a whole percentage, halves to the even neighbour.
QString status_text(double master, double sub) {
  auto percent = [](double v) {
    // Under the default rounding mode 0.125 gives 12.5 and shows 12, while 0.375 gives 37.5 and
    // shows 38. A volume that is not finite shows as 0, since casting it to int would be
    // undefined.
    return QString::number(static_cast<int>(std::nearbyint(std::isfinite(v) ? v * 100.0 : 0.0)));
  };
  return "Vol " + percent(master) + "%  Sub " + percent(sub) + "%";
}

}  // namespace

SimpleViewBuilder::SimpleViewBuilder(Metronome& metronome, MainWindow& window)
    : QObject(&window), metronome_(metronome), window_(window) {
  // The slider's value is not used: the signal only prompts a new reading of the pattern's
  // volumes. While the simple view is off the refresh returns at once.
  for (QSlider* volume : {window_.master_volume_slider, window_.subdivision_volume_slider}) {
    connect(volume, &QSlider::valueChanged, this, [this] { refresh_simple_status(); });
  }
  window_.installEventFilter(this);  // keeps the status line in its corner
  if (ThemeManager* themes = window_.theme_manager()) {
    themes->add_hook(ThemeStep::MainWindow, this, [this](const ThemeRecord&) {
      if (simple_view_) update_toolbar(true);  // the walk gave the button the theme's colour
    });
  }
}

SimpleViewBuilder::~SimpleViewBuilder() = default;

// ---------------------------------------------------------------- switching

void SimpleViewBuilder::toggle_simple_view() {
  // The size is taken only on the way in. On the way out the window has its compact size, and
  // saving that would lose the one to go back to.
  if (!simple_view_) {
    const std::string present = window_.geometry_text();
    _pre_simple_geometry = !present.empty()                    ? present
                           : !window_.startup_geometry.empty() ? window_.startup_geometry
                                                               : kFallbackGeometry;
  }
  simple_view_ = !simple_view_;
  _update_simple_view();
}

void SimpleViewBuilder::force_simple_view() {
  // With nothing saved here, leaving the view later falls back to an earlier saved geometry, then
  // to the window's start-up geometry, then to 880x750.
  simple_view_ = true;
  _update_simple_view();
  for (const int delay : kReapplyMs) {
    // The user may have left the simple view before the timer fires, so the flag is read again. A
    // repeated update builds nothing twice, because the bar and the status line are each created
    // only when absent. With this as context, the timers end with the builder.
    QTimer::singleShot(delay, this, [this] {
      if (simple_view_) _update_simple_view();
    });
  }
}

void SimpleViewBuilder::_update_simple_view() {
  // The layout comes first because it creates or deletes the bar. New bar buttons start with the
  // icons of a stopped metronome, so the real running and mute states are passed on last, when the
  // buttons are there.
  update_layout(simple_view_);
  update_toolbar(simple_view_);
  swap_icons(simple_view_);
  metronome_._set_transport_ui(metronome_.flags().running);
  metronome_._update_mute_buttons();
}

void SimpleViewBuilder::update_layout(bool simple) {
  QWidget* root = window_.centralWidget();
  auto* grid = qobject_cast<QGridLayout*>(root->layout());
  // Two frames are looked up by object name and may come back null, hence the checks in both
  // loops. The banner frame must stay at index 0: the loop that shows the frames again leaves that
  // entry out.
  QWidget* frames[] = {root->findChild<QWidget*>("top_frame"),
                       window_.sliders_frame,
                       window_.new_instance_frame,
                       window_.midi_bar_frame,
                       root->findChild<QWidget*>("bottom_frame"),
                       window_.right_controls_frame};
  if (simple) {
    for (QWidget* frame : frames) {
      if (frame != nullptr) frame->hide();
    }
    create_simple_transport_controls();
    if (grid != nullptr) grid->setColumnMinimumWidth(0, 0);
    // The minimum has to come down before the resize. Leaving the simple view sets the minimum to
    // the full size, and Qt holds a resize to the minimum, so in the other order the window would
    // stay large.
    window_.setMinimumSize(capped_to_screen(window_, QSize(kWidth, kMinHeight)));
    window_.resize(kWidth, kHeight);
    create_status_label();
    return;
  }
  remove_simple_transport_controls();
  destroy_status_label();
  for (QWidget* frame : frames) {
    if (frame != nullptr && frame != frames[0]) frame->show();
  }
  window_.show_banners();  // the banner frame only when it has something to say
  if (grid != nullptr) grid->setColumnMinimumWidth(0, kFullMinWidthColumn0);
  restore_full_geometry();
}

void SimpleViewBuilder::restore_full_geometry() {
  const std::string& saved = !_pre_simple_geometry.empty()       ? _pre_simple_geometry
                             : !window_.startup_geometry.empty() ? window_.startup_geometry
                                                                 : std::string();
  // When the text yields no size, both sides come from the fallback, 880 by 750.
  auto [width, height] = geometry_size(saved).value_or(kFallbackSize);
  if (width < kSmallFullSize || height < kSmallFullSize) {
    // The window had not been drawn yet when its size was taken: fill the screen instead.
    const QScreen* screen = window_.screen();
    const QSize screen_size = screen != nullptr ? screen->size() : QSize();
    // One side under 600 replaces both: a saved 200x700 on a 1920x1080 screen becomes 1820x930.
    // Without a valid screen the size is 1200x900.
    std::tie(width, height) = screen_size.isValid()
                                  ? std::pair{screen_size.width() - kScreenMargin.first,
                                              screen_size.height() - kScreenMargin.second}
                                  : kNoScreenSize;
  }
  // The window keeps its present position and cannot be made smaller than the restored size.
  window_.setMinimumSize(capped_to_screen(window_, QSize(width, height)));
  window_.resize(width, height);
}

void SimpleViewBuilder::update_toolbar(bool simple) {
  window_.ekg_button->setVisible(!simple);
  window_.simple_view_button->setText(simple ? kSimpleOnText : kSimpleOffText);
  set_text_colour(window_.simple_view_button, QColor(simple ? kSimpleOnColour : kSimpleOffColour));
}

void SimpleViewBuilder::swap_icons(bool simple) {
  // The transport and mute buttons follow in show_transport_state / show_mute_state.
  const std::pair<QLabel*, std::string_view> labels[] = {
      {window_.color_theme_button, "farge"},
      {window_.keys_button, "keys"},
      {window_.ekg_button, "puls"},
      {window_.plus1_button, IconRegistry::kPlusOne}};
  for (const auto& [label, base] : labels) {
    const QPixmap pixmap = window_.icons().icon_for(base, simple);
    // A missing icon leaves the label with the picture it has instead of blanking it.
    if (!pixmap.isNull()) label->setPixmap(pixmap);
  }
}

// ---------------------------------------------------------------- the transport bar

QPushButton* SimpleViewBuilder::make_bar_button(QWidget* parent, const char* icon) {
  // Puts the button in a fixed square cell and the cell in a holder that adds 2 pixels on either
  // side, then appends the holder to the parent's layout. The parent must therefore have its
  // layout before this is called.
  QFrame* cell = _square_cell(parent, kCell, kCell);
  auto* button = new QPushButton(cell);
  set_named_style(button, kIconButton);
  button->installEventFilter(this);  // Space does not press it
  set_button_icon(button, window_.icons(), icon, true);
  cell->layout()->addWidget(button);
  auto* holder = new QWidget(parent);
  auto* holder_layout = new QHBoxLayout(holder);
  holder_layout->setContentsMargins(2, 0, 2, 0);
  holder_layout->addWidget(cell);
  parent->layout()->addWidget(holder);
  return button;
}

void SimpleViewBuilder::create_simple_transport_controls() {
  auto* circle_grid = window_.circle_embed_frame != nullptr
                          ? qobject_cast<QGridLayout*>(window_.circle_embed_frame->layout())
                          : nullptr;
  // The second condition keeps the timed repeats of force_simple_view from adding another bar;
  // without a grid to hold it no bar is made and the pointers stay null.
  if (circle_grid == nullptr || simple_transport_frame) return;
  Metronome& m = metronome_;

  auto* frame = new QWidget(window_.circle_embed_frame);
  frame->setObjectName("simple_transport_frame");
  frame->setAutoFillBackground(true);
  auto* lines = new QVBoxLayout(frame);
  lines->setContentsMargins(0, 4, 0, 0);
  lines->setSpacing(0);

  auto* top = new QWidget(frame);
  auto* top_row = new QHBoxLayout(top);
  top_row->setContentsMargins(0, 0, 0, 2);
  top_row->setSpacing(2);
  for (const auto& [text, action] :
       {std::pair<const char*, std::function<void()>>{"\u2212",
                                                      [&m] {
                                                        // Beats are removed from the end: with 4 beats index
                                                        // 3 goes. The last remaining beat cannot be removed
                                                        // here.
                                                        const int n = m.pattern().num_beats();
                                                        if (n > 1) m.remove_slag(n - 1);
                                                      }},
        std::pair<const char*, std::function<void()>>{"+", [&m] { m.add_slag(); }}}) {
    auto* button = new QPushButton(QString::fromUtf8(text), top);
    set_named_style(button, kGhostMiniButton);
    // Measuring two zeros instead of the button's own sign gives both buttons the same width in
    // whatever font is set.
    button->setFixedWidth(button->fontMetrics().horizontalAdvance("00") + 12);
    connect(button, &QPushButton::clicked, this, action);
    top_row->addWidget(button);
  }
  top_row->addStretch(1);
  lines->addWidget(top);

  auto* bar = new QWidget(frame);
  auto* bar_row = new QHBoxLayout(bar);
  bar_row->setContentsMargins(0, 9, 0, 0);
  bar_row->setSpacing(0);
  simple_transport_button = make_bar_button(bar, "play");
  simple_sync_play_button = make_bar_button(bar, "play_one");
  simple_sync_all_button = make_bar_button(bar, "play_all");
  simple_mute_button = make_bar_button(bar, "mute");
  connect(simple_transport_button, &QPushButton::clicked, this, [&m] { m.toggle_metronome(); });
  connect(simple_sync_play_button, &QPushButton::clicked, this,
          [&m] { m.together().toggle_sync_play(); });
  connect(simple_sync_all_button, &QPushButton::clicked, this,
          [&m] { m.together().toggle_sync_all(); });
  connect(simple_mute_button, &QPushButton::clicked, this, [&m] { m.toggle_audio_mute(); });
  bar_row->addSpacing(4);
  bar_row->addStretch(1);
  bar_row->addSpacing(4);

  simple_cpm_readout = new QLabel(bar);
  simple_cpm_readout->setFont(default_font(10));
  simple_cpm_readout->setContentsMargins(0, 0, 2, 0);
  simple_cpm_readout->installEventFilter(this);  // double- or right-click: the typed entry
  bar_row->addWidget(simple_cpm_readout);
  simple_cpm_slider = new QSlider(Qt::Horizontal, bar);
  simple_cpm_slider->setRange(static_cast<int>(BeatPattern::kMinCpm),
                              static_cast<int>(BeatPattern::kMaxCpm));
  simple_cpm_slider->setFixedWidth(kTempoSliderLength);
  set_named_style(simple_cpm_slider, kScaleStyle);
  bar_row->addWidget(simple_cpm_slider);
  // The slider takes its value before its signal is connected, so building the bar does not write
  // a truncated tempo into the pattern.
  set_bar_tempo(m.pattern().cpm());
  // Only the user's moves set the tempo: a tempo set elsewhere is shown under a signal
  // blocker, so a peer's 57.4 CPM is not cut to 57 by this whole-number slider.
  connect(simple_cpm_slider, &QSlider::valueChanged, this, [this, &m](int cpm) {
    simple_cpm_readout->setText(QString::number(cpm));
    m.pattern().set_cpm(cpm);
    window_.sync_controls_from_model();
  });
  attach_manual_entry(simple_cpm_slider, tempo_entry());
  lines->addWidget(bar);

  circle_grid->addWidget(frame, 3, 0);
  // The recolouring walks the frame's tree, so it runs once all the children have been added.
  apply_theme_to(frame);
  simple_transport_frame = frame;
  show_mute_state(m.flags().global_muted);
}

// Shared by the entry attached to the slider and the one opened from the readout. The tempo is
// read from the pattern when asked for, so the entry can start from a fraction that the slider
// cannot show. After a typed value the bar is set explicitly.
ManualEntrySpec SimpleViewBuilder::tempo_entry() {
  // A typed tempo is whole; it sets the main tempo and this bar.
  return cpm_manual_entry([this] { return metronome_.pattern().cpm(); },
                          [this](double cpm) {
                            metronome_.pattern().set_cpm(cpm);
                            window_.sync_controls_from_model();
                            set_bar_tempo(cpm);
                          },
                          &window_.current_theme_index);
}

void SimpleViewBuilder::apply_theme_to(QWidget* frame) {
  ThemeManager* themes = window_.theme_manager();
  if (themes == nullptr) return;
  const ThemeRecord& theme = themes->get_current_theme();
  QPalette palette = frame->palette();
  // The Window colour shows only on a widget that fills its background, which is why both callers
  // turn on autoFillBackground before they call this.
  palette.setColor(QPalette::Window, colour(theme.bg));
  frame->setPalette(palette);
  ThemeManager::recolour_tree(frame, theme);
}

void SimpleViewBuilder::remove_simple_transport_controls() {
  // Qt deletes the children with the frame, and the QPointers to the buttons, slider and readout
  // become null by themselves. Later calls such as set_bar_tempo rely on that to return early.
  if (simple_transport_frame) delete simple_transport_frame.data();
}

void SimpleViewBuilder::set_bar_tempo(double cpm) {
  if (!simple_cpm_slider) return;
  const int whole = static_cast<int>(cpm);
  // The blocked signal also keeps the slider's handler from writing the readout, so the readout is
  // set here by hand. The cast cuts the fraction: 57.9 shows as 57.
  const QSignalBlocker blocker(simple_cpm_slider);
  simple_cpm_slider->setValue(whole);
  simple_cpm_readout->setText(QString::number(whole));
}

void SimpleViewBuilder::show_model_values() {
  set_bar_tempo(metronome_.pattern().cpm());
  refresh_simple_status();
}

void SimpleViewBuilder::sync_simple_transport_ui(bool running) {
  // Nothing is lost by returning: on the next entry _update_simple_view passes the running state
  // on after the bar has been built.
  if (!simple_view_ || !simple_transport_frame) return;
  const std::pair<QPushButton*, const char*> buttons[] = {
      {simple_transport_button, running ? "stop" : "play"},
      {simple_sync_play_button, running ? "stop_one" : "play_one"},
      {simple_sync_all_button, running ? "stop_all" : "play_all"}};
  for (const auto& [button, icon] : buttons) set_button_icon(button, window_.icons(), icon, true);
}

void SimpleViewBuilder::show_mute_state(bool muted) {
  if (simple_mute_button) show_mute_icon(simple_mute_button, window_.icons(), muted, true);
}

// ---------------------------------------------------------------- the status line

void SimpleViewBuilder::create_status_label() {
  // The frame is a child of the central widget but is not added to its layout, so it floats over
  // the content and place_status_label must position it. An existing frame only gets its text
  // refreshed.
  if (!_simple_status_frame) {
    auto* frame = new QWidget(window_.centralWidget());
    frame->setObjectName("simple_status_frame");
    frame->setAutoFillBackground(true);
    auto* layout = new QHBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    _simple_status_label = new QLabel(frame);
    _simple_status_label->setFont(default_font(8));
    _simple_status_label->setContentsMargins(2, 1, 2, 1);
    layout->addWidget(_simple_status_label);
    apply_theme_to(frame);
    _simple_status_frame = frame;
    // No layout shows this frame, and a child created under a visible parent stays hidden until it
    // is shown explicitly.
    frame->show();
  }
  refresh_simple_status();
}

void SimpleViewBuilder::destroy_status_label() {
  if (_simple_status_frame) delete _simple_status_frame.data();
}

void SimpleViewBuilder::refresh_simple_status() {
  if (!simple_view_ || !_simple_status_label) return;
  _simple_status_label->setText(
      status_text(metronome_.pattern().master_volume(), metronome_.pattern().subdivision_volume()));
  // The text decides the frame's width, so the frame is placed again after each change to stay
  // against the right edge.
  place_status_label();
}

void SimpleViewBuilder::place_status_label() {
  if (!_simple_status_frame) return;
  // The size must be current before the position is worked out. In a 420x360 central widget a
  // 120x16 frame goes to x 294 and y 338, which leaves 6 pixels on both sides. Raising it keeps it
  // above its siblings.
  _simple_status_frame->adjustSize();
  const QWidget* root = window_.centralWidget();
  _simple_status_frame->move(root->width() - _simple_status_frame->width() - kStatusInset,
                             root->height() - _simple_status_frame->height() - kStatusInset);
  _simple_status_frame->raise();
}

// ---------------------------------------------------------------- events

bool SimpleViewBuilder::eventFilter(QObject* watched, QEvent* event) {
  // One filter serves the window, the readout and the bar's buttons, told apart by the watched
  // object. Returning false lets the event go on to its target, so the window still handles its
  // own resize; true stops it.
  const QEvent::Type type = event->type();
  if (watched == &window_) {
    if (type == QEvent::Resize) place_status_label();
    return false;
  }
  if (watched == simple_cpm_readout.data()) {
    const bool right_click = type == QEvent::MouseButtonPress &&
                             static_cast<QMouseEvent*>(event)->button() == Qt::RightButton;
    // A plain left press passes through. The slider is checked because the entry is attached to it
    // and not to the readout.
    if ((type == QEvent::MouseButtonDblClick || right_click) && simple_cpm_slider) {
      open_manual_entry(simple_cpm_slider, tempo_entry());
      return true;
    }
    return false;
  }
  if (type == QEvent::KeyPress || type == QEvent::KeyRelease) {
    return static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space;  // on the bar's buttons
  }
  return false;
}

}  // namespace movra
