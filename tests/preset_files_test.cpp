// Preset files from the window (offscreen): an import's title, theme and messages, the preset of
// the command line, and a batch import's folder scan, grid and argument lists.
#include "movra/gui/main/preset_files.hpp"

#include <gtest/gtest.h>

#include <QMenuBar>
#include <QMessageBox>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "log_text.hpp"
#include "movra/gui/main/main_window.hpp"
#include "movra/gui/main/new_instance.hpp"
#include "movra/gui/main/qt_dispatcher.hpp"
#include "movra/hub/metronome.hpp"
#include "movra/model/language.hpp"
#include "movra/model/themes.hpp"
#include "temp_folder.hpp"

namespace movra {
namespace {

namespace fs = std::filesystem;

void write_text(const fs::path& path, const std::string& text) {
  // The stream closes at the end of this statement, so the file is complete when the import opens
  // it.
  std::ofstream(path, std::ios::binary) << text;
}

class PresetFilesTest : public ::testing::Test {
 protected:
  // The wait runs the event loop for a moment, so that the window has handled its first events
  // before a test starts.
  void SetUp() override {
    window.attach(metronome);
    window.show();
    QTest::qWait(50);
  }
  // Runs after a failed assertion too, so it also closes message boxes that the test never got
  // round to reading.
  void TearDown() override {
    for (QMessageBox* box : window.findChildren<QMessageBox*>()) box->close();
    metronome.attach_view(nullptr);
  }
  PresetFiles& files() { return *window.preset_files(); }
  // The text of the message box the window shows, or "" when it shows none.
  std::string Shown() {
    // Reading a message uses it up: the box is deleted at once, because a box merely closed could
    // still be found as the window's child by the next call. The text is copied out before that.
    QMessageBox* box = window.findChild<QMessageBox*>();
    if (box == nullptr) return {};
    const std::string text = box->text().toStdString();
    box->close();
    delete box;
    return text;
  }

  TempFolder folder{"preset-files"};
  MainWindow window;
  QtDispatcher dispatcher;
  Metronome metronome{dispatcher};
};

// The cases run in order on one window and build on each other, so the title and state left by one
// are the starting point of the next.
TEST_F(PresetFilesTest, AnImportTitlesRecoloursAndShowsWhatItRefusedOrLeftOut) {
  window.setWindowTitle("MOVRA");
  struct Case {
    const char* name;
    const char* text;
    bool ok;
    const char* title;  // after the import
    std::string shown;  // start of the message shown, "" for none
  };
  // Built with empty names so that only the fixed opening of each message, in the language in use,
  // is compared. This works as long as the wording ahead of the first inserted name is no shorter
  // than the part compared.
  const std::string refused = t("preset_import_failed", {{"file", ""}, {"reason", ""}});
  const std::string left_out = t("preset_keys_skipped", {{"file", ""}, {"keys", ""}});
  // A file without keys leaves the title alone, and so does a refused one. The ending .json is
  // dropped from the title in lower case only: Odd.JSON keeps its own.
  const Case cases[] = {
      {"Reel.json", R"({"CPM": 87.6, "beats": 5, "current_theme_index": 3})", true, "MOVRA: Reel",
       ""},
      {"Empty.json", "{}", true, "MOVRA: Reel", ""},
      {"List.json", "[1, 2]", false, "MOVRA: Reel", refused.substr(0, 20)},
      {"Odd.JSON", R"({"beats": "five", "CPM": 50})", true, "MOVRA: Odd.JSON",
       left_out.substr(0, 12)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = folder.path() / c.name;
    write_text(file, c.text);
    EXPECT_EQ(files().import_from(file), c.ok);
    EXPECT_TRUE(window.isVisible()) << "the window comes back after an import";
    EXPECT_EQ(window.windowTitle().toStdString(), c.title);
    const std::string shown = Shown();
    EXPECT_EQ(shown.rfind(c.shown, 0), 0u) << shown;
    // Every string starts with an empty one, so the check above would accept an unexpected message
    // here; this one does not.
    if (c.shown.empty()) {
      EXPECT_EQ(shown, "");
    }
  }
  // The end state is a mix: theme 3 and five beats remain from Reel.json, as Odd.JSON had no theme
  // and its beats were left out, while its tempo of 50 replaced 87.6.
  EXPECT_EQ(window.current_theme_index, 3);
  EXPECT_EQ(window.menuBar()->palette().color(QPalette::Window).name().toStdString(),
            color_themes()[3].bg);
  EXPECT_EQ(metronome.pattern().num_beats(), 5);
  EXPECT_DOUBLE_EQ(metronome.pattern().cpm(), 50.0);
}

TEST_F(PresetFilesTest, ThePresetOfTheCommandLineComesHalfASecondAfterStart) {
  const fs::path file = folder.path() / "Kveld.json";
  write_text(file, R"({"beats": 7, "riff_slots": {}})");
  // A missing file is only logged and must not stop the preset requested after it from loading.
  files().load_at_start(folder.path() / "missing.json");
  files().load_at_start(file);
  EXPECT_NE(metronome.pattern().num_beats(), 7) << "not at once";
  // Keeps the event loop running until the value is right, for 2 s at most, which leaves ample
  // room for the half second's delay.
  QTRY_COMPARE_WITH_TIMEOUT(metronome.pattern().num_beats(), 7, 2000);
  EXPECT_EQ(window.windowTitle().toStdString(), "MOVRA: Kveld");
  const std::string log = testing::log_text();
  EXPECT_NE(log.find("Preset-fil finst ikkje: " + (folder.path() / "missing.json").string()),
            std::string::npos);
  EXPECT_NE(log.find("Preset inneheld 0 riff slot(s)"), std::string::npos);
}

TEST_F(PresetFilesTest, AFailedSaveIsShown) {
  // The parent folder does not exist and saving does not create it, so the write fails.
  EXPECT_FALSE(files().save_to(folder.path() / "no-such-folder" / "x.json"));
  const std::string failed = t("preset_save_failed", {{"file", ""}, {"reason", ""}});
  EXPECT_EQ(Shown().rfind(failed.substr(0, 20), 0), 0u);
  EXPECT_TRUE(files().save_to(folder.path() / "x.json"));
  EXPECT_EQ(Shown(), "");
}

TEST(BatchImport, TakesTheJsonFilesOfAFolderInNameOrder) {
  const TempFolder folder("batch");
  for (const char* name : {"a.json", "B.json", ".hidden.json", "c.JSON", "notes.txt"}) {
    write_text(folder.path() / name, "{}");
  }
  fs::create_directory(folder.path() / "d.json");
  std::string error;
  // The hidden file, the upper-case ending, the text file and the folder named d.json are all
  // passed over. The order is by character code, which puts the capital B ahead of a.
  EXPECT_EQ(scan_folder_for_presets(folder.path(), error),
            (std::vector<fs::path>{folder.path() / "B.json", folder.path() / "a.json"}));
  EXPECT_EQ(error, "");
  // An empty list alone could also mean a folder without presets; the error text tells the two
  // apart.
  EXPECT_TRUE(scan_folder_for_presets(folder.path() / "gone", error).empty());
  EXPECT_NE(error, "");
}

TEST(BatchImport, FurtherInstancesFillAGridThreeWideWithThemesCountedOnFromTwo) {
  struct Case {
    int i;
    int current_theme;
    int x, y, theme;
  };
  // Origin (100, 50); cells 420 x 360 with a gap of 10.
  const Case cases[] = {
      {0, 0, 530, 50, 2},  {1, 0, 960, 50, 3},  {2, 0, 100, 420, 4}, {3, 0, 530, 420, 5},
      {4, 0, 960, 420, 6}, {5, 0, 100, 790, 7}, {0, 9, 530, 50, 1},  {7, 5, 960, 790, 4},
  };
  for (const Case& c : cases) {
    // Place 0 of the grid belongs to the instance already running, so instance i takes place i +
    // 1. For i = 3 that is place 4, column 1 of row 1: x = 100 + 430 = 530, y = 50 + 370 = 420.
    // The theme is current + i + 2, wrapped at the 10 themes, so 9 + 0 + 2 gives 1.
    const BatchCell cell = batch_cell(c.i, 100, 50, c.current_theme, 10);
    EXPECT_EQ(cell.x, c.x) << c.i;
    EXPECT_EQ(cell.y, c.y) << c.i;
    EXPECT_EQ(cell.theme, c.theme) << c.i;
  }
  // The path is one list entry of its own, so its spaces need no quoting.
  EXPECT_EQ(batch_instance_arguments({530, 50, 2}, "/p/Reel frå Voss.json"),
            (QStringList{"530", "50", "2", "--preset", "/p/Reel frå Voss.json", "--simple"}));
}

}  // namespace
}  // namespace movra
