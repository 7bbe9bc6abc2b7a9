// The beat cards and the manual value entry on a real hub: a small host window stands in for the
// main window (its slaglist_frame, the tempo and a volume slider) and forwards the hub's view
// calls to the card builder.
#include <gtest/gtest.h>

#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <cmath>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "movra/gui/cards/beat_card_builder.hpp"
#include "movra/gui/cards/manual_entry.hpp"
#include "movra/gui/look/style_manager.hpp"
#include "movra/hub/metronome.hpp"
#include "movra/model/language.hpp"
#include "movra/model/themes.hpp"
#include "movra/utils/dispatcher.hpp"
#include "movra/utils/logger.hpp"
#include "pattern_writes.hpp"

namespace movra {
namespace {

// QSlider holds whole numbers, so values are scaled up: 40.0 bars per minute is slider position
// 400, and a volume of 0.5 would be 500.
constexpr int kCpmScale = 10;
constexpr int kVolumeScale = 1000;

// Plays both roles the cards need: the widget tree they live in and the view the metronome calls
// back. Calls about cards go to the builder and the total is kept as text for the checks; the rest
// do nothing.
class CardHost : public QWidget, public MetronomeView {
 public:
  explicit CardHost(Metronome& metronome)
      : slaglist_frame(new QWidget(this)),
        cpm_slider(new QSlider(Qt::Horizontal, this)),
        volume_slider(new QSlider(Qt::Horizontal, this)),
        builder(metronome, slaglist_frame, theme_index) {
    auto* column = new QVBoxLayout(this);
    column->addWidget(slaglist_frame);
    column->addWidget(cpm_slider);
    column->addWidget(volume_slider);
    cpm_slider->setRange(1 * kCpmScale, 200 * kCpmScale);
    volume_slider->setRange(0, kVolumeScale);
    // Plain child widgets don't paint a background of their own by default, so auto-fill is
    // switched on to give grabbed pictures a defined colour behind the cards.
    for (QWidget* surface : {static_cast<QWidget*>(this), slaglist_frame}) {
      QPalette palette = surface->palette();
      palette.setColor(QPalette::Window, QColor("#23000e"));
      surface->setPalette(palette);
      surface->setAutoFillBackground(true);
    }
  }

  bool is_viewable() const override { return true; }
  void set_beat_highlight(int beat, bool lit) override { builder.set_highlight(beat, lit); }
  void rebuild_beat_cards() override { builder.rebuild_all_beat_cards(); }
  void show_total_percentage(const std::string& text) override { total = text; }
  void show_pattern_values() override { builder.refresh_values(); }
  void show_transport_state(bool) override {}
  void show_mute_state(bool) override {}
  void show_sound_problem(const SoundProblem&) override {}
  void close_window() override {}

  QWidget* slaglist_frame;
  QSlider* cpm_slider;
  QSlider* volume_slider;
  // Declared before builder, which is constructed from it and goes on reading it: changing this
  // number and calling apply_theme() is enough to change the cards' colours. The manual entries
  // get its address for the same reason.
  int theme_index = 0;
  BeatCardBuilder builder;
  // The last total the hub sent, exactly as it would be shown.
  std::string total;
};

class BeatCards : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A static local is built once and stays until the program ends, so the application-wide look
    // is in place before any card is created and is shared by the tests of this suite.
    static StyleManager look;  // the program's look: named styles, fonts (application-wide)
  }
  void SetUp() override {
    metronome.attach_view(&host);
    host.show();
    host.activateWindow();
    // Geometry, focus and grabbed pixels depend on a window that is really on screen, so a test
    // does not start before that.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
  }
  // The hub keeps a pointer to the view. It is detached while the host still exists, since the
  // host is destroyed before the metronome.
  void TearDown() override { metronome.attach_view(nullptr); }

  // Look the card up again after a change in the number of beats: the cards are rebuilt then, and
  // a reference from before no longer points to a shown card.
  BeatCard& card(int beat) {
    BeatCard* shown = host.builder.card(beat);
    EXPECT_NE(shown, nullptr) << "beat " << beat;
    return *shown;
  }
  // Reads what the labels show, not what the pattern holds, so a card that was not refreshed is
  // noticed.
  std::vector<std::string> duration_texts() {
    std::vector<std::string> out;
    for (BeatCard* shown : host.builder.slag_frames()) {
      out.push_back(shown->duration_label->text().toStdString());
    }
    return out;
  }
  // Opens the slider's field with a right-click, types text and ends with key (Return, Escape)
  // or, for Qt::Key_unknown, by moving the focus elsewhere.
  void type_into(QSlider* slider, const QString& text, Qt::Key key = Qt::Key_Return) {
    QTest::mouseClick(slider, Qt::RightButton);
    QLineEdit* field = manual_entry_field(slider);
    ASSERT_NE(field, nullptr);
    // Deleting the selection also makes an empty text possible: with nothing typed afterwards, the
    // field is committed empty.
    QTest::keyClick(field, Qt::Key_Backspace);  // the shown value starts selected
    QTest::keyClicks(field, text);
    if (key == Qt::Key_unknown) {
      // Taking the focus away commits the text just as Return does; Escape is the key that
      // discards it.
      host.setFocus();
    } else {
      QTest::keyClick(field, key);
    }
    // The lookup must come back empty at once, even if the field object itself is destroyed later
    // by the event loop.
    EXPECT_EQ(manual_entry_field(slider), nullptr) << "the field closes";
  }

  // The hint of a rejected typed value, while it is shown.
  const QLabel* shown_hint() const {
    // Hidden hints may still be among the host's children, so being found by name is not enough;
    // visibility decides.
    for (const QLabel* hint : host.findChildren<QLabel*>("manual_entry_hint")) {
      if (hint->isVisible()) return hint;
    }
    return nullptr;
  }

  // The order matters: the metronome is built on the dispatcher and the host's builder on the
  // metronome. Destruction runs the other way, so neither outlives what it uses.
  QueueDispatcher dispatcher;
  Metronome metronome{dispatcher};
  CardHost host{metronome};
};

QString theme_bg(int index) {
  // The view carries its own length and need not end in a zero byte, so the size is passed along.
  // Lower case matches what QColor::name() returns.
  const std::string_view bg = color_themes()[static_cast<std::size_t>(index)].bg;
  return QString::fromUtf8(bg.data(), static_cast<qsizetype>(bg.size())).toLower();
}

std::string log_text() {
  std::ifstream file(global_logger().file_path());
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// 100 / 3 is rounded to 33.3 for each beat before adding, which is why the total reads 99.9% and
// not 100%. The duration slider counts tenths of a percent, so 33.3 is position 333.
TEST_F(BeatCards, StartShowsThreeCardsOfEqualShare) {
  ASSERT_EQ(host.builder.card_count(), 3);
  EXPECT_EQ(duration_texts(), (std::vector<std::string>{"33.3%", "33.3%", "33.3%"}));
  EXPECT_EQ(host.total, "Total: 99.9%");
  for (int beat = 0; beat < 3; ++beat) {
    BeatCard& shown = card(beat);
    EXPECT_EQ(shown.number_label->text(), QString::number(beat + 1));
    EXPECT_EQ(shown.duration_slider->value(), 333);
    EXPECT_EQ(shown.velocity_label->text(), "127");
    EXPECT_EQ(shown.subdivision_label->text(), "1");
    EXPECT_EQ(shown.note_label->text(), "C4");
    EXPECT_EQ(shown.subdivision_caption->text().toStdString(), t("subdivision_label"));
    EXPECT_EQ(shown.tone_caption->text().toStdString(), t("tone"));
    EXPECT_EQ(shown.remove_button->property("tstyle"), "GhostMini.TButton");
    EXPECT_EQ(shown.note_button->property("tstyle"), "GhostIcon.TButton");
    EXPECT_FALSE(shown.note_button->isEnabled()) << "no keyboard window to open yet";
  }
}

TEST_F(BeatCards, CardsStandEightToAColumn) {
  struct Case {
    int beats;
    int columns;
  };
  // The sequence grows to three columns and then shrinks to one, so leftovers of an earlier layout
  // would show up. Positions are read straight after set_num_beats(), which means the rebuild has
  // to finish the layout before it returns.
  for (const Case c : {Case{3, 1}, Case{9, 2}, Case{17, 3}, Case{8, 1}}) {
    metronome.set_num_beats(c.beats);
    ASSERT_EQ(host.builder.card_count(), c.beats);
    auto* grid = qobject_cast<QGridLayout*>(host.slaglist_frame->layout());
    ASSERT_NE(grid, nullptr);
    for (int beat = 0; beat < c.beats; ++beat) {
      int row = -1, column = -1, row_span = 0, column_span = 0;
      grid->getItemPosition(grid->indexOf(&card(beat)), &row, &column, &row_span, &column_span);
      // Cards take the even grid rows and leave the odd ones between them free. The ninth card has
      // index 8: row 2 * (8 % 8) = 0, column 8 / 8 = 1.
      EXPECT_EQ(row, 2 * (beat % 8)) << c.beats << " beats, card " << beat + 1;
      EXPECT_EQ(column, beat / 8) << c.beats << " beats, card " << beat + 1;
      // On screen: every column starts at the top, each card below the one before it.
      const QRect at = card(beat).geometry();
      // Subtracting beat % 8 gives the first card of the same column: for index 10 that is 8.
      const QRect top_of_column = card(beat - beat % 8).geometry();
      EXPECT_EQ(at.left(), top_of_column.left());
      if (beat % 8 != 0) {
        // QRect::bottom() is the last row inside the card, so + 1 steps to the first row below it,
        // and the gap of 20 pixels follows.
        EXPECT_EQ(at.top(), card(beat - 1).geometry().bottom() + 1 + 20);
      }
      if (beat >= 8) {
        EXPECT_GT(at.left(), card(beat - 8).geometry().right());
      }
    }
    // Cards of one column share their left edge, so the number of different edges is the number of
    // visible columns.
    std::set<int> lefts;
    for (BeatCard* shown : host.builder.slag_frames()) lefts.insert(shown->geometry().left());
    EXPECT_EQ(static_cast<int>(lefts.size()), c.columns) << c.beats << " beats";
    EXPECT_EQ(card(0).geometry().topLeft(), QPoint(10, 10));
  }
}

TEST_F(BeatCards, AddingAndRemovingRebuildsWithEqualShares) {
  metronome.add_slag();
  EXPECT_EQ(duration_texts(), std::vector<std::string>(4, "25.0%"));
  EXPECT_EQ(host.total, "Total: 100.0%");

  // Notes and subdivisions differ per beat so that the right beat can be seen to go: removing
  // index 1 (note 62) leaves 61, 69 and 21, shown as C#4, A4 and A0.
  testing::set_each(metronome.pattern(), &BeatPattern::set_note, {61, 62, 69, 21});
  testing::set_each(metronome.pattern(), &BeatPattern::set_subdivisions, {1, 2, 3, 4});
  // The pattern was written directly, past the cards, so they have to be told to read it again.
  host.builder.refresh_values();
  QPushButton* remove = card(1).remove_button;
  QTest::mouseClick(remove, Qt::LeftButton);
  // The removal waits for the event loop, because the button is still handling its own click.
  // Until then it is disabled, so a second click can't remove another beat. QTRY_COMPARE then runs
  // the loop until the count drops.
  EXPECT_EQ(host.builder.card_count(), 4) << "the card is not destroyed inside its own click";
  EXPECT_FALSE(remove->isEnabled());
  QTRY_COMPARE(host.builder.card_count(), 3);
  EXPECT_EQ(duration_texts(), std::vector<std::string>(3, "33.3%"));
  EXPECT_EQ(host.total, "Total: 99.9%");
  EXPECT_EQ(card(1).note_label->text(), "A4");
  EXPECT_EQ(card(2).note_label->text(), "A0");
  EXPECT_EQ(card(2).subdivision_label->text(), "4");

  metronome.set_num_beats(1);
  // The last beat may go too. An empty pattern is a valid state: no card widgets remain, and the
  // next beat added gets the whole bar.
  QTest::mouseClick(card(0).remove_button, Qt::LeftButton);
  QTRY_COMPARE(host.builder.card_count(), 0);
  EXPECT_EQ(metronome.pattern().num_beats(), 0);
  EXPECT_TRUE(host.slaglist_frame->findChildren<BeatCard*>().isEmpty());
  metronome.add_slag();
  EXPECT_EQ(duration_texts(), std::vector<std::string>{"100.0%"});
  EXPECT_EQ(host.total, "Total: 100.0%");
}

TEST_F(BeatCards, SlidersWriteThePattern) {
  // Moving one slider leaves the other shares alone: 50.0 + 33.3 + 33.3 = 116.6. The total may
  // leave 100%, and it is shown as it is.
  card(0).duration_slider->setValue(500);  // as a drag does
  EXPECT_DOUBLE_EQ(metronome.pattern().sliders()[0], 50.0);
  EXPECT_EQ(card(0).duration_label->text(), "50.0%");
  EXPECT_EQ(host.total, "Total: 116.6%");
  card(2).velocity_slider->setValue(90);
  EXPECT_EQ(metronome.pattern().midi_velocities(), (std::vector<int>{127, 127, 90}));
  EXPECT_EQ(card(2).velocity_label->text(), "90");
  // The way in for a note picked elsewhere: one call has to update both the pattern and the card's
  // label.
  host.builder.set_note(1, 61);
  EXPECT_EQ(metronome.pattern().midi_notes()[1], 61);
  EXPECT_EQ(card(1).note_label->text(), "C#4");
}

TEST_F(BeatCards, SubdivisionsStayWithinZeroToThirtyTwo) {
  struct Case {
    const char* text;  // arrives as text, as from a preset or a typed count
    const char* stored;
    bool plus;
    const char* stepped;
  };
  // Numbers outside the range are clamped when stored: 1000000000 becomes 32 and -4 becomes 0.
  // Text that is not a usable number, nan included, keeps the count from before, here 5. The
  // buttons step from the stored value and stop at 0 and 32.
  for (const Case c :
       {Case{"1", "1", true, "2"}, Case{"1", "1", false, "0"}, Case{"32", "32", true, "32"},
        Case{"0", "0", false, "0"}, Case{"1000000000", "32", false, "31"},
        Case{"-4", "0", true, "1"}, Case{"abc", "5", true, "6"}, Case{"nan", "5", false, "4"}}) {
    // Sets a known earlier value, which is what a rejected text must leave in place.
    metronome.pattern().set_subdivisions(0, 5);
    metronome.pattern().set_subdivisions_text(0, c.text);
    host.builder.refresh_values();
    EXPECT_EQ(metronome.pattern().subdivision_vars()[0], c.stored) << c.text;
    EXPECT_EQ(card(0).subdivision_label->text(), c.stored) << c.text;
    QTest::mouseClick(c.plus ? card(0).plus_button : card(0).minus_button, Qt::LeftButton);
    EXPECT_EQ(metronome.pattern().subdivision_vars()[0], c.stepped) << c.text;
    EXPECT_EQ(card(0).subdivision_label->text(), c.stepped) << c.text;
  }
}

TEST_F(BeatCards, ManualEntryOnTheCardSliders) {
  struct Case {
    bool weight;  // the weight slider, else the duration slider
    const char* typed;
    Qt::Key key;  // Qt::Key_unknown: the field loses the focus
    double expected;
    bool warns;
  };
  // A comma works as the decimal sign, and surrounding spaces are ignored. Durations are clamped
  // to 1..100 and kept to one decimal, with 7.25 going up to 7.3. Weights are clamped to 1..127
  // and made whole, with the tie 62.5 going to the even 62. Clamping and rounding happen without a
  // warning; text that is no number changes nothing and warns. Escape changes nothing and stays
  // silent.
  const Case cases[] = {
      {false, "12,5", Qt::Key_Return, 12.5, false},  {false, "40", Qt::Key_Enter, 40.0, false},
      {false, "150", Qt::Key_Return, 100.0, false},  {false, "0.5", Qt::Key_Return, 1.0, false},
      {false, " 7.25 ", Qt::Key_Return, 7.3, false}, {false, "1e1", Qt::Key_unknown, 10.0, false},
      {false, "abc", Qt::Key_Return, 33.3, true},    {false, "", Qt::Key_Return, 33.3, true},
      {false, "nan", Qt::Key_Return, 33.3, true},    {false, "60", Qt::Key_Escape, 33.3, false},
      {true, "63.6", Qt::Key_Return, 64.0, false},   {true, "62.5", Qt::Key_Return, 62.0, false},
      {true, "500", Qt::Key_Return, 127.0, false},   {true, "-3", Qt::Key_unknown, 1.0, false},
      {true, "12x", Qt::Key_Return, 127.0, true},    {true, "90", Qt::Key_Escape, 127.0, false},
  };
  for (const Case& c : cases) {
    // A new beat count evens out the durations but not the velocities, so these are put back
    // first; the cards built next then show both start values.
    testing::set_each(metronome.pattern(), &BeatPattern::set_velocity, {127, 127, 127});
    metronome.set_num_beats(3);  // fresh cards: 33.3 and 127
    // Fetched after set_num_beats(), which has just replaced the cards.
    BeatCard& shown = card(1);
    QSlider* slider = c.weight ? shown.velocity_slider : shown.duration_slider;
    std::string marker = "Ugyldig verdi: " + QString(c.typed).trimmed().toStdString();
    while (marker.back() == ' ') marker.pop_back();  // the log trims its messages
    // The log keeps growing over the cases. Its length now is where the search starts later, so a
    // warning from an earlier case is not counted again.
    const std::size_t warnings_before = log_text().size();
    type_into(slider, c.typed, c.key);
    const std::string context = std::string(c.weight ? "weight '" : "duration '") + c.typed + "'";
    if (c.weight) {
      EXPECT_EQ(metronome.pattern().midi_velocities()[1], c.expected) << context;
      EXPECT_EQ(shown.velocity_label->text(), QString::number(c.expected)) << context;
      EXPECT_EQ(slider->value(), c.expected) << context;
    } else {
      EXPECT_DOUBLE_EQ(metronome.pattern().sliders()[1], c.expected) << context;
      // The slider must follow the corrected value and not the typed one: 150 ends at position
      // 1000, and 7.25 at 73.
      EXPECT_EQ(slider->value(), std::lround(c.expected * 10)) << context;
      EXPECT_EQ(shown.duration_label->text(), QString::asprintf("%.1f%%", c.expected)) << context;
    }
    const bool warned = log_text().find(marker, warnings_before) != std::string::npos;
    EXPECT_EQ(warned, c.warns) << context;
    // Beside the slider, the rejected text and why.
    const QLabel* hint = shown_hint();
    // Cases without a warning also prove that the hint of the case before has gone.
    ASSERT_EQ(hint != nullptr, c.warns) << context;
    if (hint != nullptr) {
      const QString typed = QString(c.typed).trimmed();
      EXPECT_EQ(hint->text().toStdString(),
                typed.isEmpty() ? t("entry_empty")
                                : t("entry_not_number", {{"text", typed.toStdString()}}))
          << context;
      // The slider sits deep inside the card, so its centre is first mapped to the host's
      // coordinates, in which the hint is placed. The distance is horizontal plus vertical pixels.
      EXPECT_LT((hint->geometry().center() - slider->mapTo(&host, slider->rect().center()))
                    .manhattanLength(),
                60)
          << context;
    }
  }
  EXPECT_EQ(host.total, "Total: 99.9%");
  type_into(card(0).duration_slider, "x");
  ASSERT_NE(shown_hint(), nullptr);
  // The hint takes itself away. QTRY_COMPARE waits up to five seconds by default, so a hint that
  // stays longer would fail here.
  QTRY_COMPARE(shown_hint(), nullptr);  // gone after a few seconds
}

TEST_F(BeatCards, DoubleClickOpensTheFieldWithoutMovingTheSlider) {
  metronome.pattern().set_cpm(40);
  QSlider* slider = host.cpm_slider;
  // Value and apply are the entry's two ends: one fills the field when it opens, the other
  // receives the committed number. Here apply writes the pattern and then moves the slider to
  // match.
  attach_manual_entry(slider, cpm_manual_entry([&] { return metronome.pattern().cpm(); },
                                               [&](double v) {
                                                 metronome.pattern().set_cpm(v);
                                                 slider->setValue(std::lround(v * kCpmScale));
                                               },
                                               &host.theme_index));
  // Lets clicks on the slider reach the pattern, so that a step caused by the first click of a
  // double-click would be noticed in the tempo.
  QObject::connect(slider, &QSlider::valueChanged, slider,
                   [&](int v) { metronome.pattern().set_cpm(static_cast<double>(v) / kCpmScale); });
  slider->setValue(400);
  const QPoint far_right(slider->width() - 3, slider->height() / 2);  // on the groove
  // Checks the premise first: at this spot a single click does move the slider. Without that, the
  // double-click below would prove nothing.
  QTest::mouseClick(slider, Qt::LeftButton, {}, far_right);
  ASSERT_GT(metronome.pattern().cpm(), 40.0) << "a click on the groove steps the slider";
  metronome.pattern().set_cpm(40);
  slider->setValue(400);

  // A double-click as the system delivers it: a press and release, then the double-click.
  QTest::mouseClick(slider, Qt::LeftButton, {}, far_right);
  // The first press has already stepped the slider by now. The entry has to bring back the value
  // from before it, so the field shows 40 and Escape leaves both tempo and slider there.
  QTest::mouseDClick(slider, Qt::LeftButton, {}, far_right);
  QLineEdit* field = manual_entry_field(slider);
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->text(), "40");
  QTest::keyClick(field, Qt::Key_Escape);
  EXPECT_DOUBLE_EQ(metronome.pattern().cpm(), 40.0);
  EXPECT_EQ(slider->value(), 400);
}

TEST_F(BeatCards, VolumeEntryRejectsFractionsSayingSo) {
  attach_manual_entry(
      host.volume_slider,
      volume_manual_entry([&] { return metronome.pattern().master_volume(); },
                          [&](double v) { metronome.pattern().set_master_volume(v); },
                          &host.theme_index));
  // Unlike the weight on a card, where 62.5 is rounded, the master volume turns a fraction down
  // with a message of its own and keeps its 0.5.
  type_into(host.volume_slider, "64.5");
  ASSERT_NE(shown_hint(), nullptr);
  EXPECT_EQ(shown_hint()->text().toStdString(), t("entry_not_whole", {{"text", "64.5"}}));
  EXPECT_DOUBLE_EQ(metronome.pattern().master_volume(), 0.5);
}

TEST_F(BeatCards, FieldOpensOverTheSliderWithTheCurrentValue) {
  host.theme_index = 4;
  metronome.pattern().set_duration(0, 12.5);
  host.builder.refresh_values();
  QSlider* slider = card(0).duration_slider;

  // On the thumb (10 pixels long), where a press does not move the slider.
  const QPoint handle(QStyle::sliderPositionFromValue(slider->minimum(), slider->maximum(),
                                                      slider->value(), slider->width() - 10) +
                          5,
                      slider->height() / 2);
  // Right-click, Ctrl-click and double-click all open the field. The unary plus turns each lambda
  // into a plain function pointer, so the three share one type and fit in one list.
  for (auto open :
       {+[](QSlider*s, QPoint) { QTest::mouseClick(s, Qt::RightButton); },
        +[](QSlider*s, QPoint) { QTest::mouseClick(s, Qt::LeftButton, Qt::ControlModifier); },
        +[](QSlider*s, QPoint at) { QTest::mouseDClick(s, Qt::LeftButton, {}, at); }}) {
    const double before = metronome.pattern().sliders()[0];
    open(slider, handle);
    QLineEdit* field = manual_entry_field(slider);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text().toDouble(), before);
    // The value starts selected and the field has the focus, so typing replaces the number without
    // another click.
    EXPECT_EQ(field->selectedText(), field->text());
    EXPECT_TRUE(field->hasFocus());
    EXPECT_EQ(field->parentWidget(), &host);
    const QPoint slider_at = slider->mapTo(&host, QPoint(0, 0));
    // The field belongs to the window, not the card, so its place is worked out in host
    // coordinates: 18 pixels left of the slider's middle and 14 above its top.
    EXPECT_EQ(field->pos(), QPoint(slider_at.x() + slider->width() / 2 - 18, slider_at.y() - 14));
    EXPECT_TRUE(field->styleSheet().contains(theme_bg(4))) << "theme 4 bg";
    QTest::keyClick(field, Qt::Key_Escape);
  }
  EXPECT_EQ(QString::number(metronome.pattern().sliders()[0]), "12.5");

  // Opening again replaces a field that is still open, without committing it.
  QTest::mouseClick(slider, Qt::RightButton);
  // QPointer turns null when the field is destroyed. The replaced field disappears from the lookup
  // at once, but the object goes later, in the event loop, hence QTRY_VERIFY below.
  QPointer<QLineEdit> first = manual_entry_field(slider);
  QTest::keyClicks(first, "80");
  QTest::mouseClick(slider, Qt::RightButton);
  QLineEdit* second = manual_entry_field(slider);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  // The 80 typed into the first field was dropped, so the second starts from the pattern's value
  // again.
  EXPECT_EQ(second->text(), "12.5");
  QTRY_VERIFY(first.isNull());
  QTest::keyClick(second, Qt::Key_Escape);
  EXPECT_DOUBLE_EQ(metronome.pattern().sliders()[0], 12.5);

  // A disabled slider opens nothing.
  slider->setEnabled(false);
  QTest::mouseClick(slider, Qt::RightButton);
  EXPECT_EQ(manual_entry_field(slider), nullptr);
}

// The flag asks for whole numbers. A tie goes to the even side, so 62.5 shows as 62, just as the
// weight entry stores it; otherwise zeros at the end are left out and 40.0 shows as 40.
TEST(ManualValueText, ShowsWholeOrUpToThreeDecimals) {
  EXPECT_EQ(format_manual_value(33.3, false), "33.3");
  EXPECT_EQ(format_manual_value(40.0, false), "40");
  EXPECT_EQ(format_manual_value(0.12345, false), "0.123");
  EXPECT_EQ(format_manual_value(57.4, true), "57");
  EXPECT_EQ(format_manual_value(62.5, true), "62");
}

TEST_F(BeatCards, CpmAndVolumeEntries) {
  // A slider enabled twice uses the spec given last: this plain 0..1 entry is replaced below.
  ManualEntrySpec plain;
  plain.value = [] { return 0.25; };
  // The factor makes this entry easy to recognise: if it were still in use, the field would show
  // 0.25 and a typed number would reach the pattern a thousand times too large.
  plain.apply = [&](double v) { metronome.pattern().set_cpm(v * 1000); };
  attach_manual_entry(host.cpm_slider, plain);
  // Wired as the main window wires its tempo and master volume sliders.
  const auto show_cpm = [&] {
    host.cpm_slider->setValue(std::lround(metronome.pattern().cpm() * kCpmScale));
  };
  attach_manual_entry(host.cpm_slider, cpm_manual_entry([&] { return metronome.pattern().cpm(); },
                                                        [&](double v) {
                                                          metronome.pattern().set_cpm(v);
                                                          show_cpm();
                                                        },
                                                        &host.theme_index));
  attach_manual_entry(
      host.volume_slider,
      volume_manual_entry([&] { return metronome.pattern().master_volume(); },
                          [&](double v) { metronome.pattern().set_master_volume(v); },
                          &host.theme_index));

  metronome.pattern().set_cpm(57.4);  // a drag gives fractions; the field shows whole numbers
  QTest::mouseClick(host.cpm_slider, Qt::RightButton);
  EXPECT_EQ(manual_entry_field(host.cpm_slider)->text(), "57");
  QTest::keyClick(manual_entry_field(host.cpm_slider), Qt::Key_Escape);
  QTest::mouseClick(host.volume_slider, Qt::RightButton);
  // Volume is entered on the MIDI scale, where 1 to 127 spans 0 to 1: 64 is (64 - 1) / 126 = 0.5,
  // 32 is 31 / 126, and 0 stays silent.
  EXPECT_EQ(manual_entry_field(host.volume_slider)->text(), "64") << "0.5 as a MIDI value";
  QTest::keyClick(manual_entry_field(host.volume_slider), Qt::Key_Escape);

  struct Case {
    bool volume;
    const char* typed;
    double expected;
  };
  // The cases build on each other: a rejected entry is expected to leave the result of the one
  // before, so fast keeps 120 and 64.5 keeps 31 / 126. Tempo is rounded to whole numbers and
  // clamped to 1..200. Volume rejects a decimal sign even in 64,0.
  for (const Case c : {Case{false, "57.6", 58.0}, Case{false, "250", 200.0}, Case{false, "0", 1.0},
                       Case{false, "12,4", 12.0}, Case{false, "120", 120.0},
                       Case{false, "fast", 120.0}, Case{true, "64", 0.5}, Case{true, "200", 1.0},
                       Case{true, "0", 0.0}, Case{true, "127", 1.0}, Case{true, "32", 31.0 / 126},
                       Case{true, "64.5", 31.0 / 126}, Case{true, "64,0", 31.0 / 126}}) {
    type_into(c.volume ? host.volume_slider : host.cpm_slider, c.typed);
    const double got = c.volume ? metronome.pattern().master_volume() : metronome.pattern().cpm();
    EXPECT_DOUBLE_EQ(got, c.expected) << c.typed;
  }
  EXPECT_EQ(host.cpm_slider->value(), 120 * kCpmScale);
}

// A tick goes from the hub through the view to the builder, which lights the new beat's ring and
// puts the previous one out. The corner pixel of a card belongs to its ring, so the drawn colour
// is checked along with the stored one.
TEST_F(BeatCards, TheCurrentBeatsRingIsLit) {
  const auto ring_pixel = [&](int beat) {
    return card(beat).grab().toImage().pixelColor(0, 0).name().toStdString();
  };
  metronome.tick_path()._fire_tick_gui({0, 0, 0.0, 60});
  metronome.tick_path()._fire_tick_gui({1, 0, 0.0, 60});
  EXPECT_EQ(card(0).ring_colour().name(), "#3a2817");
  EXPECT_EQ(card(1).ring_colour().name(), "#ffa500");
  EXPECT_EQ(ring_pixel(1), "#ffa500");
  EXPECT_EQ(ring_pixel(0), "#3a2817");

  // Switching a highlight off returns to the card's own unlit colour and not to a fixed one; an
  // unusual colour makes that visible.
  card(0)._default_highlight = QColor("#123456");
  host.set_beat_highlight(0, true);
  host.set_beat_highlight(0, false);
  EXPECT_EQ(card(0).ring_colour().name(), "#123456");
  host.set_beat_highlight(7, true);  // no such card: nothing happens

  host.theme_index = 4;
  // Both the ring and the stored unlit colour are set back, which also overwrites the colour given
  // to the first card above.
  host.builder.apply_theme();  // the lit ring goes until the next beat
  EXPECT_EQ(card(1).ring_colour().name(), "#3a2817");
  EXPECT_EQ(card(0)._default_highlight.name(), "#3a2817");
  // Five pixels in from the corner lies past the ring, on the card's background.
  EXPECT_EQ(card(2).grab().toImage().pixelColor(5, 5).name(), theme_bg(4));
}

TEST_F(BeatCards, LanguageSwitchRelabelsWithoutTouchingValues) {
  card(0).duration_slider->setValue(420);
  // Changing the language does not by itself relabel the cards; refresh_labels() does. The
  // duration set beforehand must survive both switches.
  ASSERT_TRUE(set_language("en"));
  host.builder.refresh_labels();
  EXPECT_EQ(card(2).subdivision_caption->text(), "Subdiv:");
  EXPECT_EQ(card(2).tone_caption->text(), "Pitch:");
  ASSERT_TRUE(set_language("nn"));
  host.builder.refresh_labels();
  EXPECT_EQ(card(0).subdivision_caption->text(), "Underdel:");
  EXPECT_EQ(card(0).tone_caption->text(), "Tone:");
  EXPECT_DOUBLE_EQ(metronome.pattern().sliders()[0], 42.0);
}

TEST_F(BeatCards, NoteButtonOpensTheSelectorForItsBeat) {
  std::vector<int> opened;
  // Set once on the builder, the callback has to reach cards built later too: adding a beat
  // rebuilds them, and the new fourth card reports its own index, 3.
  host.builder.set_note_selector([&](int beat) { opened.push_back(beat); });
  QTest::mouseClick(card(2).note_button, Qt::LeftButton);
  metronome.add_slag();
  QTest::mouseClick(card(3).note_button, Qt::LeftButton);
  EXPECT_EQ(opened, (std::vector<int>{2, 3}));
}

// The rendered column: the current beat's ring lit among plain ones (the ninth card at the
// top of a second column), and the open field drawn in the theme's colours over its slider. The
// pictures stay in a temporary folder, named on the console, when a check fails.
TEST_F(BeatCards, RenderedColumnShowsTheLitCardAndTheField) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  for (int beats : {3, 9}) {
    SCOPED_TRACE(beats);
    metronome.set_num_beats(beats);
    // Lights the last beat, so with nine beats the lit card is the one at the top of the second
    // column.
    metronome.tick_path()._fire_tick_gui({beats - 1, 0, 0.0, 60});
    // Gives the window room for the new number of cards before the picture is taken.
    host.resize(host.sizeHint());
    const QImage picture = host.slaglist_frame->grab().toImage();
    // Saved ahead of the checks, so the picture exists if one of them fails.
    picture.save(folder.filePath(QString("cards-%1.png").arg(beats)));
    const auto ring = [&](int beat) {
      // The picture shows the frame, the cards' parent, so a card's geometry can be used as
      // picture coordinates directly.
      return picture.pixelColor(card(beat).geometry().topLeft()).name().toStdString();
    };
    EXPECT_EQ(ring(beats - 1), "#ffa500");
    EXPECT_EQ(ring(0), "#3a2817");
    EXPECT_EQ(picture.pixelColor(card(0).geometry().center()).name(), theme_bg(0));
  }
  QTest::mouseClick(card(1).duration_slider, Qt::RightButton);
  const QLineEdit* field = manual_entry_field(card(1).duration_slider);
  ASSERT_NE(field, nullptr);
  const QImage picture = host.grab().toImage();
  picture.save(folder.filePath("cards-entry.png"));
  const QRect at = field->geometry();
  // The field is a child of the host, so its geometry fits the host's picture. Its corner pixel is
  // border; two pixels in, at half height, is background.
  EXPECT_EQ(picture.pixelColor(at.topLeft()).name(), "#d8b586") << "the border in fg";
  EXPECT_EQ(picture.pixelColor(at.left() + 2, at.center().y()).name(), theme_bg(0));
  // The folder normally deletes itself when the object goes. After a failure that is switched off,
  // so the pictures remain for a look.
  folder.setAutoRemove(!HasFailure());
  if (HasFailure()) std::cerr << "Pictures in " << folder.path().toStdString() << "\n";
}

}  // namespace
}  // namespace movra
