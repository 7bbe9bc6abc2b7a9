// The circle and the EKG on a real hub: painted pixels at known points, edits through the
// mouse, the wheel and Space-and-drag, and the EKG window from the main window's toolbar.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QWheelEvent>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "fake_view.hpp"
#include "movra/gui/cards/beat_card_builder.hpp"
#include "movra/gui/main/main_window.hpp"
#include "movra/gui/main/qt_dispatcher.hpp"
#include "movra/gui/pictures/circle_view.hpp"
#include "movra/gui/pictures/ekg_view.hpp"
#include "movra/hub/metronome.hpp"
#include "movra/model/themes.hpp"
#include "movra/rt/clock.hpp"
#include "movra/utils/dispatcher.hpp"

namespace movra {
namespace {

constexpr QRgb kWedgeActive = 0xffd2933f;
constexpr QRgb kWedgePassive = 0xffd8b586;
constexpr QRgb kBallOff = 0xff000000;
constexpr QRgb kBallOn = 0xffff0000;

QRgb theme_colour(std::string_view text) {
  return QColor(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))).rgb();
}

void send_mouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButton button,
                Qt::KeyboardModifiers modifiers = Qt::NoModifier, int global_y_shift = 0) {
  const Qt::MouseButtons held =
      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
  const QPointF global = QPointF(w->mapToGlobal(at)) + QPointF(0, global_y_shift);
  QMouseEvent event(type, QPointF(at), global, type == QEvent::MouseMove ? Qt::NoButton : button,
                    held, modifiers);
  QApplication::sendEvent(w, &event);
}

void click(QWidget* w, QPoint at, Qt::MouseButton button, Qt::KeyboardModifiers modifiers = {}) {
  send_mouse(w, QEvent::MouseButtonPress, at, button, modifiers);
  send_mouse(w, QEvent::MouseButtonRelease, at, button, modifiers);
}

void wheel(QWidget* w, QPoint at, int delta) {
  QWheelEvent event(QPointF(at), QPointF(w->mapToGlobal(at)), QPoint(), QPoint(0, delta),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(w, &event);
}

void space(QWidget* w, QEvent::Type type, bool auto_repeat) {
  QKeyEvent event(type, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), auto_repeat);
  QApplication::sendEvent(w, &event);
}

// The point at drawing angle deg and radius rho around the ring's centre, truncated.
QPoint at_angle(const RingGeometry& ring, double rho, double deg) {
  const auto [x, y] = ring.point(rho, deg);
  return {static_cast<int>(x), static_cast<int>(y)};
}

// A 400 x 400 canvas with the circle on a hub whose stand-in main window is always shown, on a
// clock the test sets. Ring: centre (200, 200), R = 176, r = 126.72, the ball's path at 151.36.
class CircleFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    metronome.attach_view(&view);
    canvas.resize(400, 400);
    circle = new CircleView(metronome, &canvas, theme_index);
    circle->set_clock([this] { return now; });
    canvas.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&canvas));
  }
  void TearDown() override { metronome.attach_view(nullptr); }

  // The frame for the clock's present time, as painted.
  QImage image() const {
    circle->update_frame();
    return circle->grab().toImage();
  }
  QRgb pixel(QPoint at) const { return image().pixel(at); }
  int subdivisions(int beat) { return metronome.pattern().subdivisions(beat); }

  void play_springar() {
    for (int i = 0; i < 3; ++i) metronome.pattern().set_duration(i, std::vector{42, 35, 23}[i]);
    metronome.pattern().set_subdivisions(1, 2);
    metronome.tick_path()._cycle.try_store(
        {100.0, 1.5,
         std::make_shared<const Schedule>(
             Schedule{{0, 0, 0.0}, {1, 0, 0.63}, {1, 1, 0.8925}, {2, 0, 1.155}})});
    metronome.flags().running = true;
    metronome.flags().transport_running = true;
  }
  // The clock when the cycle of play_springar() has been heard for t_rel seconds.
  double heard_at(double t_rel) { return 100.0 + metronome.tick_path().heard_delay() + t_rel; }

  QueueDispatcher dispatcher;
  Metronome metronome{dispatcher};
  testing::FakeView view;
  QWidget canvas;
  int theme_index = 0;
  CircleView* circle = nullptr;
  double now = 50.0;
};

TEST_F(CircleFixture, WedgesHoleAndRestingBallsInEveryTheme) {
  for (int theme = 0; theme < kThemeCount; ++theme) {
    theme_index = theme;
    const QRgb background = theme_colour(color_themes()[static_cast<std::size_t>(theme)].ekg_bg);
    const QImage image = this->image();
    EXPECT_EQ(image.pixel(68, 275), kWedgeActive) << theme;  // beat 1, the active one
    EXPECT_EQ(image.pixel(200, 48), kWedgePassive) << theme;
    EXPECT_EQ(image.pixel(331, 275), kWedgePassive) << theme;
    EXPECT_EQ(image.pixel(242, 157), background) << theme;  // the hole
    EXPECT_EQ(image.pixel(5, 5), background) << theme;      // the canvas around the ring
    EXPECT_EQ(image.pixel(200, 200), kBallOff) << theme;    // the centre ball
    EXPECT_EQ(image.pixel(200, 351), kBallOff) << theme;    // never started: at 6 o'clock
  }
}

TEST_F(CircleFixture, BallStandsWhereTheTransportClockSaysAndFlashesWhenHeard) {
  play_springar();
  struct Case {
    double t_rel;
    QPoint ball;
    QPoint active_wedge;  // on the outer edge of the ring, away from the ball
    QPoint passive_wedge;
  };
  for (const Case c :
       {Case{0.315, {53, 237}, {35, 242}, {312, 327}}, Case{0.9, {288, 77}, {269, 44}, {35, 242}},
        Case{1.4, {261, 338}, {312, 327}, {269, 44}}}) {
    now = heard_at(c.t_rel);
    const QImage image = this->image();
    EXPECT_EQ(image.pixel(c.ball), kBallOff) << c.t_rel;
    EXPECT_EQ(image.pixel(c.active_wedge), kWedgeActive) << c.t_rel;
    EXPECT_EQ(image.pixel(c.passive_wedge), kWedgePassive) << c.t_rel;
  }

  // Beat 2's main tick and then its subdivision tick are heard; the balls flash red, briefly.
  circle->add_flash_event(1, 0, heard_at(0.63));
  now = heard_at(0.64);
  EXPECT_EQ(pixel({200, 200}), kBallOn);
  EXPECT_EQ(pixel(at_angle(circle->ring(), 151.36, -243.6)), kBallOn);
  circle->add_flash_event(1, 1, heard_at(0.8925));
  now = heard_at(0.8925);
  const QPoint tick = at_angle(circle->ring(), 171.0, -304.2);  // on the tick mark
  const auto red = [](QRgb c) { return qRed(c) > 200 && qGreen(c) < 60 && qBlue(c) < 60; };
  EXPECT_TRUE(red(pixel(tick)));
  now += 0.1;  // the tick's flash lasts 0.16 s, the ball's is over
  EXPECT_TRUE(red(pixel(tick)));
  EXPECT_EQ(pixel({200, 200}), kBallOff);
  now += 0.1;
  const QRgb mark = pixel(tick);  // the black tick mark again
  EXPECT_TRUE(qRed(mark) < 100 && qGreen(mark) < 100) << std::hex << mark;
}

TEST_F(CircleFixture, NothingIsPaintedWhileHidden) {
  play_springar();
  now = 0.2;
  circle->set_clock([this] { return heard_at(now); });
  int frames = 0;
  circle->set_frame_listener([&](const CircleView::FrameReport&) { ++frames; });
  for (int i = 0; i < 10; ++i) {
    now += 0.016;
    circle->update_frame();
    QApplication::processEvents();
  }
  EXPECT_GE(frames, 8);
  canvas.hide();
  const int shown_frames = frames;
  for (int i = 0; i < 10; ++i) {
    now += 0.016;
    circle->update_frame();
    QApplication::processEvents();
  }
  EXPECT_EQ(frames, shown_frames);
}

// Frames come every 16 ms while the ball runs or a flash or overlay fades, and every 100 ms at
// rest, where they only catch edits made elsewhere.
TEST_F(CircleFixture, FramesComeFastOnlyWhileSomethingMoves) {
  circle->update_frame();
  EXPECT_EQ(circle->frame_interval_ms(), CircleView::_rest_interval_ms);
  metronome.pattern().set_subdivisions(0, 3);  // an edit made on the cards shows at rest too
  EXPECT_EQ(image().pixel(at_angle(circle->ring(), 171.0, -130.0)), kBallOff);  // a tick mark

  now += 0.01;
  circle->add_flash_event(0, 0, now);  // a flash fades over the next frames
  EXPECT_EQ(circle->frame_interval_ms(), CircleView::_update_interval_ms);
  now += 0.2;
  circle->update_frame();
  EXPECT_EQ(circle->frame_interval_ms(), CircleView::_rest_interval_ms);

  play_springar();
  now = heard_at(0.1);
  circle->update_frame();
  EXPECT_EQ(circle->frame_interval_ms(), CircleView::_update_interval_ms);
  metronome.flags().running = false;
  metronome.flags().transport_running = false;
  circle->update_frame();
  EXPECT_EQ(circle->frame_interval_ms(), CircleView::_rest_interval_ms);

  now += 0.01;
  click(circle, {200, 48}, Qt::LeftButton);  // the count's overlay fades
  EXPECT_EQ(circle->frame_interval_ms(), CircleView::_update_interval_ms);
}

TEST_F(CircleFixture, ClicksStepTheSubdivisionsWithinTheCirclesLimits) {
  const QPoint beat2 = at_angle(circle->ring(), 151.36, -270.0);
  struct Case {
    Qt::MouseButton button;
    Qt::KeyboardModifiers modifiers;
    int expected;
  };
  for (const Case c :
       {Case{Qt::LeftButton, {}, 2}, Case{Qt::RightButton, {}, 1},
        Case{Qt::LeftButton, Qt::ShiftModifier, 0}, Case{Qt::RightButton, {}, 0},  // 0 stays 0
        Case{Qt::LeftButton, Qt::AltModifier, 2},
        Case{Qt::LeftButton, Qt::ControlModifier, 6},  // Command
        Case{Qt::LeftButton, Qt::AltModifier | Qt::ControlModifier, 14},
        Case{Qt::LeftButton, Qt::MetaModifier, 15},  // the Mac's Control: no effect
        Case{Qt::LeftButton, Qt::ControlModifier, 16}, Case{Qt::LeftButton, {}, 16}}) {
    click(circle, beat2, c.button, c.modifiers);
    EXPECT_EQ(subdivisions(1), c.expected) << c.button << " " << c.modifiers.toInt();
  }
  EXPECT_EQ(subdivisions(0), 1);
  // The new count shows white over the wedge for a moment.
  const QImage image = this->image();
  int white = 0;
  for (int y = 35; y < 65; ++y) {
    for (int x = 185; x < 215; ++x) white += image.pixel(x, y) == 0xffffffff;
  }
  EXPECT_GT(white, 5);
  // Well inside the hole a press changes the subdivisions even right beside an edge.
  click(circle, at_angle(circle->ring(), 0.5 * 176, -208.0), Qt::LeftButton);
  EXPECT_EQ(subdivisions(0), 2);
}

TEST_F(CircleFixture, WheelStepsWholeNotchesWithinOneToSixteen) {
  const QPoint beat3 = at_angle(circle->ring(), 151.36, -30.0);
  wheel(circle, beat3, 120);
  EXPECT_EQ(subdivisions(2), 2);
  for (int i = 0; i < 4; ++i) wheel(circle, beat3, 30);  // a touchpad's small steps
  EXPECT_EQ(subdivisions(2), 3);
  wheel(circle, beat3, -120);
  EXPECT_EQ(subdivisions(2), 2);
  // A count outside 1..16 (0 by a click, 20 from the card) comes back within it either way.
  metronome.pattern().set_subdivisions(2, 0);
  wheel(circle, beat3, -120);
  EXPECT_EQ(subdivisions(2), 1);
  metronome.pattern().set_subdivisions(2, 20);
  wheel(circle, beat3, 120);
  EXPECT_EQ(subdivisions(2), 16);
}

TEST_F(CircleFixture, SpaceDragStepsOncePerFortyPixelsIgnoresKeyRepeatAndEndsOnAnyRelease) {
  const QPoint beat2 = at_angle(circle->ring(), 151.36, -270.0);
  QCursor::setPos(circle->mapToGlobal(beat2));
  space(circle, QEvent::KeyPress, false);
  click(circle, beat2, Qt::LeftButton);  // the press has its own effect first
  ASSERT_EQ(subdivisions(1), 2);
  send_mouse(circle, QEvent::MouseButtonPress, beat2, Qt::LeftButton);
  ASSERT_EQ(subdivisions(1), 3);
  send_mouse(circle, QEvent::MouseMove, beat2, Qt::LeftButton, {}, -30);
  EXPECT_EQ(subdivisions(1), 3);
  // Held Space repeats its press while the pointer is 30 pixels up; it must not restart.
  QCursor::setPos(circle->mapToGlobal(beat2) - QPoint(0, 30));
  space(circle, QEvent::KeyRelease, true);
  space(circle, QEvent::KeyPress, true);
  send_mouse(circle, QEvent::MouseMove, beat2, Qt::LeftButton, {}, -45);
  EXPECT_EQ(subdivisions(1), 4);  // up: one more
  send_mouse(circle, QEvent::MouseMove, beat2, Qt::LeftButton, {}, 40);
  EXPECT_EQ(subdivisions(1), 3);  // down past the start: one step, however many were crossed
  space(circle, QEvent::KeyRelease, false);
  send_mouse(circle, QEvent::MouseMove, beat2, Qt::LeftButton, {}, -200);
  EXPECT_EQ(subdivisions(1), 3);
  send_mouse(circle, QEvent::MouseButtonRelease, beat2, Qt::LeftButton);
  // Released while another widget has the keyboard, Space still ends the gesture.
  space(circle, QEvent::KeyPress, false);
  QWidget elsewhere;
  space(&elsewhere, QEvent::KeyRelease, false);
  send_mouse(circle, QEvent::MouseMove, beat2, Qt::LeftButton, {}, -200);
  EXPECT_EQ(subdivisions(1), 3);
}

// The real main window: the circle in its centre, the cards beside it, the EKG on its toolbar.
class MainWindowCircle : public ::testing::Test {
 protected:
  void SetUp() override {
    window.resize(MainWindow::kMinWidth, MainWindow::kMinHeight);
    window.attach(metronome);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(60);
  }
  void TearDown() override {
    metronome.flags().running = false;
    metronome.transport_engine().stop();
    metronome.attach_view(nullptr);
  }
  QString card_duration(int beat) {
    return window.slaglist_frame->findChildren<BeatCard*>()[beat]->duration_label->text();
  }

  MainWindow window;
  QtDispatcher dispatcher;
  Metronome metronome{dispatcher};
};

TEST_F(MainWindowCircle, DraggingAnEdgeMovesTimeBetweenTwoBeatsAndTheCardsFollow) {
  CircleView* circle = window.circle_view;
  ASSERT_NE(circle, nullptr);
  const RingGeometry ring = circle->ring();
  const double middle = ring.inner + 0.5 * (ring.outer - ring.inner);
  // The edge between beats 1 and 2 is at -210 degrees; drag it 17 degrees further on.
  send_mouse(circle, QEvent::MouseButtonPress, at_angle(ring, middle, -210.0), Qt::LeftButton);
  const QPoint to = at_angle(ring, middle, -227.0);
  send_mouse(circle, QEvent::MouseMove, to, Qt::LeftButton);
  send_mouse(circle, QEvent::MouseButtonRelease, to, Qt::LeftButton);

  // The pointer's editing angle, counted on from the zero point at 6 o'clock.
  const double pointer = std::atan2(to.y() - ring.cy, to.x() - ring.cx) + kTwoPi;
  const double first = (pointer - kPi / 2.0) / kTwoPi * 100.0;
  const auto& sliders = metronome.pattern().sliders();
  EXPECT_NEAR(sliders[0], first, 0.051);
  EXPECT_NEAR(sliders[1], 200.0 / 3.0 - first, 0.051);
  EXPECT_DOUBLE_EQ(sliders[2], 33.3);
  EXPECT_NEAR(sliders[0] + sliders[1] + sliders[2], 100.0, 0.11);
  EXPECT_EQ(card_duration(0), QString::number(sliders[0], 'f', 1) + "%");
  EXPECT_EQ(card_duration(1), QString::number(sliders[1], 'f', 1) + "%");
  EXPECT_EQ(window.total_label_compact->text().toStdString(),
            metronome.pattern().total_percentage_text());

  // A click on a wedge: the card's subdivision count follows.
  click(circle, at_angle(ring, middle, -30.0), Qt::LeftButton);
  EXPECT_EQ(window.slaglist_frame->findChildren<BeatCard*>()[2]->subdivision_label->text(), "2");
}

int puls_windows() {
  int count = 0;
  for (QWidget* w : QApplication::topLevelWidgets()) count += w->windowTitle() == "Puls";
  return count;
}

TEST_F(MainWindowCircle, EkgOpensFromTheToolbarOnceAndReopensWithOneLoop) {
  EkgView* ekg = window.ekg_view();
  ASSERT_NE(ekg, nullptr);
  QTest::mouseClick(window.ekg_button, Qt::LeftButton);
  QPointer<QWidget> first = ekg->ekg_window();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->size(), QSize(800, 200));
  QTest::mouseClick(window.ekg_button, Qt::LeftButton);  // it only opens
  EXPECT_EQ(ekg->ekg_window(), first.data());

  ekg->close_window();
  ekg->open_window();  // within the same frame
  QTest::qWait(50);
  EXPECT_TRUE(first.isNull());  // the old window and its timer are gone
  EXPECT_EQ(puls_windows(), 1);
  ekg->ekg_window()->close();  // by its title bar
  QTest::qWait(10);
  EXPECT_EQ(ekg->ekg_window(), nullptr);
  EXPECT_EQ(puls_windows(), 0);
}

TEST_F(MainWindowCircle, EkgPulsesEnterAtTheHeardMomentAndLocalStartsAndStopsClearTheTrace) {
  EkgView* ekg = window.ekg_view();
  ekg->open_window();
  const double moment = perf_now() + 0.05;
  metronome.tick_path()._fire_tick_gui({0, 0, moment, 60});
  metronome.tick_path()._fire_tick_gui({0, 1, moment, 60});  // odd subdivisions draw no pulse
  metronome.tick_path()._fire_tick_gui({1, 2, moment, 60});
  ASSERT_EQ(ekg->trace().envelopes().size(), 2u);
  EXPECT_DOUBLE_EQ(ekg->trace().envelopes()[0].start_time, moment);
  EXPECT_EQ(ekg->trace().envelopes()[1].direction, -1);

  QTest::qWait(300);
  const QImage image = ekg->ekg_window()->grab().toImage();
  int first_beat = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) first_beat += image.pixel(x, y) == 0xffa555f5;
  }
  EXPECT_GT(first_beat, 20);

  metronome.toggle_metronome();
  EXPECT_TRUE(ekg->trace().points().empty());
  QTest::qWait(100);
  EXPECT_FALSE(ekg->trace().points().empty());
  metronome.toggle_metronome();
  EXPECT_TRUE(ekg->trace().points().empty());
  // A start with the other instances, and its stop, leave the trace running.
  QTest::qWait(100);
  metronome._restart_transport_at(perf_now() + 0.05);
  EXPECT_FALSE(ekg->trace().points().empty());
  metronome._stop_transport();
  EXPECT_FALSE(ekg->trace().points().empty());
  ekg->close_window();
}

}  // namespace
}  // namespace movra
