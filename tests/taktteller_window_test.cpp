// The bar counter window behind the main window's tap button, and the rhythm menu: driven as a
// user drives them, on Qt's offscreen platform.
#include "movra/gui/bar_counter/taktteller_window.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "log_text.hpp"
#include "movra/gui/bar_counter/taktteller_host.hpp"
#include "movra/gui/cards/beat_card_builder.hpp"
#include "movra/gui/look/theme_manager.hpp"
#include "movra/gui/main/main_window.hpp"
#include "movra/gui/main/qt_dispatcher.hpp"
#include "movra/hub/metronome.hpp"
#include "movra/model/language.hpp"

namespace movra {
namespace {

namespace fs = std::filesystem;

// Drives the counter as a user would, with mouse clicks and stamped key presses, and reads the
// outcome back from its labels, from the metronome's pattern and from the files it saves.
// CounterFixture shows a main window attached to a metronome; Open() brings up the counter and
// Space() taps on it. Taps become intervals, intervals a completed bar, and export turns that bar
// into the pattern shown by the main window's slider and cards. The intervals come from the
// stamps, so slow delivery must not change them. text() takes labels and buttons, no other
// widgets.
std::string text(const QWidget* w) {
  if (const auto* label = qobject_cast<const QLabel*>(w)) return label->text().toStdString();
  return qobject_cast<const QPushButton*>(w)->text().toStdString();
}

// Members are destroyed in reverse order: the metronome before the dispatcher it was built on, and
// the window last. TearDown detaches the window from the metronome while all three still exist.
class CounterFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The expected strings below are Norwegian, so the language is fixed before the counter is
    // opened.
    set_language("nn");
    window.resize(MainWindow::kMinWidth, MainWindow::kMinHeight);
    window.attach(metronome);
    window.show();
    // Gives the event loop time to show and lay out the window, since the first test compares
    // frame positions.
    QTest::qWait(80);
  }
  void TearDown() override { metronome.attach_view(nullptr); }

  TaktTellerWindow* Open() {
    // The button toggles, so a click while the counter is open would close it; the check makes
    // Open() repeatable. It returns what the host holds, which tests check for null before first
    // use.
    if (!host().taktteller_window_open())
      QTest::mouseClick(window.taktteller_button, Qt::LeftButton);
    return host().window();
  }
  TaktTellerHost& host() { return *window.taktteller(); }

  // A Space press stamped at `ms` on the window system's clock, delivered now.
  static void Space(QWidget* target, unsigned long ms, bool repeat = false) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ", repeat);
    press.setTimestamp(ms);
    // sendEvent delivers synchronously and takes no ownership, so the event can live on the stack
    // and the tap has been handled when Space() returns.
    QApplication::sendEvent(target, &press);
  }

  MainWindow window;
  QtDispatcher dispatcher;
  Metronome metronome{dispatcher};
};

TEST_F(CounterFixture, TapButtonOpensAndClosesTheCounter) {
  TaktTellerWindow* counter = Open();
  ASSERT_NE(counter, nullptr);
  EXPECT_EQ(text(window.taktteller_button), "Lukk");
  EXPECT_EQ(counter->windowTitle().toStdString(), "Tapp takta");
  // Right of the main window, moved back onto the screen where it would stand off it.
  const QRect area = counter->screen()->availableGeometry();
  // QRect::right() is left + width - 1, hence the + 1, followed by a 10 pixel gap: a frame from x
  // = 0 and 800 wide gives 799 + 1 + 10 = 810. The min keeps the counter's right edge on the
  // screen; the outer max wins when the counter is wider than the screen, so its left edge stays
  // visible.
  EXPECT_EQ(counter->pos().x(),
            std::max(area.left(), std::min(window.frameGeometry().right() + 1 + 10,
                                           area.right() + 1 - counter->frameGeometry().width())));
  EXPECT_EQ(counter->pos().y(), std::max(area.top(), window.frameGeometry().y()));
  EXPECT_EQ(text(counter->beat_display), "0 / 4");
  EXPECT_EQ(text(counter->rate_display), "\u2014");
  EXPECT_EQ(text(counter->result_label), "Snittresultat: Ingen");
  EXPECT_EQ(text(counter->bar_list_label), "Takter: Ingen registrert");
  EXPECT_TRUE(counter->newest_bar_label->isHidden());
  for (QPushButton* b : counter->findChildren<QPushButton*>()) {
    // A focused button takes Space as a click on itself, so no button here may take the focus from
    // the tapping.
    EXPECT_EQ(b->focusPolicy(), Qt::NoFocus) << b->text().toStdString();
  }

  QTest::mouseClick(window.taktteller_button, Qt::LeftButton);
  QTest::qWait(10);
  EXPECT_FALSE(host().taktteller_window_open());
  EXPECT_EQ(text(window.taktteller_button), "Tapp");

  // Its own close button closes it the same way; reopening starts a new count.
  counter = Open();
  Space(counter, 1000);
  Space(counter, 1500);
  counter->close();
  QTest::qWait(10);
  EXPECT_FALSE(host().taktteller_window_open());
  EXPECT_EQ(text(window.taktteller_button), "Tapp");
  // Two taps enclose one interval, and closing leaves it in the metronome's counter. The reopened
  // display nevertheless starts from 0.
  EXPECT_EQ(metronome.takt_teller().slag_tider.size(), 1u);
  EXPECT_EQ(text(Open()->beat_display), "0 / 4");
}

TEST_F(CounterFixture, TappedSpringarGoesToTheMetronome) {
  TaktTellerWindow* counter = Open();
  QTest::mouseClick(counter->minus_button, Qt::LeftButton);
  EXPECT_EQ(text(counter->taktart_label), "3");
  // Stamped 420, 350 and 230 ms apart; the GUI gets round to them at uneven moments.
  for (const auto& [stamp, late_ms] :
       {std::pair{5000ul, 0}, {5420ul, 30}, {5770ul, 0}, {6000ul, 45}, {6420ul, 0}}) {
    // The stamp alone carries the rhythm. The waits of 30 and 45 ms delay delivery of the next tap
    // and would show up in the figures if arrival time were used.
    Space(counter, stamp);
    if (late_ms > 0) QTest::qWait(late_ms);
  }
  Space(counter, 6500, true);  // a held key's repeat is no tap
  // Five taps in three-time fall on beats 1, 2, 3, 1, 2. Had the repeat counted, this would read 3
  // / 3.
  EXPECT_EQ(text(counter->beat_display), "2 / 3");
  // 0.355 s is the mean of all four intervals, (0.42 + 0.35 + 0.23 + 0.42) / 4, so the interval of
  // the unfinished second bar counts here. The result label below uses the completed bar alone,
  // which lasts 1.0 s.
  EXPECT_EQ(text(counter->rate_display), "56.3");  // 60 / (0.355 s × 3)
  EXPECT_EQ(text(counter->result_label),
            "Snittprosent: [42.0, 35.0, 23.0]\nGjennomsnittlig tid per takt: 1.0 sek");
  EXPECT_EQ(text(counter->newest_bar_label), "Takter 1: 0.42 sek, 0.35 sek, 0.23 sek");
  EXPECT_EQ(text(counter->bar_list_label), "");

  QTest::mouseClick(counter->export_button, Qt::LeftButton);
  EXPECT_EQ(metronome.pattern().sliders(), (std::vector<double>{42.0, 35.0, 23.0}));
  // 60 / 1.065 = 56.338, exported with two decimals. The readout shows it as 56, and the slider
  // counts tenths of a CPM, so it stands at 563.
  EXPECT_DOUBLE_EQ(metronome.pattern().cpm(), 56.34);
  EXPECT_EQ(text(window.cpm_readout), "56");
  EXPECT_EQ(window.cpm_slider->value(), 563);
  auto* card = window.slaglist_frame->findChild<BeatCard*>();
  ASSERT_NE(card, nullptr);
  // The duration slider counts tenths of a percent, so 42.0 is 420. findChild may return any
  // beat's card, so the expected value is looked up by the card's own beat.
  EXPECT_EQ(
      card->duration_slider->value(),
      std::lround(metronome.pattern().sliders()[static_cast<std::size_t>(card->beat())] * 10));

  // "+" during a count resets it.
  QTest::mouseClick(counter->plus_button, Qt::LeftButton);
  EXPECT_EQ(text(counter->beat_display), "0 / 4");
  EXPECT_EQ(text(counter->result_label), "Snittresultat: Ingen");
}

TEST_F(CounterFixture, FlashesEndInTheThemeColoursAndThemesRecolour) {
  TaktTellerWindow* counter = Open();
  auto colour = [](std::string_view hex) {
    // The view need not end in a null character, so its size is passed along. Going through
    // QColor::name() gives both sides of a comparison the same lower-case form.
    return QColor(QString::fromUtf8(hex.data(), static_cast<qsizetype>(hex.size()))).name();
  };
  for (unsigned long ms : {100ul, 150ul, 200ul, 260ul, 300ul}) {  // faster than the flash
    Space(counter, ms);
    QTest::qWait(20);
  }
  // Each tap came while the previous flash was still on, so the display is still in the flash
  // colour.
  EXPECT_EQ(counter->beat_display->palette().color(QPalette::Window), QColor("#FFD700"));
  QTest::qWait(TaktTellerWindow::kBeatFlashMs + 60);
  // A flash that took the colour it found as the one to restore would end in gold here, because
  // the overlapping ones began on gold.
  EXPECT_EQ(counter->beat_display->palette().color(QPalette::Window).name(),
            colour(color_themes()[0].bg));

  // The counter is open during the switch, so it has to recolour in place, display included.
  window.theme_manager()->toggle_color_theme();
  const ThemeRecord& next = color_themes()[1];
  EXPECT_EQ(counter->palette().color(QPalette::Window).name(), colour(next.bg));
  EXPECT_EQ(counter->beat_display->palette().color(QPalette::Window).name(), colour(next.bg));
  EXPECT_NE(counter->result_area->styleSheet().indexOf("#d2933f"), -1);
}

// Reads bytes unchanged, as the MIDI file needs; a file that cannot be opened gives an empty
// string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(CounterFixture, ReportAndMidiFileSavedThroughTheDialogsSuffix) {
  TaktTellerWindow* counter = Open();
  // The real dialog completes a bare name with its default suffix before asking about
  // overwriting.
  QString suffix;
  // Armed before print_report(), which does not return until the dialog is done: the timer fires
  // inside the dialog's own event loop. Without the reject() the test would hang there.
  QTimer::singleShot(50, [&] {
    if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
      suffix = dialog->defaultSuffix();
      dialog->reject();
    }
  });
  // Five taps 500 ms apart make four intervals, one full bar of 2.0 s in four-time: 60 / 2.0 = 30
  // CPM, with 25 % for each beat.
  for (unsigned long ms : {0ul, 500ul, 1000ul, 1500ul, 2000ul}) Space(counter, 10000 + ms);
  counter->print_report();
  EXPECT_EQ(suffix.toStdString(), "txt");

  const fs::path folder = fs::temp_directory_path() / "movra-counter-test";
  fs::create_directories(folder);
  QStringList asked;
  // Stands in for the dialog from here on and notes what it was asked for, so titles, suffixes and
  // their order can be compared.
  counter->ask_save_path = [&](const QString& title, const QString& default_suffix,
                               const QStringList&) -> std::optional<QString> {
    asked << title << default_suffix;
    const char* name = default_suffix == "txt" ? "takt.txt" : "takt.mid";
    return QString::fromStdString((folder / name).string());
  };
  counter->print_report();
  counter->export_taktdata();
  EXPECT_EQ(asked,
            (QStringList{"Lagre Tap Tempo Rapport", "txt", "Eksporter rytmedata til MIDI", "mid"}));
  const std::string report = read_file(folder / "takt.txt");
  EXPECT_NE(report.find("Takter per minutt (CPM): 30.0\n"), std::string::npos);
  EXPECT_NE(report.find("  Slag 4: 0.5 sek (25.0%)"), std::string::npos);
  // "MThd" opens the header chunk of a standard MIDI file.
  EXPECT_EQ(read_file(folder / "takt.mid").substr(0, 4), "MThd");
  EXPECT_NE(testing::log_text().find("Rapport lagret: " + (folder / "takt.txt").string()),
            std::string::npos);

  // A folder that does not exist: both failures are logged and shown, nothing is left behind.
  counter->ask_save_path = [&](const QString&, const QString&, const QStringList&) {
    // The parent folder "gone" is never created, so neither file can be opened for writing.
    return std::optional<QString>(QString::fromStdString((folder / "gone" / "x").string()));
  };
  counter->print_report();
  counter->export_taktdata();
  EXPECT_NE(testing::log_text().find("Feil ved lagring av rapport"), std::string::npos);
  EXPECT_NE(testing::log_text().find("Feil ved lagring av MIDI-fil"), std::string::npos);
  // One box for each failure; the dismissed dialog and the two successful saves added none. The
  // boxes do not block, or the calls above would not have returned.
  EXPECT_EQ(counter->findChildren<QMessageBox*>().size(), 2);
  fs::remove_all(folder);

  // Without a completed bar nothing is asked.
  QTest::mouseClick(counter->reset_button, Qt::LeftButton);
  asked.clear();
  counter->export_taktdata();
  counter->print_report();
  EXPECT_TRUE(asked.isEmpty());
  EXPECT_NE(testing::log_text().find("No data to export"), std::string::npos);
}

TEST_F(CounterFixture, RhythmMenuAppliesPresets) {
  auto find_action = [](QMenu* menu, const QString& label) -> QAction* {
    // findChildren searches recursively, so actions owned by submenus are found too. The label
    // must match exactly; otherwise the result is null.
    for (QAction* action : menu->findChildren<QAction*>()) {
      if (action->text() == label) return action;
    }
    return nullptr;
  };
  QAction* kalamatianos = find_action(window.rhythm_menu, "7/8 (Hellas – Kalamatianos)");
  ASSERT_NE(kalamatianos, nullptr);
  kalamatianos->trigger();
  // The durations follow the rebuilt cards after the preset's short delay.
  EXPECT_TRUE(
      QTest::qWaitFor([this] { return metronome.pattern().sliders().front() == 42.8; }, 2000));
  // Three sevenths of a bar is 42.86 %, but 42.8 is what makes the sum with twice 28.6 exactly
  // 100.
  EXPECT_EQ(metronome.pattern().sliders(), (std::vector<double>{42.8, 28.6, 28.6}));
  auto* card = window.slaglist_frame->findChild<BeatCard*>();
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->subdivision_label->text().toStdString(),
            metronome.pattern().subdivision_vars()[card->beat()]);

  QAction* tele = find_action(window.rhythm_menu, "Telespringar");
  ASSERT_NE(tele, nullptr);
  tele->trigger();
  EXPECT_TRUE(
      QTest::qWaitFor([this] { return metronome.pattern().sliders().front() == 42.0; }, 2000));
  // The wait above looked for 42.0, which the previous preset's 42.8 cannot satisfy, so these are
  // the new durations.
  EXPECT_EQ(metronome.pattern().sliders(), (std::vector<double>{42.0, 35.0, 23.0}));
  EXPECT_EQ(metronome.pattern().subdivision_vars(), (std::vector<std::string>{"3", "2", "2"}));
  EXPECT_EQ(text(window.total_label_compact), "Total: 100.0%");
}

}  // namespace
}  // namespace movra
