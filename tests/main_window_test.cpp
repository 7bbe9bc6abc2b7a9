#include "movra/gui/main_window.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QInputDialog>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <filesystem>

#include "movra/gui/qt_dispatcher.hpp"
#include "movra/gui/square_add_button.hpp"
#include "movra/metronome.hpp"
#include "movra/theme_manager.hpp"
#include "movra/ui/beat_card_builder.hpp"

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
    metronome.running = false;
    metronome.transport_engine->stop();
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
    EXPECT_DOUBLE_EQ(metronome.pattern.cpm(), c.cpm);
  }
  metronome.pattern.set_subdivision_volume(1.0);  // another writer: the readout follows on sync
  window.sync_controls_from_model();
  EXPECT_EQ(window.subdiv_readout->text().toStdString(), "127");
}

TEST_F(MainWindowFixture, MenusAndStartState) {
  const auto menus = window.menuBar()->actions();
  ASSERT_EQ(menus.size(), 4);
  const auto file_entries = window.file_menu->actions();
  ASSERT_GE(file_entries.size(), 6);
  EXPECT_TRUE(file_entries[0]->isSeparator());
  EXPECT_EQ(window.windowTitle().toStdString(), "MOVRA - QVEB 2025");
  EXPECT_EQ(window.total_label_compact->text().toStdString(), "Total: 99.9%");
  window.update_window_title("springar.json");
  EXPECT_EQ(window.windowTitle().toStdString(), "MOVRA: springar");
}

TEST_F(MainWindowFixture, TransportButtonTogglesAndAddButtonAddsABeat) {
  QTest::mouseClick(window.transport_button, Qt::LeftButton);
  EXPECT_TRUE(metronome.running);
  EXPECT_TRUE(metronome.transport_engine->is_running());
  const QImage playing = window.transport_button->icon().pixmap(28).toImage();
  QTest::mouseClick(window.transport_button, Qt::LeftButton);
  EXPECT_FALSE(metronome.running);
  EXPECT_NE(window.transport_button->icon().pixmap(28).toImage(), playing)
      << "the stop icon went back to play";

  QTest::mouseClick(window._square_add_canvas, Qt::LeftButton);
  EXPECT_EQ(metronome.pattern.num_beats(), 4);
  EXPECT_EQ(window.total_label_compact->text().toStdString(), "Total: 100.0%");
}

TEST_F(MainWindowFixture, NoteButtonSetsTheBeatsNote) {
  QTimer::singleShot(50, [] {
    auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    dialog->setIntValue(67);
    dialog->accept();
  });
  auto* card = window.slaglist_frame->findChild<BeatCard*>();
  ASSERT_NE(card, nullptr);
  QTest::mouseClick(card->note_button, Qt::LeftButton);
  EXPECT_EQ(metronome.pattern.midi_notes()[static_cast<std::size_t>(card->beat())], 67);
  EXPECT_EQ(card->note_label->text().toStdString(), "G4");
}

TEST_F(MainWindowFixture, ClosingWhilePlayingShutsDownInOrderThenCloses) {
  QTest::mouseClick(window.transport_button, Qt::LeftButton);
  ASSERT_TRUE(metronome.transport_engine->thread_alive());
  window.close();
  QTest::qWait(50);
  EXPECT_FALSE(window.isVisible());
  EXPECT_FALSE(metronome.running);
  EXPECT_FALSE(metronome.transport_engine->thread_alive());
  EXPECT_FALSE(metronome.audio_handler->mixer_open());
}

TEST_F(MainWindowFixture, RendersToPng) {
  const auto folder = std::filesystem::current_path() / "renders";
  std::filesystem::create_directories(folder);
  for (int theme : {0, 4}) {
    metronome.current_theme_index = theme;
    window.theme_manager()->apply_current_color_theme();
    QTest::qWait(20);
    const auto file = folder / ("main_window_theme" + std::to_string(theme) + ".png");
    ASSERT_TRUE(window.grab().save(QString::fromStdString(file.string())));
  }
}

}  // namespace
}  // namespace movra
