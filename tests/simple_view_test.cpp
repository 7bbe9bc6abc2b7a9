// The simple view, the keys that reach playing together, and a new instance, on the real main
// window (offscreen) with its hub.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "log_text.hpp"
#include "movra/gui/look/icons.hpp"
#include "movra/gui/main/main_window.hpp"
#include "movra/gui/main/new_instance.hpp"
#include "movra/gui/main/qt_dispatcher.hpp"
#include "movra/gui/main/simple_view_builder.hpp"
#include "movra/hub/metronome.hpp"
#include "movra/model/language.hpp"
#include "sync_socket.hpp"

namespace movra {
namespace {

namespace fs = std::filesystem;
using testing::SyncSocket;

// A real main window and metronome, new for each test, beginning with three beats, 40 CPM, both
// volumes at half and nothing playing. The tests drive the window with clicks, keys and slider
// moves, then compare the model with what the simple view shows.
class SimpleViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window.resize(MainWindow::kMinWidth, MainWindow::kMinHeight);
    window.attach(metronome);
    window.startup_geometry = window.geometry_text();
    window.show();
    QTest::qWait(80);  // the first poll and the sample reload
  }
  void TearDown() override {
    metronome.flags().running = false;
    metronome.transport_engine().stop();
    metronome.attach_view(nullptr);
  }

  SimpleViewBuilder& simple() { return *window.simple_view_builder(); }
  // A key as the user presses it: to the widget with the keyboard focus.
  void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* target = QApplication::focusWidget();
    QTest::keyClick(target != nullptr ? target : &window, key, modifiers);
  }
  static QSize Available() { return QGuiApplication::primaryScreen()->availableGeometry().size(); }

  MainWindow window;
  QtDispatcher dispatcher;
  Metronome metronome{dispatcher};
};

TEST_F(SimpleViewTest, ShrinksToTheCircleAndBarThenReturnsAtTheEarlierSize) {
  simple().toggle_simple_view();
  ASSERT_TRUE(simple().active());
  for (QWidget* frame : {window.sliders_frame, window.right_controls_frame, window.midi_bar_frame,
                         window.new_instance_frame}) {
    // A widget counts as hidden here when it was hidden itself, not merely because a parent is, so
    // this checks each frame on its own.
    EXPECT_TRUE(frame->isHidden()) << frame->objectName().toStdString();
  }
  EXPECT_FALSE(window.circle_embed_canvas->isHidden()) << "the circle's place stays";
  EXPECT_EQ(window.size(), QSize(420, 360));
  EXPECT_EQ(window.minimumSize(), QSize(420, 340));
  EXPECT_TRUE(window.ekg_button->isHidden());
  EXPECT_EQ(window.simple_view_button->text(), QString::fromUtf8("\u25C9"));
  EXPECT_EQ(window.simple_view_button->palette().color(QPalette::WindowText), QColor("#FF8C00"));
  for (QPushButton* button :
       {simple().simple_transport_button.data(), simple().simple_sync_play_button.data(),
        simple().simple_sync_all_button.data(), simple().simple_mute_button.data()}) {
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->parentWidget()->size(), QSize(30, 30));
  }
  EXPECT_EQ(simple()._simple_status_label->text(), "Vol 50%  Sub 50%");

  simple().toggle_simple_view();
  EXPECT_FALSE(simple().active());
  // Leaving the simple view also removes its own frames, so these pointers read null and must not
  // be followed until the next switch.
  EXPECT_EQ(simple().simple_transport_frame, nullptr);
  EXPECT_EQ(simple()._simple_status_frame, nullptr);
  EXPECT_FALSE(window.sliders_frame->isHidden());
  EXPECT_TRUE(window.sound_banner->parentWidget()->isHidden()) << "no empty banner strip";
  EXPECT_FALSE(window.ekg_button->isHidden());
  EXPECT_EQ(window.simple_view_button->text(), QString::fromUtf8("\u25D0"));
  EXPECT_EQ(window.size(), QSize(880, 750));
  // boundedTo takes the smaller value in each direction, so the minimum does not exceed the usable
  // screen: with 800 by 800 available it would be 800 by 750.
  EXPECT_EQ(window.minimumSize(), QSize(880, 750).boundedTo(Available()));
}

TEST_F(SimpleViewTest, StartedInTheSimpleViewItReturnsToTheScreenWhenTheStartSizeWasSmall) {
  window.startup_geometry = "1x1+0+0";  // taken before the window was first drawn
  simple().force_simple_view();
  QTest::qWait(200);  // applied again at 50 and 150 ms
  EXPECT_EQ(window.size(), QSize(420, 360));
  simple().toggle_simple_view();
  const QSize screen = QGuiApplication::primaryScreen()->size();
  // A recorded size of 1x1 is no use to return to, so the window takes the screen less 100 across
  // and 150 down, for example 1820 by 930 on a screen of 1920 by 1080.
  EXPECT_EQ(window.size(), QSize(screen.width() - 100, screen.height() - 150));
}

TEST_F(SimpleViewTest, BarButtonsEditBeatsAndPlayWithSmallIconsButIgnoreSpace) {
  simple().toggle_simple_view();
  auto buttons = simple().simple_transport_frame->findChildren<QPushButton*>();
  QPushButton* minus = nullptr;
  QPushButton* plus = nullptr;
  for (QPushButton* b : buttons) {
    // The button carries the minus sign U+2212, not the keyboard's hyphen; comparing with "-"
    // would leave the pointer null and end the test at the ASSERT below.
    if (b->text() == QString::fromUtf8("\u2212")) minus = b;
    if (b->text() == "+") plus = b;
  }
  ASSERT_TRUE(minus && plus);
  QTest::mouseClick(minus, Qt::LeftButton);
  EXPECT_EQ(metronome.pattern().num_beats(), 2);
  EXPECT_EQ(metronome.pattern().sliders(), (std::vector<double>{50.0, 50.0}));
  QTest::mouseClick(minus, Qt::LeftButton);
  QTest::mouseClick(minus, Qt::LeftButton);  // one beat left: nothing
  EXPECT_EQ(metronome.pattern().num_beats(), 1);
  // From the one beat left, ten clicks give 11. The wait further down lets the layout settle,
  // which is when new cards could push the window wider.
  for (int i = 0; i < 10; ++i) QTest::mouseClick(plus, Qt::LeftButton);
  EXPECT_EQ(metronome.pattern().num_beats(), 11);
  QTest::qWait(20);
  EXPECT_EQ(window.size(), QSize(420, 360)) << "new cards do not widen the simple view";

  QPushButton* play = simple().simple_transport_button;
  QTest::mouseClick(play, Qt::LeftButton);
  EXPECT_TRUE(metronome.flags().running);
  const QPixmap small_stop = window.icons().icon_for("stop", true);
  EXPECT_EQ(play->iconSize(), small_stop.size());
  // QImage treats images of different formats as unequal, so the expected one is first converted
  // to the format of the button's image.
  EXPECT_EQ(play->icon().pixmap(small_stop.size()).toImage(),
            small_stop.toImage().convertToFormat(
                play->icon().pixmap(small_stop.size()).toImage().format()));
  // Qt presses a focused button on Space, which would stop playback here, so the button is given
  // the focus to try just that.
  play->setFocus();
  QTest::keyClick(play, Qt::Key_Space);
  EXPECT_TRUE(metronome.flags().running) << "Space does not press a bar button";
}

TEST_F(SimpleViewTest, TheTempoSliderIsWholeAndKeepsAPeersFraction) {
  simple().toggle_simple_view();
  QSlider* slider = simple().simple_cpm_slider;
  EXPECT_EQ(slider->value(), 40);
  slider->setValue(87);  // as a drag does
  EXPECT_EQ(metronome.pattern().cpm(), 87.0);
  EXPECT_EQ(window.cpm_readout->text(), "87");
  EXPECT_EQ(simple().simple_cpm_readout->text(), "87");

  // Another instance starts this one at 57.4 CPM: the bar shows 57, the tempo stays 57.4.
  SyncSocket::send(sync::encode_start_on_one(TransportEngine::wall_now() + 0.3, 57.4, "peer"));
  QTRY_VERIFY_WITH_TIMEOUT(metronome.flags().running, 2000);
  EXPECT_EQ(slider->value(), 57);
  EXPECT_EQ(simple().simple_cpm_readout->text(), "57");
  // The slider holds only whole numbers, and setting it emits valueChanged just as a drag does.
  // This checks that moving it to 57 does not write 57 back over the 57.4 in the model.
  EXPECT_EQ(metronome.pattern().cpm(), 57.4);
  EXPECT_EQ(window.cpm_readout->text(), "57");
}

TEST_F(SimpleViewTest, TheStatusLineShowsWholePercentagesInTheCorner) {
  simple().toggle_simple_view();
  window.master_volume_slider->setValue(125);       // 12.5 % rounds to the even 12
  window.subdivision_volume_slider->setValue(875);  // 87.5 % to 88
  EXPECT_EQ(simple()._simple_status_label->text(), "Vol 12%  Sub 88%");
  metronome.pattern().set_master_volume(0.25);  // another writer: a preset
  // The volume was set on the model, past the sliders, and this call has the metronome show its
  // values. The 88 remains, so the earlier slider move must have reached the model.
  metronome._show_pattern_values();
  EXPECT_EQ(simple()._simple_status_label->text(), "Vol 25%  Sub 88%");
  const QRect status = simple()._simple_status_frame->geometry();
  const QWidget* root = window.centralWidget();
  // QRect::right() is the last pixel inside the rectangle, hence the + 1; the 6 is the margin. In
  // a root 420 wide, right() is 413. The same holds for bottom() and the height.
  EXPECT_EQ(status.right() + 1 + 6, root->width());
  EXPECT_EQ(status.bottom() + 1 + 6, root->height());
}

TEST_F(SimpleViewTest, KeysReachTheSimpleViewAndEveryInstance) {
  Press(Qt::Key_Z);
  EXPECT_TRUE(simple().active());
  Press(Qt::Key_S, Qt::ShiftModifier);
  EXPECT_TRUE(metronome.flags().global_muted);
  EXPECT_TRUE(metronome.flags().audio_muted);
  Press(Qt::Key_S, Qt::ShiftModifier);
  EXPECT_FALSE(metronome.flags().global_muted);
  Press(Qt::Key_P, Qt::ShiftModifier);  // sync-all: nobody answers, so it starts at once
  QTRY_VERIFY_WITH_TIMEOUT(metronome.flags().running, 1000);
  Press(Qt::Key_P, Qt::ShiftModifier);
  EXPECT_FALSE(metronome.flags().running);

  // In a text field, Z types and still switches; Shift+P only types.
  auto* field = new QLineEdit(window.centralWidget());
  // The field hangs on the central widget, not on a frame that the simple view hides or shows, so
  // it can keep the focus while Z switches the view.
  field->show();
  field->setFocus();
  QApplication::setActiveWindow(&window);
  QTRY_VERIFY(field->hasFocus());
  Press(Qt::Key_Z);
  QTRY_VERIFY(!simple().active());
  Press(Qt::Key_P, Qt::ShiftModifier);
  QTest::qWait(100);
  EXPECT_FALSE(metronome.flags().running);
  EXPECT_EQ(field->text().toLower(), "zp") << "both keys typed";
}

class NewInstanceTest : public SimpleViewTest {
 protected:
  // A stand-in program that writes its arguments to a file.
  std::string Recorder() {
    // The process id keeps test programs that run at the same time out of each other's folder.
    const fs::path dir = fs::temp_directory_path() / ("movra-new-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    args_file = dir / "args";
    const fs::path script = dir / "program";
    // The stream is a temporary that closes at the end of the statement. The script is then
    // complete and no longer open for writing when it is started; Linux refuses to run a file that
    // is.
    std::ofstream(script) << "#!/bin/sh\necho \"$@\" > '" << args_file.string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    return script.string();
  }
  fs::path args_file;
};

TEST_F(NewInstanceTest, StartsBesideThisOneInTheNextThemeWithTheSimpleView) {
  EXPECT_EQ(new_instance_arguments(40, 17, 3, false), (QStringList{"40", "17", "3"}));
  // The next theme after 9 wraps to 0, which is the third argument expected below.
  window.current_theme_index = 9;
  simple().toggle_simple_view();
  const QPoint content = window.centralWidget()->mapToGlobal(QPoint(0, 0));
  ASSERT_TRUE(start_new_instance(window, metronome, true, QString::fromStdString(Recorder())));
  // The shell creates the file before echo writes to it, so existence alone could mean an empty
  // one. The order matters too: file_size throws when the file is missing.
  QTRY_VERIFY(fs::exists(args_file) && fs::file_size(args_file) > 0);
  std::string args;
  std::getline(std::ifstream(args_file), args);
  EXPECT_EQ(args,
            std::to_string(content.x() + 40) + " " + std::to_string(content.y()) + " 0 --simple");
  fs::remove_all(args_file.parent_path());
}

TEST_F(NewInstanceTest, AFailedStartIsLoggedAndShown) {
  EXPECT_FALSE(start_new_instance(window, metronome, false, "/nonexistent/movra"));
  // The failed start returns without waiting for the user, and the box may appear only later. It
  // must be a child of the window, or findChild would not see it.
  QTRY_VERIFY(window.findChild<QMessageBox*>() != nullptr);
  auto* box = window.findChild<QMessageBox*>();
  EXPECT_TRUE(
      box->text().startsWith(QString::fromStdString(t("new_instance_failed", {{"reason", ""}}))))
      << box->text().toStdString();
  EXPECT_NE(testing::log_text().find("Could not start a new instance"), std::string::npos);
  box->close();
}

}  // namespace
}  // namespace movra
