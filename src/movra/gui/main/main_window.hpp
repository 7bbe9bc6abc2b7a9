#pragma once
// The main window: menus, the tempo and volume sliders with their readouts, the transport
// buttons, the toolbar above the circle, the MIDI status bar, the add-beat row and the beat
// cards. Built before the hub exists; the hub takes it over through attach().

#include <QMainWindow>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "movra/gui/look/language_refresher.hpp"
#include "movra/gui/main/qt_translation.hpp"
#include "movra/hub/metronome_view.hpp"
#include "movra/utils/file_notices.hpp"

class QActionGroup;
class QLabel;
class QMenu;
class QPushButton;
class QSlider;

namespace movra {

class AudioSettingsWindow;
class BeatCardBuilder;
class CircleView;
class EkgView;
class IconRegistry;
class InputHandler;
class SimpleViewBuilder;
class Metronome;
class MidiUiManager;
class PianoKeyboardWindow;
class PracticeWindow;
class PresetFiles;
class SetlistWindow;
class TrainerWindow;
class StyleManager;
class ThemeManager;
class ManualWindow;
class TooltipManager;
class SquareAddButton;
class TaktTellerHost;

class CardScrollArea;

class MainWindow : public QMainWindow, public MetronomeView {
  Q_OBJECT

 public:
  static constexpr int kMinWidth = 880;
  static constexpr int kMinHeight = 750;

  // GUI thread: builds the window, its menus and widgets (the icons must be loadable). The
  // minimum size is capped to the screen's available area.
  MainWindow();
  ~MainWindow() override;

  // The hub takes the window over: connections, styles for the current theme, beat cards, the
  // File menu's preset entries.
  void attach(Metronome& metronome);
  // Shows the model's tempo and volumes on the sliders and readouts.
  void sync_controls_from_model();
  // After a preset is applied: "MOVRA: " + name without a trailing ".json".
  void update_window_title(const std::string& preset_name);
  // The banner frame above everything shows while the sound or the settings banner has text.
  void show_banners();
  // The geometry text Qt reports ("880x750+100+200").
  std::string geometry_text() const;
  // The geometry right after start-up, where the full view returns from the simple view.
  std::string startup_geometry = "880x750";
  // The colour theme in use, into color_themes(): always 0..9.
  int current_theme_index = 0;
  // Makes code the current language and relabels every registered text; the language menu
  // runs it.
  void switch_language(const std::string& code);

  // MetronomeView
  bool is_viewable() const override;
  void set_beat_highlight(int beat, bool lit) override;
  void rebuild_beat_cards() override;
  void show_total_percentage(const std::string& text) override;
  void show_pattern_values() override;
  void show_transport_state(bool running) override;
  void show_mute_state(bool muted) override;
  void show_sound_problem(const SoundProblem& problem) override;
  void close_window() override;

  // Widgets other parts reach by name.
  QWidget* sliders_frame = nullptr;
  QWidget* circle_embed_frame = nullptr;
  QWidget* right_controls_frame = nullptr;
  QWidget* midi_bar_frame = nullptr;
  QWidget* slaglist_frame = nullptr;
  QWidget* circle_embed_canvas = nullptr;
  QWidget* new_instance_frame = nullptr;
  QSlider* cpm_slider = nullptr;
  QSlider* master_volume_slider = nullptr;
  QSlider* subdivision_volume_slider = nullptr;
  QLabel* tempo_heading = nullptr;
  QLabel* volume_heading = nullptr;
  QLabel* subdiv_heading = nullptr;
  QLabel* cpm_readout = nullptr;
  QLabel* main_readout = nullptr;
  QLabel* subdiv_readout = nullptr;
  QPushButton* transport_button = nullptr;
  QPushButton* sync_play_button = nullptr;
  QPushButton* sync_all_button = nullptr;
  QPushButton* mute_button = nullptr;
  QLabel* simple_view_button = nullptr;
  QLabel* color_theme_button = nullptr;
  QLabel* keys_button = nullptr;
  QLabel* ekg_button = nullptr;
  QLabel* plus1_button = nullptr;
  QLabel* midi_status_label = nullptr;
  QPushButton* taktteller_button = nullptr;
  QLabel* total_label_compact = nullptr;
  QLabel* sound_banner = nullptr;  // in top_frame; shown only while clicks are silent
  // In top_frame; names each settings or language file that could not be written (the
  // language file's line goes when a later switch saves it).
  QLabel* settings_banner = nullptr;
  SquareAddButton* _square_add_canvas = nullptr;
  QMenu* file_menu = nullptr;
  QMenu* rhythm_menu = nullptr;
  QMenu* midi_menu = nullptr;
  QMenu* help_menu = nullptr;
  QMenu* language_menu = nullptr;
  QMenu* midi_in_cc_menu = nullptr;  // disabled while it holds no item

  CircleView* circle_view = nullptr;  // on circle_embed_canvas once the hub has taken over

  IconRegistry& icons() { return *icons_; }
  EkgView* ekg_view() { return ekg_view_.get(); }
  ThemeManager* theme_manager() { return theme_manager_.get(); }
  // Every window registers the texts it shows here, so that a language switch relabels it.
  LanguageRefresher& language_refresher() { return language_; }
  // The bar counter behind the tap button; null until attach().
  TaktTellerHost* taktteller() { return taktteller_.get(); }
  // The simple view; null until attach().
  SimpleViewBuilder* simple_view_builder() { return simple_view_.get(); }
  // The manual and the toolbar's tooltips; null until attach().
  ManualWindow* manual() { return manual_.get(); }
  TooltipManager* tooltips() { return tooltips_.get(); }
  // Opens the manual, or closes it when it is open (H, the Help menu).
  void toggle_manual();
  // The MIDI menu and status, and the sound settings window; null until attach().
  MidiUiManager* midi_ui() { return midi_ui_.get(); }
  AudioSettingsWindow* audio_settings() { return audio_settings_.get(); }
  PracticeWindow* practice_window() { return practice_window_.get(); }
  // The piano keyboard window with the loop pads; null until attach().
  PianoKeyboardWindow* keyboard() { return keyboard_.get(); }
  // The single-key shortcuts; null until attach().
  InputHandler* input_handler() { return input_handler_.get(); }
  // Preset files: the File menu's save, import and batch import; null until attach().
  PresetFiles* preset_files() { return preset_files_.get(); }
  SetlistWindow* setlist_window() { return setlist_.get(); }
  TrainerWindow* trainer_window() { return trainer_.get(); }

 signals:
  // The close request was taken: the hub's shutdown starts now.
  void shutdown_started();
  // The shutdown is over and every window of the program is closed: the process may end.
  void closed();

 protected:
  void closeEvent(QCloseEvent* event) override;
  // A size below the minimum (set from outside, where no window manager keeps the minimum) is
  // grown back to it, so that the play buttons always show.
  void resizeEvent(QResizeEvent* event) override;

 private:
  void build_menus();
  void build_sound_banner(QWidget* top_frame);
  // Shows or clears the settings banner's line for one file.
  void show_settings_unsaved(const std::string& path, bool unsaved);
  void build_right_controls();
  void build_circle_frame();
  void build_midi_bar();
  void build_add_row();
  // The card area: room for every card when the window has it, else one column at least and
  // the rest scrolled.
  void fit_card_area();
  void append_file_entries();
  void connect_controls();
  void build_help();
  void set_button_icon(QPushButton* button, const char* name, bool small);
  bool simple_active() const;

  CardScrollArea* card_scroll_ = nullptr;
  std::unique_ptr<IconRegistry> icons_;
  std::unique_ptr<StyleManager> style_manager_;
  std::unique_ptr<ThemeManager> theme_manager_;
  std::unique_ptr<BeatCardBuilder> beat_cards_;
  LanguageRefresher language_;
  QtTranslation qt_translation_;
  SoundProblem sound_problem_;
  std::set<std::string> unsaved_files_;
  std::vector<FileNotice> file_notices_;  // files refused or locks held, shown in the banner
  std::unique_ptr<TaktTellerHost> taktteller_;
  std::unique_ptr<MidiUiManager> midi_ui_;
  std::unique_ptr<AudioSettingsWindow> audio_settings_;
  std::unique_ptr<PracticeWindow> practice_window_;
  std::unique_ptr<PianoKeyboardWindow> keyboard_;
  std::unique_ptr<EkgView> ekg_view_;
  std::unique_ptr<SimpleViewBuilder> simple_view_;
  std::unique_ptr<InputHandler> input_handler_;
  std::unique_ptr<ManualWindow> manual_;
  std::unique_ptr<TooltipManager> tooltips_;
  std::unique_ptr<PresetFiles> preset_files_;
  std::unique_ptr<TrainerWindow> trainer_;
  std::unique_ptr<SetlistWindow> setlist_;
  QAction* about_entry_ = nullptr;
  QAction* manual_entry_ = nullptr;
  Metronome* metronome_ = nullptr;
  bool closing_ = false;
};

}  // namespace movra
