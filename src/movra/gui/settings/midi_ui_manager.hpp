#pragma once
// The MIDI menu of the main window: the controller submenu (favourites, then every number
// 0..127, one radio choice shared by all), the entry that opens the configuration window, and
// the status text of the MIDI bar, which follows every change of the open ports.
// GUI thread only.

#include <QPointer>
#include <memory>

class QLabel;
class QMenu;

namespace movra {

class LanguageRefresher;
class Metronome;
class MidiConfigWindow;
class ThemeManager;

class MidiUiManager {
 public:
  static constexpr int kFavourites[] = {1, 4, 7, 10, 11, 64};

  // midi_menu: the main window's MIDI menu with the configuration entry; cc_menu: its
  // controller submenu; status_label: the MIDI bar's label, which shows the status text from
  // now on, in the current language.
  MidiUiManager(Metronome& metronome, QMenu* midi_menu, QMenu* cc_menu, QLabel* status_label,
                ThemeManager& themes, LanguageRefresher& language);
  ~MidiUiManager();
  MidiUiManager(const MidiUiManager&) = delete;
  MidiUiManager& operator=(const MidiUiManager&) = delete;

  // Builds the CC submenu anew and connects the configuration entry; a failure is logged.
  void safe_rebuild_menus();
  // The controller number that steers the speed from now on; saved at once.
  void select_cc_from_menu(int cc_num);
  // Opens or closes the configuration window (the menu entry and the M key).
  void toggle_midi_config_window();

  MidiConfigWindow& config_window() { return *config_window_; }
  QMenu* cc_menu() const { return cc_menu_; }

 private:
  void rebuild_menus();

  Metronome& metronome_;
  QPointer<QMenu> midi_menu_;
  QPointer<QMenu> cc_menu_;
  std::unique_ptr<MidiConfigWindow> config_window_;
};

}  // namespace movra
