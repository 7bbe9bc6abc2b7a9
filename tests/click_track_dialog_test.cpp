// The click track dialog (offscreen): a render of the pattern on screen written off the GUI
// thread and said in the dialog; a failure said in a message, the dialog usable again.
#include "movra/gui/main/click_track_dialog.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <filesystem>

#include "movra/gui/main/main_window.hpp"
#include "movra/gui/main/qt_dispatcher.hpp"
#include "movra/hub/metronome.hpp"
#include "temp_folder.hpp"

namespace movra {
namespace {

namespace fs = std::filesystem;

class ClickTrackDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window.attach(metronome);
    window.show();
  }
  void TearDown() override { metronome.attach_view(nullptr); }
  // Renders with the dialog's values into file; the outcome's text.
  std::string render(ClickTrackDialog& dialog, const fs::path& file) {
    dialog.findChild<QSpinBox*>("render_cycles")->setValue(4);
    dialog.findChild<QLineEdit*>("render_file")->setText(QString::fromStdString(file.string()));
    auto* start = dialog.findChild<QPushButton*>("render_start");
    QTest::mouseClick(start, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([start] { return start->isEnabled(); }, 5000));
    return dialog.findChild<QLabel*>("render_outcome")->text().toStdString();
  }

  TempFolder folder{"click-track-dialog"};
  MainWindow window;
  QtDispatcher dispatcher;
  Metronome metronome{dispatcher};
};

TEST_F(ClickTrackDialogTest, WritesBothFilesOrSaysWhyNot) {
  ClickTrackDialog dialog(metronome, &window);
  dialog.show();
  const std::string said = render(dialog, folder.path() / "take.wav");
  EXPECT_TRUE(fs::exists(folder.path() / "take.wav"));
  EXPECT_TRUE(fs::exists(folder.path() / "take.mid"));
  EXPECT_NE(said.find("take.mid: 4 cycles"), std::string::npos) << said;

  // The failure's message box, read and closed as soon as it shows.
  std::string message;
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&message] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      message = box->text().toStdString();
      box->close();
    }
  });
  closer.start(20);
  render(dialog, folder.path() / "none" / "take");
  EXPECT_NE(message.find("none/take.wav"), std::string::npos) << message;
  EXPECT_TRUE(dialog.findChild<QPushButton*>("render_start")->isEnabled());
}

}  // namespace
}  // namespace movra
