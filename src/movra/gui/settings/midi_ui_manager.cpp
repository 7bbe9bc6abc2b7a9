#include "movra/gui/settings/midi_ui_manager.hpp"

#include <QAction>
#include <QActionGroup>
#include <QLabel>
#include <QMenu>

#include "movra/gui/look/language_refresher.hpp"
#include "movra/gui/settings/midi_config_window.hpp"
#include "movra/hub/metronome.hpp"
#include "movra/utils/logger.hpp"

namespace movra {
namespace {

constexpr const char* kComponent = "MidiUiManager";

// The first entry whose label names the configuration window, in either language.
QAction* config_entry(QMenu* menu) {
  for (QAction* action : menu->actions()) {
    const QString label = action->text().toLower();
    if (label.contains("konfigurasjon") || label.contains("configuration")) return action;
  }
  return nullptr;
}

}  // namespace

MidiUiManager::MidiUiManager(Metronome& metronome, QMenu* midi_menu, QMenu* cc_menu,
                             QLabel* status_label, ThemeManager& themes,
                             LanguageRefresher& language)
    : metronome_(metronome),
      midi_menu_(midi_menu),
      cc_menu_(cc_menu),
      config_window_(std::make_unique<MidiConfigWindow>(metronome.midi_ports(), themes, language)) {
  // The label may go before the hub, and the hub before this manager: the observer holds
  // nothing but a guarded pointer to the label, and stays.
  MidiPortSelection& ports = metronome_.midi_ports();
  ports.status_observers.add([label = QPointer<QLabel>(status_label)](const std::string& text) {
    if (label) label->setText(QString::fromStdString(text));
  });
  language.add(status_label, [status_label, &ports] {
    status_label->setText(QString::fromStdString(ports.status_text()));
  });
}

MidiUiManager::~MidiUiManager() = default;

void MidiUiManager::safe_rebuild_menus() {
  try {
    rebuild_menus();
  } catch (const std::exception& e) {
    log_error(kComponent, std::string("MIDI menu initialization failed: ") + e.what());
  }
}

void MidiUiManager::rebuild_menus() {
  if (!midi_menu_ || !cc_menu_) {
    log_warning(kComponent, "MIDI CC menu not available");
    return;
  }
  cc_menu_->menuAction()->setEnabled(true);
  cc_menu_->clear();
  for (QActionGroup* group : cc_menu_->findChildren<QActionGroup*>()) delete group;
  // Two radio groups (favourites, all numbers) that show the same choice; a number that is no
  // favourite leaves the first group without a checked entry.
  const auto radio_group = [this] {
    auto* group = new QActionGroup(cc_menu_);
    group->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    return group;
  };
  const int selected = metronome_.midi_input_handler().selected_cc;
  const auto add_cc = [this, selected](QActionGroup* group, int cc) {
    QAction* action = cc_menu_->addAction(QString("CC %1").arg(cc));
    action->setCheckable(true);
    action->setActionGroup(group);
    action->setChecked(cc == selected);
    QObject::connect(action, &QAction::triggered, cc_menu_,
                     [this, cc] { select_cc_from_menu(cc); });
  };
  cc_menu_->addAction("Favorittar:");
  QActionGroup* favourites = radio_group();
  for (const int cc : kFavourites) add_cc(favourites, cc);
  cc_menu_->addSeparator();
  cc_menu_->addAction("Alle kontroller:");
  QActionGroup* all = radio_group();
  for (int cc = 0; cc <= 127; ++cc) add_cc(all, cc);

  try {
    QAction* entry = config_entry(midi_menu_);
    if (entry == nullptr) throw std::runtime_error("no configuration entry");
    entry->disconnect();
    entry->setEnabled(true);
    QObject::connect(entry, &QAction::triggered, midi_menu_,
                     [this] { toggle_midi_config_window(); });
    log_debug(kComponent, "Koblet MIDI konfigurasjon menypunkt (index " +
                              std::to_string(midi_menu_->actions().indexOf(entry)) + ")");
  } catch (const std::exception& e) {
    log_error(kComponent,
              std::string("Kunne ikke kople MIDI konfigurasjon menypunkt: ") + e.what());
  }
}

void MidiUiManager::select_cc_from_menu(int cc_num) {
  metronome_.midi_input_handler().selected_cc = cc_num;
  // A number shows checked twice (favourite and full list): both entries follow the choice.
  if (cc_menu_) {
    for (QAction* action : cc_menu_->actions()) {
      if (action->isCheckable()) action->setChecked(action->text() == QString("CC %1").arg(cc_num));
    }
  }
  metronome_.settings().save_midi();
}

void MidiUiManager::toggle_midi_config_window() {
  config_window_->toggle();
}

}  // namespace movra
