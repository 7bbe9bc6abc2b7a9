// The manual window, the toolbar's tooltips and the About dialog, on the real main window
// (offscreen) with its hub.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "movra/gui/help/about_dialog.hpp"
#include "movra/gui/help/manual_window.hpp"
#include "movra/gui/help/tooltip_manager.hpp"
#include "movra/gui/look/theme_manager.hpp"
#include "movra/gui/main/main_window.hpp"
#include "movra/gui/main/qt_dispatcher.hpp"
#include "movra/hub/metronome.hpp"
#include "movra/model/language.hpp"
#include "movra/model/themes.hpp"
#include "util.hpp"

namespace movra {
namespace {

// Joins a real window, dispatcher and hub for each test. The language belongs to the whole
// process, so it is set to Nynorsk before and after each test, or one test's switch would reach
// the next.
class HelpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window.resize(MainWindow::kMinWidth, MainWindow::kMinHeight);
    window.attach(metronome);
    window.show();
    QTest::qWait(80);
    window.switch_language("nn");
  }
  void TearDown() override {
    window.manual()->close();
    window.switch_language("nn");
    // Detaches the window from the hub before the members are destroyed, so neither is torn down
    // while still attached.
    metronome.attach_view(nullptr);
  }
  void Press(Qt::Key key) {
    // Sends the key where a real key press would go, to the focused widget, and to the window
    // itself when nothing has the focus.
    QWidget* target = QApplication::focusWidget();
    QTest::keyClick(target != nullptr ? target : &window, key);
  }
  QAction* MenuEntry(QMenu* menu, const std::string& key) {
    for (QAction* action : menu->actions()) {
      // Entries are found by their translated text, so the search depends on the language in use
      // at the call. Null means no match, and the caller has to check for it.
      if (action->text() == QString::fromStdString(t(key))) return action;
    }
    return nullptr;
  }
  QString ManualText() { return window.manual()->text_area()->toPlainText(); }
  // The tooltip shown on widget, or an empty text when none shows.
  QString ShownTip(QWidget* widget) {
    for (const auto& attached : window.tooltips()->active_tooltips()) {
      if (attached.widget == widget && attached.tooltip && attached.tooltip->shown()) {
        return attached.tooltip->shown()->text();
      }
    }
    return {};
  }
  // Counts the tooltip objects under the widget, shown or not, so leftovers from an earlier
  // language can be seen.
  int TipsOn(QWidget* widget) { return widget->findChildren<ToolTip*>().size(); }

  MainWindow window;
  QtDispatcher dispatcher;
  // Declared after the dispatcher it is constructed with, and so destroyed before it.
  Metronome metronome{dispatcher};
};

TEST_F(HelpTest, HAndTheHelpMenuToggleOneManualInTheCurrentLanguage) {
  Press(Qt::Key_H);
  ASSERT_NE(window.manual()->window(), nullptr);
  EXPECT_TRUE(window.manual()->window()->isVisible());
  EXPECT_TRUE(ManualText().startsWith(QString::fromStdString(t("manual_content")).left(20)));
  EXPECT_TRUE(window.manual()->text_area()->isReadOnly());
  // Opened in Nynorsk, it follows a switch at once, and opens again in English.
  const QString nynorsk = ManualText();
  window.switch_language("en");
  EXPECT_EQ(ManualText(), QString::fromStdString(t("manual_content")));
  EXPECT_EQ(window.manual()->window()->windowTitle().toStdString(), "Manual / Help");
  // Looked up after the switch to English, since the entry's text changes with the language. Its
  // action is then used for closing as well as opening.
  QAction* manual_entry = MenuEntry(window.help_menu, "menu_manual");
  ASSERT_NE(manual_entry, nullptr);
  manual_entry->trigger();  // open: the menu closes it
  EXPECT_EQ(window.manual()->window(), nullptr);
  manual_entry->trigger();
  ASSERT_NE(window.manual()->window(), nullptr);
  EXPECT_EQ(ManualText(), QString::fromStdString(t("manual_content")));
  EXPECT_NE(ManualText(), nynorsk);
  window.activateWindow();
  // The manual just opened may hold the focus, so the main window is made active again before the
  // key is sent.
  QApplication::setActiveWindow(&window);
  Press(Qt::Key_H);
  EXPECT_EQ(window.manual()->window(), nullptr);
}

TEST_F(HelpTest, ManualSizeFollowsTheTextWithinItsLimits) {
  struct Case {
    QString text;
    QSize size;
  };
  // Short text gets the least size. A line of 100 characters widens the window to 760 while eleven
  // line breaks still fit in 460; 400 characters and 80 breaks reach the upper limits.
  const Case cases[] = {
      {"short", {520, 460}},
      {QString(100, 'x') + "\n" + QString(10, '\n'), {760, 460}},
      {QString(400, 'x') + QString(80, '\n'), {1100, 900}},
  };
  for (const Case& c : cases) EXPECT_EQ(ManualWindow::size_for(c.text), c.size) << c.text.size();
}

TEST_F(HelpTest, ATooltipShowsAfterItsDelayInTheCurrentLanguageAndOnlyOnce) {
  QTest::mouseMove(window.transport_button);
  QEvent enter(QEvent::Enter);
  QApplication::sendEvent(window.transport_button, &enter);
  // 300 ms is short of the 700 ms delay. The 600 ms after leaving bring the total to about 900, so
  // a timer that was not stopped would have shown its tip by then.
  QTest::qWait(300);
  EXPECT_EQ(ShownTip(window.transport_button), "");
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(window.transport_button, &leave);
  QTest::qWait(600);
  EXPECT_EQ(ShownTip(window.transport_button), "") << "left before 700 ms: nothing";

  QApplication::sendEvent(window.transport_button, &enter);
  // Polls for up to two seconds instead of waiting a fixed time, so a slow machine does not fail
  // the test.
  QTRY_COMPARE_WITH_TIMEOUT(ShownTip(window.transport_button), "Start/Stopp metronom (P)", 2000);
  QApplication::sendEvent(window.transport_button, &leave);
  EXPECT_EQ(ShownTip(window.transport_button), "");

  // Switches several times and ends in English. A switch that added a tooltip without removing the
  // old one would leave more than one on the button.
  for (const char* code : {"en", "nn", "en"}) window.switch_language(code);
  EXPECT_EQ(TipsOn(window.transport_button), 1);
  QApplication::sendEvent(window.transport_button, &enter);
  QTRY_COMPARE_WITH_TIMEOUT(ShownTip(window.transport_button), "Start/Stop metronome (P)", 2000);
  QApplication::sendEvent(window.transport_button, &leave);
  EXPECT_EQ(window.tooltips()->active_tooltips().size(), 9u);
}

TEST_F(HelpTest, AboutShowsTheBuildsVersionInTheThemesColours) {
  for (const char* code : {"nn", "en"}) {
    window.switch_language(code);
    const ThemeRecord& theme = window.theme_manager()->get_current_theme();
    QDialog* dialog = build_about_dialog(&window, theme);
    bool found = false;
    // The version label is searched for by its full text, as the dialog offers no direct way to it
    // here.
    for (const QLabel* label : dialog->findChildren<QLabel*>()) {
      found |= label->text() == QString::fromStdString(t("about_version") + " " + app_version());
    }
    EXPECT_TRUE(found) << code;
    EXPECT_EQ(dialog->palette().color(QPalette::Window).name(),
              QString::fromUtf8(theme.bg.data(), static_cast<int>(theme.bg.size())));
    EXPECT_EQ(dialog->width(), 500);
    EXPECT_GE(dialog->height(), 480) << "taller only when the fonts need it";
    dialog->show();
    // Escape makes a QDialog reject and hide but does not delete it; the window, as its parent,
    // does that later.
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog->isVisible());
  }
}

}  // namespace
}  // namespace movra
