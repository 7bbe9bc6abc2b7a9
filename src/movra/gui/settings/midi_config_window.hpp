#pragma once
// The MIDI configuration window: every input and output port of the system in two
// multi-select lists (this program's own ports are not offered). Selecting a row turns its
// port on, deselecting it turns it off; the lists always show what is chosen, so a port that
// would not open is shown unselected, and the status line below says why. Refresh reopens
// chosen ports whose devices came back. The window is built each time it opens and remembers
// its size and place until the program ends. GUI thread only.

#include <QPointer>
#include <QRect>
#include <QWidget>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "movra/midi/midi_port_selection.hpp"
#include "movra/model/themes.hpp"
#include "movra/gui/widgets/tool_window.hpp"

class QLabel;
class QListWidget;
class QPushButton;

namespace movra {

class LanguageRefresher;
class ThemeManager;

class MidiConfigWindow {
 public:
  static constexpr int kWidth = 650;
  static constexpr int kHeight = 600;
  static constexpr int kFillDelayMs = 50;

  // Texts follow the language through language; all three outlive the window.
  MidiConfigWindow(MidiPortSelection& ports, ThemeManager& themes, LanguageRefresher& language);
  ~MidiConfigWindow();
  MidiConfigWindow(const MidiConfigWindow&) = delete;
  MidiConfigWindow& operator=(const MidiConfigWindow&) = delete;

  // Closes the window when it is open, else builds it.
  void toggle();
  // Refills both lists from the port listing, if the window is open.
  void refresh_ports();
  // Remembers the geometry and destroys the window.
  void close();

  QWidget* window() const { return window_.data(); }
  QListWidget* in_listbox() const { return in_listbox_; }
  QListWidget* out_listbox() const { return out_listbox_; }
  QLabel* status_line() const { return status_line_; }
  QPushButton* refresh_button() const { return refresh_button_; }
  QPushButton* disconnect_inputs_button() const { return disconnect_inputs_; }
  QPushButton* disconnect_outputs_button() const { return disconnect_outputs_; }

 private:
  void open();
  void fill(QListWidget* list, const std::vector<std::string>& names,
            const std::set<std::string>& chosen);
  void selection_changed(MidiDirection direction);
  void apply_theme(const ThemeRecord& theme);

  MidiPortSelection& ports_;
  ThemeManager& themes_;
  LanguageRefresher& language_;
  QPointer<ToolWindow> window_;
  QListWidget* in_listbox_ = nullptr;
  QListWidget* out_listbox_ = nullptr;
  QLabel* status_line_ = nullptr;
  QPushButton* refresh_button_ = nullptr;
  QPushButton* disconnect_inputs_ = nullptr;
  QPushButton* disconnect_outputs_ = nullptr;
  std::vector<std::string> shown_inputs_;  // the port of each row
  std::vector<std::string> shown_outputs_;
  std::optional<QRect> saved_geometry_;
  bool filling_ = false;  // the lists change by a refill, not by the user
  int status_observer_ = -1;
};

}  // namespace movra
