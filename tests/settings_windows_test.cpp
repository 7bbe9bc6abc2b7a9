// The MIDI menu, the MIDI configuration window (over a private JACK server) and the sound
// settings window, driven as a user drives them.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "jack_fixture.hpp"
#include "movra/gui/look/language_refresher.hpp"
#include "movra/gui/main/main_window.hpp"
#include "movra/gui/main/qt_dispatcher.hpp"
#include "movra/gui/settings/audio_settings_window.hpp"
#include "movra/gui/settings/midi_config_window.hpp"
#include "movra/gui/settings/midi_ui_manager.hpp"
#include "movra/hub/metronome.hpp"
#include "movra/midi/rtmidi_backend.hpp"
#include "movra/model/language.hpp"
#include "util.hpp"

namespace movra {
namespace {

namespace fs = std::filesystem;

std::string text(const QString& s) {
  return s.toStdString();
}

// The main window over a hub, with a fresh settings file.
struct Program {
  // The settings folder is emptied before the hub is built, so that a choice saved by an earlier
  // test is not loaded here. The hub is held by pointer for this reason: as a plain member it
  // would exist before this body runs.
  Program() {
    fs::remove_all(user_config_folder());
    metronome = std::make_unique<Metronome>(dispatcher);
    window.attach(*metronome);
    window.show();
    QTest::qWait(150);  // start-up timers: sample reload, saved MIDI ports
  }
  // The view is detached while both sides still exist. Members then go in reverse order: the hub
  // first, then the dispatcher it refers to, then the window.
  ~Program() { metronome->attach_view(nullptr); }

  MainWindow window;
  QtDispatcher dispatcher;
  std::unique_ptr<Metronome> metronome;
};

// The entries come in menu order, so a favourite's tick stands before the same controller's tick
// in the full list.
std::vector<QAction*> checked_entries(QMenu* menu) {
  std::vector<QAction*> checked;
  for (QAction* action : menu->actions()) {
    if (action->isChecked()) checked.push_back(action);
  }
  return checked;
}

class MidiMenuTest : public testing::JackTest {
 protected:
  void SetUp() override {
    JackTest::SetUp();
    // A skip in the base SetUp only returns from that function, so it must be checked here before
    // a program is built.
    if (IsSkipped()) return;
    program = std::make_unique<Program>();
  }
  void TearDown() override {
    // The program goes before the base class tears down its part, the reverse of SetUp. After a
    // skipped SetUp the pointer is null and the reset does nothing.
    program.reset();
    JackTest::TearDown();
  }
  MidiConfigWindow& config() { return program->window.midi_ui()->config_window(); }
  std::vector<std::string> rows(QListWidget* list) {
    std::vector<std::string> names;
    for (int i = 0; i < list->count(); ++i) names.push_back(text(list->item(i)->text()));
    return names;
  }
  // Matches the whole text and gives null when no row has it. The list owns the item, so look it
  // up again after a refresh instead of keeping the pointer.
  QListWidgetItem* row(QListWidget* list, const std::string& name) {
    const auto found = list->findItems(QString::fromStdString(name), Qt::MatchExactly);
    return found.empty() ? nullptr : found.front();
  }

  std::unique_ptr<Program> program;
};

TEST_F(MidiMenuTest, ControllerSubmenuShowsAndSavesTheChoice) {
  QMenu* cc = program->window.midi_ui()->cc_menu();
  ASSERT_NE(cc, nullptr);
  const auto entries = cc->actions();
  // Entry 0 is a heading, 1 to 6 are the favourites, 7 is a separator, 8 is a heading, and 9 to
  // 136 are CC 0 to 127. Controller n of the full list is therefore at 9 + n.
  ASSERT_EQ(entries.size(), 1 + 6 + 1 + 1 + 128);
  EXPECT_EQ(text(entries[0]->text()), "Favorittar:");
  EXPECT_EQ(text(entries[1]->text()), "CC 1");
  EXPECT_TRUE(entries[7]->isSeparator());
  EXPECT_EQ(text(entries[8]->text()), "Alle kontroller:");
  EXPECT_EQ(text(entries[136]->text()), "CC 127");
  ASSERT_EQ(checked_entries(cc).size(), 2u);  // CC 4 among the favourites and in the full list
  EXPECT_EQ(text(checked_entries(cc)[0]->text()), "CC 4");

  entries[3]->trigger();  // CC 7
  EXPECT_EQ(program->metronome->midi_input_handler().selected_cc, 7);
  // A new ConfigHandler reads the settings back, which shows that the choice was saved and not
  // only kept in the running hub.
  EXPECT_EQ(ConfigHandler().load_midi_config().selected_cc, 7);
  ASSERT_EQ(checked_entries(cc).size(), 2u);
  // Index 1 is the tick in the full list: choosing the favourite has to tick its twin there too,
  // and both CC 4 ticks must be gone.
  EXPECT_EQ(text(checked_entries(cc)[1]->text()), "CC 7");

  // Index 109 is CC 100. It has no favourite entry, so only one tick is left.
  entries[9 + 100]->trigger();  // CC 100, no favourite
  ASSERT_EQ(checked_entries(cc).size(), 1u);
  EXPECT_EQ(text(checked_entries(cc)[0]->text()), "CC 100");
}

TEST_F(MidiMenuTest, ChoosingRowsOpensPortsAndARowThatFailsIsUntickedWithTheReason) {
  testing::JackMidiReceiver synth;
  testing::JackMidiSender keys;
  QAction* entry = nullptr;
  // The entry is found by its visible text, so a change of that label or of the start language
  // fails the null check below.
  for (QAction* a : program->window.midi_menu->actions()) {
    if (text(a->text()) == "MIDI konfigurasjon (M)") entry = a;
  }
  ASSERT_NE(entry, nullptr);
  ASSERT_TRUE(entry->isEnabled());
  entry->trigger();
  ASSERT_NE(config().window(), nullptr);
  EXPECT_EQ(text(config().window()->windowTitle()), "MIDI Konfigurasjon");
  // The port lists are filled a moment after the window opens. The wait runs the event loop past
  // that delay; without it the rows looked up below could be missing.
  QTest::qWait(MidiConfigWindow::kFillDelayMs + 30);

  QListWidget* outs = config().out_listbox();
  QListWidget* ins = config().in_listbox();
  ASSERT_NE(row(outs, synth.port_name()), nullptr);
  ASSERT_NE(row(ins, keys.port_name()), nullptr);
  for (const auto& name : rows(ins)) EXPECT_FALSE(is_own_midi_port(name)) << name;

  // Selecting a row by code opens the port at once, as a user's click would; no event loop turn is
  // needed before the checks.
  row(outs, synth.port_name())->setSelected(true);
  EXPECT_EQ(program->metronome->midi_handler().open_out_port_names(), std::set{synth.port_name()});
  EXPECT_EQ(text(program->window.midi_status_label->text()), "MIDI: 1 ut/0 inn");
  EXPECT_EQ(text(config().status_line()->text()), "MIDI: 1 ut/0 inn");

  // A port that vanished after the listing was taken: the row is unticked, the status says why.
  auto gone = std::make_unique<testing::JackMidiReceiver>();
  // This receiver was created after the first listing, so a refresh is needed to give it a row.
  config().refresh_button()->click();
  QListWidgetItem* vanishing = row(config().out_listbox(), gone->port_name());
  ASSERT_NE(vanishing, nullptr);
  // The name is copied because the receiver is destroyed next, while its row is still in the list.
  // Selecting that row then tries to open a port that no longer exists.
  const std::string gone_name = gone->port_name();
  gone.reset();
  vanishing->setSelected(true);
  // Lets the event loop turn, so that an untick done after the selection signal has happened
  // before the check.
  QTest::qWait(20);
  // Passes whether the row is still there unticked or has left the list; the first half guards the
  // second against a null row.
  EXPECT_FALSE(row(config().out_listbox(), gone_name) &&
               row(config().out_listbox(), gone_name)->isSelected());
  EXPECT_FALSE(program->metronome->selected_midi_out_ports().contains(gone_name));
  const std::string status = text(program->window.midi_status_label->text());
  EXPECT_NE(status.find("Kunne ikkje opne " + gone_name), std::string::npos) << status;

  config().disconnect_outputs_button()->click();
  EXPECT_TRUE(program->metronome->selected_midi_out_ports().empty());
  EXPECT_EQ(text(program->window.midi_status_label->text()), "MIDI: Av");

  // Closing keeps the size and place for the next opening in this run.
  config().window()->resize(700, 520);
  // The same menu entry opens and closes the window: this trigger closes it, and window() is null
  // until the next one builds it again.
  entry->trigger();
  EXPECT_EQ(config().window(), nullptr);
  entry->trigger();
  EXPECT_EQ(config().window()->size(), QSize(700, 520));
}

// The sound settings window over a private data folder with two pairs and a broken sample.
class AudioWindowTest : public ::testing::Test {
 protected:
  // Built once for the whole suite and put in the environment before the first Program of the
  // suite starts, so that each of them finds its sounds here.
  static void SetUpTestSuite() {
    // mkdtemp writes the final name over the X's, so it needs a buffer of its own that can be
    // changed.
    std::string tmpl = (fs::temp_directory_path() / "movra-sound-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    data_ = tmpl;
    const fs::path click = fs::path(MOVRA_TEST_DATA_DIR) / "click.wav";
    fs::copy_file(click, data_ / "click.wav");
    fs::create_directories(data_ / "Metronomes");
    // Wood and Bell each have a _hi and a _lo file and so form pairs. The click.wav here repeats
    // the name of the one in the parent folder, to make the choice lists tell two equal names
    // apart.
    for (const char* name :
         {"Wood_hi.wav", "Wood_lo.wav", "Bell_hi.wav", "Bell_lo.wav", "click.wav"}) {
      fs::copy_file(click, data_ / "Metronomes" / name);
    }
    // Plain text under a .wav name: it can be listed and chosen, but not decoded.
    std::ofstream(data_ / "Metronomes" / "Broken.wav") << "no sound in here";
    ::setenv("MOVRA_RESOURCE_DIR", data_.c_str(), 1);
  }
  static void TearDownTestSuite() {
    ::unsetenv("MOVRA_RESOURCE_DIR");
    fs::remove_all(data_);
  }
  void SetUp() override {
    program = std::make_unique<Program>();
    program->window.audio_settings()->open();
    ASSERT_NE(panel().window(), nullptr);
  }
  AudioSettingsWindow& panel() { return *program->window.audio_settings(); }
  // Settings hold samples as full paths, while the labels show only the file name. It is static so
  // that lambdas without a capture can call it.
  static std::string sample(const std::string& name) {
    return (data_ / "Metronomes" / name).string();
  }
  // Reads from the settings files on each call, so a check against it proves that the window has
  // saved.
  AudioSettings saved() const { return ConfigHandler().load_audio_config(); }

  static fs::path data_;
  std::unique_ptr<Program> program;
};
fs::path AudioWindowTest::data_;

TEST_F(AudioWindowTest, OpensOnceWithTheCurrentSettings) {
  QWidget* first = panel().window();
  program->window.audio_settings()->open();
  // A second open keeps the window that is there; a new one would have another address.
  EXPECT_EQ(panel().window(), first);
  EXPECT_EQ(text(first->windowTitle()), "Lyd / WAV-innstillinger");
  EXPECT_TRUE(panel().enable_wav->isChecked());
  EXPECT_EQ(text(panel().hi_name->text()), "click.wav");
  // Neither click.wav nor Broken.wav has a _hi and _lo partner, so just two pairs are offered,
  // Bell before Wood although Wood was copied first.
  ASSERT_EQ(panel().pair_buttons.size(), 2u);
  EXPECT_EQ(text(panel().pair_buttons[0]->text()), "Bell");
  EXPECT_EQ(text(panel().pair_buttons[1]->text()), "Wood");
  ASSERT_NE(panel().accent_choice, nullptr);
  EXPECT_EQ(text(panel().accent_choice->itemText(0)), "click.wav");
  EXPECT_EQ(text(panel().accent_choice->itemText(panel().accent_choice->count() - 1)),
            "click.wav (2)");
  EXPECT_EQ(panel().accent_choice->currentIndex(), 0);
  EXPECT_GE(first->height(), 400);
  EXPECT_LE(first->height(), 650);
}

TEST_F(AudioWindowTest, WavSwitchActsOnTheUsersClickAndFollowsTheKey) {
  int changes = 0;
  program->metronome->settings().sound_settings_observers.add([&] { ++changes; });
  panel().enable_wav->click();
  EXPECT_FALSE(program->metronome->flags().wav_enabled);
  EXPECT_FALSE(saved().wav_enabled);
  // One click must notify the observers once.
  EXPECT_EQ(changes, 1);

  program->metronome->settings().toggle_wav_enabled();  // Shift+W
  EXPECT_TRUE(panel().enable_wav->isChecked());
  EXPECT_TRUE(saved().wav_enabled);
  // Setting the box from code must not run the click's action: that would switch the setting a
  // second time and raise the count to 3.
  EXPECT_EQ(changes, 2);  // the box followed without acting a second time
}

TEST_F(AudioWindowTest, ChoicesTakeEffectAndAreSaved) {
  panel().pair_buttons[1]->click();  // Wood
  EXPECT_EQ(program->metronome->audio_handler().selected_sample_hi, sample("Wood_hi.wav"));
  EXPECT_EQ(saved().sample_lo, sample("Wood_lo.wav"));
  EXPECT_EQ(text(panel().lo_name->text()), "Wood_lo.wav");
  panel().pair_previews[0]->click();  // plays Bell, changes nothing
  // The preview was for Bell, so the saved sample still being Wood's shows that listening does not
  // choose.
  EXPECT_EQ(saved().sample_hi, sample("Wood_hi.wav"));

  // Stands in for the file dialog, which would otherwise wait for a user and hang the test.
  panel().ask_open_path = [](const QString&, const QString&) {
    return std::optional<QString>(QString::fromStdString(sample("Broken.wav")));
  };
  panel().choose_lo->click();
  // A sample that cannot be read is still saved as the user's choice; the window names it in a
  // warning.
  EXPECT_EQ(saved().sample_lo, sample("Broken.wav"));
  EXPECT_TRUE(panel().sample_problem->isVisibleTo(panel().window()));
  EXPECT_NE(text(panel().sample_problem->text()).find("Broken.wav"), std::string::npos);
  // The list is copied out, so the loop does not depend on the shared value it was read from.
  const ClickSoundList sounds = *program->metronome->click_sounds().read();
  for (const auto& sound : sounds) EXPECT_NE(sound, nullptr);  // the default click plays instead

  panel().accent_choice->setCurrentIndex(panel().accent_choice->findText("Bell_hi.wav"));
  panel().normal_choice->setCurrentIndex(panel().normal_choice->findText("Bell_lo.wav"));
  EXPECT_EQ(saved().sample_hi, sample("Wood_hi.wav"));  // choosing alone changes nothing
  panel().use_individual->click();
  EXPECT_EQ(saved().sample_hi, sample("Bell_hi.wav"));
  // Both samples can be read now, so the warning about Broken.wav has to go.
  EXPECT_FALSE(panel().sample_problem->isVisibleTo(panel().window()));

  const double before = program->metronome->tick_path().heard_delay();
  panel().output_offset->setValue(25);
  EXPECT_EQ(saved().output_offset_ms, 25);
  // The setting is in milliseconds and the delay in seconds: 25 adds 0.025 to whatever the delay
  // was before.
  EXPECT_NEAR(program->metronome->tick_path().heard_delay(), before + 0.025, 1e-9);
}

TEST_F(AudioWindowTest, OpenWindowsFollowALanguageSwitch) {
  program->window.midi_ui()->toggle_midi_config_window();
  MidiConfigWindow& config = program->window.midi_ui()->config_window();
  ASSERT_TRUE(set_language("en"));
  // set_language alone does not relabel what is open; the refresher has to reach both windows and
  // the main window's status line.
  program->window.language_refresher().refresh_all();
  EXPECT_EQ(text(panel().window()->windowTitle()), "Sound / WAV settings");
  EXPECT_EQ(text(panel().enable_wav->text()), "Enable WAV click");
  EXPECT_EQ(text(config.window()->windowTitle()), "MIDI Configuration");
  EXPECT_EQ(text(config.refresh_button()->text()), "Refresh ports");
  EXPECT_EQ(text(program->window.midi_status_label->text()), "MIDI: Off");
  // Switching back tests the other direction and also restores the language that the other tests
  // here compare their texts with.
  ASSERT_TRUE(set_language("nn"));
  program->window.language_refresher().refresh_all();
  EXPECT_EQ(text(panel().enable_wav->text()), "Aktiver WAV-klikk");
  EXPECT_EQ(text(config.status_line()->text()), "MIDI: Av");
}

}  // namespace
}  // namespace movra
