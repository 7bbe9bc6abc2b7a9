#pragma once
// The simple view: the main window shrunk to the circle with its toolbar and a compact
// transport bar below it (remove / add a beat, the four transport buttons with small icons,
// a whole-number tempo slider with its readout), and a tiny volume status line floating in
// the bottom-right corner. Every other frame is hidden and keeps working; leaving restores the
// full layout at the size the window had before. GUI thread only.

#include <QObject>
#include <QPointer>
#include <string>

class QLabel;
class QPushButton;
class QSlider;
class QWidget;

namespace movra {

class MainWindow;
class Metronome;
struct ManualEntrySpec;

class SimpleViewBuilder : public QObject {
 public:
  static constexpr int kWidth = 420;
  static constexpr int kHeight = 360;
  static constexpr int kMinHeight = 340;

  // Both outlive the builder.
  SimpleViewBuilder(Metronome& metronome, MainWindow& window);
  ~SimpleViewBuilder() override;

  // Whether the simple view is shown.
  bool active() const { return simple_view_; }

  // The toolbar button and Z: entering saves the window's geometry for the way back.
  void toggle_simple_view();
  // --simple at start-up: on, and again 50 ms and 150 ms later while still on, so that a later
  // layout pass of the start-up cannot undo it. Saves no geometry.
  void force_simple_view();

  // The icons of the transport bar for the running state, and of its mute button.
  void sync_simple_transport_ui(bool running);
  void show_mute_state(bool muted);
  // Another writer (a preset, another instance) set the tempo or the volumes: the bar's slider
  // and readout show the tempo as a whole number, the status line the volumes.
  void show_model_values();
  // "Vol x%  Sub y%" from the model's volumes.
  void refresh_simple_status();

  // The bar's widgets; null while the simple view is off.
  QPointer<QWidget> simple_transport_frame;
  QPointer<QPushButton> simple_transport_button;
  QPointer<QPushButton> simple_sync_play_button;
  QPointer<QPushButton> simple_sync_all_button;
  QPointer<QPushButton> simple_mute_button;
  QPointer<QLabel> simple_cpm_readout;
  QPointer<QSlider> simple_cpm_slider;
  QPointer<QWidget> _simple_status_frame;
  QPointer<QLabel> _simple_status_label;

  // The geometry text saved when the simple view was entered by toggling; empty when not.
  std::string _pre_simple_geometry;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void _update_simple_view();
  void update_layout(bool simple);
  void update_toolbar(bool simple);
  void swap_icons(bool simple);
  void create_simple_transport_controls();
  void remove_simple_transport_controls();
  void create_status_label();
  void destroy_status_label();
  void place_status_label();
  void restore_full_geometry();
  void set_bar_tempo(double cpm);
  ManualEntrySpec tempo_entry();
  void apply_theme_to(QWidget* frame);
  QPushButton* make_bar_button(QWidget* parent, const char* icon);

  Metronome& metronome_;
  MainWindow& window_;
  bool simple_view_ = false;
};

}  // namespace movra
