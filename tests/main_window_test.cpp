#include "movra/gui/main/main_window.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "movra/gui/bar_counter/taktteller_host.hpp"
#include "movra/gui/cards/beat_card_builder.hpp"
#include "movra/gui/look/theme_manager.hpp"
#include "movra/gui/main/qt_dispatcher.hpp"
#include "movra/gui/pictures/ekg_view.hpp"
#include "movra/gui/settings/audio_settings_window.hpp"
#include "movra/gui/settings/midi_ui_manager.hpp"
#include "movra/gui/widgets/square_add_button.hpp"
#include "movra/hub/metronome.hpp"
#include "movra/model/language.hpp"
#include "movra/model/presets/rhythm_presets.hpp"
#include "movra/model/themes.hpp"

namespace movra {
namespace {

class MainWindowFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    window.resize(MainWindow::kMinWidth, MainWindow::kMinHeight);
    window.attach(metronome);
    window.show();
    QTest::qWait(80);  // the first poll and the sample reload
  }
  void TearDown() override {
    metronome.flags().running = false;
    metronome.transport_engine().stop();
    metronome.attach_view(nullptr);
  }

  MainWindow window;
  QtDispatcher dispatcher;
  Metronome metronome{dispatcher};
};

TEST_F(MainWindowFixture, ReadoutsFollowTheModel) {
  struct Case {
    double cpm;
    const char* cpm_text;
    double volume;
    const char* volume_text;
  };
  for (const Case c :
       {Case{57.6, "57", 0.0, "1"}, Case{1.0, "1", 1.0, "127"}, Case{41.7, "41", 0.5, "64"}}) {
    window.cpm_slider->setValue(static_cast<int>(c.cpm * 10));
    window.master_volume_slider->setValue(static_cast<int>(c.volume * 1000));
    EXPECT_EQ(window.cpm_readout->text().toStdString(), c.cpm_text);
    EXPECT_EQ(window.main_readout->text().toStdString(), c.volume_text);
    EXPECT_DOUBLE_EQ(metronome.pattern().cpm(), c.cpm);
  }
  metronome.pattern().set_subdivision_volume(1.0);  // another writer: the readout follows on sync
  window.sync_controls_from_model();
  EXPECT_EQ(window.subdiv_readout->text().toStdString(), "127");
}

// The menu bar as lines: a submenu as "> title" with its entries indented below it, a disabled
// entry marked "[off]", a radio item "(x)" or "( )", a separator "----".
std::vector<std::string> menu_lines(const QList<QAction*>& actions, int depth = 0) {
  std::vector<std::string> lines;
  for (const QAction* action : actions) {
    std::string line(static_cast<std::size_t>(depth) * 2, ' ');
    if (action->isSeparator()) {
      lines.push_back(line + "----");
      continue;
    }
    line += (action->menu() != nullptr && depth > 0 ? "> " : "") + action->text().toStdString();
    if (!action->isEnabled()) line += " [off]";
    if (action->isCheckable()) line += action->isChecked() ? " (x)" : " ( )";
    lines.push_back(line);
    if (action->menu() != nullptr) {
      const auto below = menu_lines(action->menu()->actions(), depth + 1);
      lines.insert(lines.end(), below.begin(), below.end());
    }
  }
  return lines;
}

// The menus of this build: entries whose windows do not exist yet are disabled.
std::vector<std::string> expected_menus(bool english) {
  const auto tr = [english](const char* nn, const char* en) { return english ? en : nn; };
  std::vector<std::string> lines = {
      tr("Fil", "File"),
      "  ----",
      std::string("  ") + tr("Om MOVRA", "About MOVRA"),
      std::string("  ") + tr("Lagre taktpreset …", "Save beat preset …"),
      std::string("  ") + tr("Importer taktpreset …", "Import beat preset …"),
      std::string("  ") +
          tr("Batch: Importer mappe med presets …", "Batch: Import folder with presets …"),
      std::string("  ") + tr("Lag klikkspor…", "Render click track…"),
      std::string("  ") + tr("Lyd / WAV-innstillinger (W)", "Sound / WAV settings (W)"),
      std::string("  ") + tr("Øving: innteljing og stille syklar (O)",
                             "Practice: count-in and silent cycles (O)"),
      std::string("  ") + tr("Tempotrenar …", "Tempo trainer …"),
      std::string("  ") + tr("Setliste …", "Setlist …"),
      tr("Rytmemønster", "Rhythm pattern"),
      std::string("  > ") + tr("Norske rytmar", "Norwegian rhythms"),
      std::string("    ") + tr("Telespringar", "Tele"),
      std::string("    ") + tr("Valdresspringar", "Valdres"),
      std::string("  > ") + tr("Verdensmusikk", "World rhythms"),
  };
  for (const WorldRhythm& rhythm : world_rhythms()) {
    lines.push_back("    " + std::string(rhythm.title));
  }
  lines.push_back("MIDI");
  lines.push_back(std::string("  > ") + tr("INN-kontroller (CC)", "IN Controllers (CC)"));
  // The controller entries are the same in both languages; CC 4 is chosen.
  const auto cc = [](int number) {
    return "    CC " + std::to_string(number) + (number == 4 ? " (x)" : " ( )");
  };
  lines.push_back("    Favorittar:");
  for (const int number : {1, 4, 7, 10, 11, 64}) lines.push_back(cc(number));
  lines.push_back("    ----");
  lines.push_back("    Alle kontroller:");
  for (int number = 0; number <= 127; ++number) lines.push_back(cc(number));
  for (const std::string& line : {
           std::string("  ") + tr("MIDI konfigurasjon (M)", "MIDI Configuration (M)"),
           std::string(tr("Hjelp", "Help")),
           std::string("  ") + tr("Manual / Hjelp (H)", "Manual / Help (H)"),
           std::string("  > ") + tr("Språk / Language", "Language / Språk"),
           std::string("    Nynorsk") + (english ? " ( )" : " (x)"),
           std::string("    English") + (english ? " (x)" : " ( )"),
       }) {
    lines.push_back(line);
  }
  return lines;
}

TEST_F(MainWindowFixture, MenusAndStartState) {
  ASSERT_EQ(get_current_language(), "nn");
  EXPECT_EQ(menu_lines(window.menuBar()->actions()), expected_menus(false));
  EXPECT_EQ(window.windowTitle().toStdString(), "MOVRA - QVEB 2025");
  EXPECT_EQ(window.total_label_compact->text().toStdString(), "Total: 99.9%");
  EXPECT_FALSE(window.sound_banner->isVisible()) << "the dummy sound driver opens";
  window.update_window_title("springar.json");
  EXPECT_EQ(window.windowTitle().toStdString(), "MOVRA: springar");
}

// Chosen from the Help menu, a language relabels everything open at once, and choosing the
// other one brings every text back: no window is left in two languages.
TEST_F(MainWindowFixture, LanguageMenuRelabelsEverythingOpen) {
  const auto choose = [&](const char* name) {
    for (QAction* item : window.language_menu->actions()) {
      if (item->text() == name) item->trigger();
    }
  };
  const auto texts = [&] {
    auto* card = window.slaglist_frame->findChild<BeatCard*>();
    return std::vector<std::string>{
        window.tempo_heading->text().toStdString(),
        window.volume_heading->text().toStdString(),
        window.subdiv_heading->text().toStdString(),
        window.midi_status_label->text().toStdString(),
        window.taktteller_button->text().toStdString(),
        card->subdivision_caption->text().toStdString(),
        card->tone_caption->text().toStdString(),
    };
  };
  // The MIDI bar shows the port summary in the language of the moment.
  const std::vector<std::string> nynorsk{"Per minutt:", "Volum:",    "Subdiv:", "MIDI: Av",
                                         "Tapp",        "Underdel:", "Tone:"};
  const std::vector<std::string> english{"Per minute:", "Volume:", "Subdiv:", "MIDI: Off",
                                         "Tap",         "Subdiv:", "Pitch:"};
  ASSERT_EQ(texts(), nynorsk);
  metronome.pattern().set_duration(0, 42.0);
  choose("English");
  EXPECT_EQ(get_current_language(), "en");
  EXPECT_EQ(menu_lines(window.menuBar()->actions()), expected_menus(true));
  EXPECT_EQ(texts(), english);
  metronome.add_slag();  // cards built after the switch speak it too
  EXPECT_EQ(texts(), english);
  // The tap button says "Close" while the bar counter is open, in the language of the moment.
  window.taktteller()->open_taktteller();
  EXPECT_EQ(window.taktteller_button->text().toStdString(), "Close");
  choose("Nynorsk");
  EXPECT_EQ(window.taktteller_button->text().toStdString(), "Lukk");
  window.taktteller()->close_taktteller();
  EXPECT_EQ(menu_lines(window.menuBar()->actions()), expected_menus(false));
  EXPECT_EQ(texts(), nynorsk);
  EXPECT_EQ(metronome.pattern().num_beats(), 4);
}

TEST_F(MainWindowFixture, TransportButtonTogglesAndAddButtonAddsABeat) {
  QTest::mouseClick(window.transport_button, Qt::LeftButton);
  EXPECT_TRUE(metronome.flags().running);
  EXPECT_TRUE(metronome.transport_engine().is_running());
  const QImage playing = window.transport_button->icon().pixmap(28).toImage();
  QTest::mouseClick(window.transport_button, Qt::LeftButton);
  EXPECT_FALSE(metronome.flags().running);
  EXPECT_NE(window.transport_button->icon().pixmap(28).toImage(), playing)
      << "the stop icon went back to play";

  QTest::mouseClick(window._square_add_canvas, Qt::LeftButton);
  EXPECT_EQ(metronome.pattern().num_beats(), 4);
  EXPECT_EQ(window.total_label_compact->text().toStdString(), "Total: 100.0%");
}

TEST_F(MainWindowFixture, ClosingWhilePlayingShutsDownInOrderThenCloses) {
  QTest::mouseClick(window.transport_button, Qt::LeftButton);
  ASSERT_TRUE(metronome.transport_engine().thread_alive());
  window.close();
  QTest::qWait(50);
  EXPECT_FALSE(window.isVisible());
  EXPECT_FALSE(metronome.flags().running);
  EXPECT_FALSE(metronome.transport_engine().thread_alive());
  EXPECT_FALSE(metronome.audio_handler().mixer_open());
}

// At the largest beat count, in the smallest window, every card keeps the room its texts need
// (the area scrolls instead) and the play buttons stay in the window.
TEST_F(MainWindowFixture, CardsAtTheLargestBeatCountStayReadableAndThePlayButtonsShow) {
  metronome.set_num_beats(BeatPattern::kMaxBeats);
  window.resize(window.minimumSize());
  QTest::qWait(50);
  const QList<BeatCard*> cards = window.slaglist_frame->findChildren<BeatCard*>();
  ASSERT_EQ(cards.size(), BeatPattern::kMaxBeats);
  for (const BeatCard* card : cards) {
    EXPECT_GE(card->width(), card->sizeHint().width()) << card->beat();
    EXPECT_GE(card->subdivision_caption->width(), card->subdivision_caption->sizeHint().width());
    for (const auto& [label, slider] : {std::pair{card->duration_label, card->duration_slider},
                                        std::pair{card->velocity_label, card->velocity_slider}}) {
      const QRect l(label->mapTo(card, QPoint()), label->size());
      const QRect s(slider->mapTo(card, QPoint()), slider->size());
      EXPECT_FALSE(l.intersects(s)) << "beat " << card->beat() + 1;
    }
  }
  const QRect inside = window.rect();
  for (const QPushButton* b : {window.transport_button, window.sync_play_button,
                               window.sync_all_button, window.mute_button}) {
    EXPECT_TRUE(inside.contains(QRect(b->mapTo(&window, QPoint()), b->size())));
  }
}

// A settings file that cannot be written is named in the window, not only in the log.
TEST_F(MainWindowFixture, ASettingsFileThatCannotBeWrittenIsNamedInTheWindow) {
  // A file where the settings folder should be; the folder comes back after the test.
  const std::filesystem::path file = metronome.settings().file().path();
  const std::filesystem::path folder = file.parent_path();
  const std::filesystem::path aside = folder.string() + ".aside";
  std::filesystem::create_directories(folder);
  std::filesystem::rename(folder, aside);
  std::ofstream(folder) << "a file where the settings folder should be";
  EXPECT_TRUE(window.settings_banner->isHidden());
  metronome.selected_midi_out_ports() = {"A synth"};  // a change to save
  metronome.settings().save_midi();
  EXPECT_FALSE(window.settings_banner->isHidden());
  EXPECT_TRUE(window.settings_banner->text().contains("Innstillingane vart ikkje lagra"));
  EXPECT_TRUE(window.settings_banner->text().contains(QString::fromStdString(file.string())));
  EXPECT_FALSE(window.sound_banner->parentWidget()->isHidden());
  std::filesystem::remove(folder);
  std::filesystem::rename(aside, folder);
}

// Whatever tool windows are open, closing the main window closes them all and says the program
// may end; nothing the leftover windows could still do opens a port or writes the settings.
TEST_F(MainWindowFixture, QuittingWithEveryToolWindowOpenClosesThemAndKeepsTheSettings) {
  metronome.selected_midi_out_ports() = {"Saved synth"};
  metronome.settings().save_midi();
  const auto settings = [this] {
    std::ifstream file(metronome.settings().file().path(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  };
  const std::string before = settings();
  ASSERT_NE(before.find("Saved synth"), std::string::npos);
  window.midi_ui()->toggle_midi_config_window();
  window.audio_settings()->open();
  window.taktteller()->open_taktteller();
  window.ekg_view()->open_window();
  QTest::qWait(80);
  int tool_windows = 0;
  for (QWidget* w : QApplication::topLevelWidgets()) tool_windows += w != &window && w->isVisible();
  ASSERT_EQ(tool_windows, 4);
  QSignalSpy closed(&window, &MainWindow::closed);

  window.close();
  QTest::qWait(80);
  EXPECT_EQ(closed.count(), 1);
  for (QWidget* w : QApplication::topLevelWidgets()) {
    EXPECT_FALSE(w->isVisible()) << w->metaObject()->className() << " "
                                 << w->windowTitle().toStdString();
  }
  metronome.midi_ports().toggle_midi_out_port("Saved synth");
  metronome.midi_ports().open_chosen_ports(true);
  metronome.settings().set_wav_enabled(false);
  EXPECT_EQ(settings(), before);
}

// The picture itself: the theme's background where nothing is drawn, the lit ring of the
// current beat's card and the plain rings of the others. The pictures stay in a temporary
// folder, named on the console, when a check fails.
TEST_F(MainWindowFixture, RenderedWindowShowsTheThemeAndTheLitCard) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  // A corner of the circle's canvas: outside the circle.
  const QPoint empty_spot = window.circle_embed_canvas->mapTo(
      &window, window.circle_embed_canvas->rect().topLeft() + QPoint(4, 4));
  for (int theme : {0, 4}) {
    SCOPED_TRACE(theme);
    window.current_theme_index = theme;
    window.theme_manager()->apply_current_color_theme();  // rings go plain until the next beat
    metronome.tick_path()._fire_tick_gui({0, 0, 0.0, 60});
    metronome.tick_path()._fire_tick_gui({1, 0, 0.0, 60});
    const QImage picture = window.grab().toImage();
    picture.save(folder.filePath(QString("main_window_theme%1.png").arg(theme)));
    const std::string bg(color_themes()[static_cast<std::size_t>(theme)].bg);
    EXPECT_EQ(picture.pixelColor(empty_spot).name().toStdString(), bg);
    const auto ring = [&](int beat) {
      const auto cards = window.slaglist_frame->findChildren<BeatCard*>();
      const auto found = std::find_if(cards.begin(), cards.end(),
                                      [beat](const BeatCard* c) { return c->beat() == beat; });
      const QPoint corner = (*found)->mapTo(&window, QPoint(0, 0));
      return picture.pixelColor(corner).name().toStdString();
    };
    EXPECT_EQ(ring(1), "#ffa500");
    EXPECT_EQ(ring(0), "#3a2817");
    EXPECT_EQ(ring(2), "#3a2817");
  }
  folder.setAutoRemove(!HasFailure());
  if (HasFailure()) std::cerr << "Pictures in " << folder.path().toStdString() << "\n";
}

// What a later window does: it registers its texts, and a switch relabels them as long as they
// exist, also those registered by a relabel itself.
TEST(LanguageRefresherTest, RelabelsWhatIsRegisteredAndForgetsWhatIsGone) {
  ASSERT_TRUE(set_language("nn"));
  LanguageRefresher refresher;
  QWidget window;
  auto* title = new QLabel(&window);
  auto* close = new QPushButton(&window);
  auto* gone = new QLabel(&window);
  refresher.add(title, "tap_tempo_title");
  refresher.add(close, "close_button");
  refresher.add(gone, "none");
  refresher.add_window_title(&window, "tap_tempo_title");
  EXPECT_EQ(title->text().toStdString(), "Tapp takta") << "set at once";
  QLabel* later = nullptr;
  refresher.add(&window, [&] {
    if (later == nullptr && get_current_language() == "en") {
      later = new QLabel(&window);
      refresher.add(later, "bars_label");
    }
  });
  delete gone;
  EXPECT_EQ(refresher.size(), 4);

  ASSERT_TRUE(set_language("en"));
  refresher.refresh_all();
  EXPECT_EQ(title->text().toStdString(), "Tap Tempo");
  EXPECT_EQ(close->text().toStdString(), "Close");
  EXPECT_EQ(window.windowTitle().toStdString(), "Tap Tempo");
  ASSERT_NE(later, nullptr);
  EXPECT_EQ(later->text().toStdString(), "Bars:");
  ASSERT_TRUE(set_language("nn"));
  refresher.refresh_all();
  EXPECT_EQ(later->text().toStdString(), "Takter:");
  EXPECT_EQ(close->text().toStdString(), "Lukk");
  EXPECT_EQ(refresher.size(), 5);
}

// A sound problem is said in the banner, in the chosen language, with the reason.
TEST(MainWindowSound, SilentClicksAreSaidInTheBannerWithTheReason) {
  QTemporaryDir empty;
  struct Case {
    const char* driver;
    const char* resources;
    const char* nynorsk;
    const char* reason;
  };
  for (const Case c :
       {Case{"dummy", nullptr, "Ingen klikklyd: fann ikkje lydfila", "click.wav"},
        Case{"nonsense", "", "Ingen lyd: lydeininga kunne ikkje opnast", "'nonsense'"}}) {
    SCOPED_TRACE(c.driver);
    ::setenv("SDL_AUDIODRIVER", c.driver, 1);
    if (c.resources == nullptr) {
      ::setenv("MOVRA_RESOURCE_DIR", empty.path().toUtf8().constData(), 1);
    } else {
      ::unsetenv("MOVRA_RESOURCE_DIR");
    }
    MainWindow window;
    QtDispatcher dispatcher;
    Metronome metronome{dispatcher};
    window.attach(metronome);
    window.show();
    QTRY_VERIFY(window.sound_banner->isVisible());
    const std::string text = window.sound_banner->text().toStdString();
    EXPECT_NE(text.find(c.nynorsk), std::string::npos) << text;
    EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    EXPECT_GT(window.sound_banner->mapTo(&window, QPoint(0, 0)).y(),
              window.menuBar()->geometry().bottom());
    window.switch_language("en");
    EXPECT_EQ(window.sound_banner->text().toStdString().rfind("No ", 0), 0u)
        << window.sound_banner->text().toStdString();
    window.switch_language("nn");
    for (int beat = 2; beat >= 0; --beat) metronome.remove_slag(beat);
    EXPECT_TRUE(window.sound_banner->isVisible()) << "still true without a beat to play";
    metronome.attach_view(nullptr);
  }
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  ::unsetenv("MOVRA_RESOURCE_DIR");
}

}  // namespace
}  // namespace movra
