// The practice window, driven as a user drives it: its choices take effect and are saved.
#include "movra/gui/practice/practice_window.hpp"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QSpinBox>
#include <QTest>
#include <filesystem>

#include "movra/gui/main/input_handler.hpp"
#include "movra/gui/main/main_window.hpp"
#include "movra/gui/main/qt_dispatcher.hpp"
#include "movra/hub/metronome.hpp"
#include "movra/model/config_handler.hpp"
#include "util.hpp"

namespace movra {
namespace {

TEST(PracticeWindow, TheKeyOpensItAndEveryChoiceIsUsedAndSaved) {
  // Settings left in the user's folder by an earlier run could otherwise pass for ones saved by
  // this test.
  std::filesystem::remove_all(user_config_folder());
  QtDispatcher dispatcher;
  auto metronome = std::make_unique<Metronome>(dispatcher);
  MainWindow window;
  window.attach(*metronome);
  window.show();

  ASSERT_TRUE(window.input_handler()->trigger("toggle_practice_window"));
  PracticeWindow& practice = *window.practice_window();
  ASSERT_NE(practice.window(), nullptr);
  ASSERT_GE(practice.count_in_sound->count(), 2);  // the pair's low click, then the samples
  practice.count_in_cycles->setValue(1);
  // Entry 0 is the pair's own low click, so entry 1 is the first sample, the one expected below as
  // the front of the WAV list.
  practice.count_in_sound->setCurrentIndex(1);
  practice.count_in_midi->setChecked(false);
  practice.play_cycles->setValue(2);
  practice.mute_cycles->setValue(1);
  practice.mute_chance->setValue(10);

  PracticeSettings want;
  want.rules = {1, false, 2, 1, 10};
  want.count_in_sample = metronome->audio_handler().get_all_wav_files().front();
  EXPECT_EQ(metronome->practice().settings(), want);
  // One choice has to arrive in three places: the hub's settings, the rules the tick path reads,
  // and the file. The tick path's copy holds the rules alone, so the sample is not compared there.
  EXPECT_EQ(*metronome->tick_path().practice_rules.read(), want.rules);
  EXPECT_EQ(ConfigHandler().load_practice_config(), want);

  // Opened again, it shows what is in use.
  ASSERT_TRUE(window.input_handler()->trigger("toggle_practice_window"));
  // The same key closes the open window. The PracticeWindow object outlives its window, so the
  // reference stays usable and open() can be called on it again.
  EXPECT_EQ(practice.window(), nullptr);
  practice.open();
  EXPECT_EQ(practice.count_in_sound->currentIndex(), 1);
  EXPECT_EQ(practice.mute_cycles->value(), 1);
  EXPECT_FALSE(practice.count_in_midi->isChecked());
  practice.close();
  // The window is declared after the hub and so is destroyed first; the hub has to let go of its
  // view before that.
  metronome->attach_view(nullptr);
}

}  // namespace
}  // namespace movra
