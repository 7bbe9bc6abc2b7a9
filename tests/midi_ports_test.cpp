// Choosing, reopening and reporting MIDI ports through a real MIDI system (a private JACK
// server): what the user chooses opens, is saved, comes back after a restart and after its
// device returns; what will not open is said; turning ports off silences them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "jack_fixture.hpp"
#include "midi_bytes.hpp"
#include "movra/hub/metronome.hpp"
#include "movra/midi/midi_port_selection.hpp"
#include "movra/midi/rtmidi_backend.hpp"
#include "util.hpp"

namespace movra {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;
using testing::control;

// Runs the whole hub against JACK ports and follows a choice from the toggle through the open
// connection, the chosen set, the settings file and the status text. Each test gets a fresh
// settings file, and calling start() again within a test plays the part of a restart. Timers and
// incoming messages are handled only while run_for() drives the dispatcher, so a test must call it
// before it expects their effect. Two plain tests of name matching need no server.
bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::ranges::find(names, name) != names.end();
}

TEST(MidiPortNames, ChosenNamesMatchExactlyThenWithoutTheAlsaAddress) {
  // The trailing client and port numbers may change when a device returns, so 24:0 still finds the
  // entry ending in 28:0. The rest must agree in full: MIDI 3 finds nothing, and neither does the
  // bare prefix Synth.
  const std::vector<std::string> listing{"Keys:Keys MIDI 1 28:0", "Synth:in",
                                         "Keys:Keys MIDI 2 28:1"};
  EXPECT_EQ(match_port_name("Synth:in", listing), "Synth:in");
  EXPECT_EQ(match_port_name("Keys:Keys MIDI 1 24:0", listing), "Keys:Keys MIDI 1 28:0");
  EXPECT_EQ(match_port_name("Keys:Keys MIDI 2 24:1", listing), "Keys:Keys MIDI 2 28:1");
  EXPECT_EQ(match_port_name("Keys:Keys MIDI 3 24:2", listing), std::nullopt);
  EXPECT_EQ(match_port_name("Synth", listing), std::nullopt);
}

TEST(MidiPortNames, OnlyThisProcesssOwnPortsAreHidden) {
  const std::string pid = std::to_string(::getpid());
  const std::vector<std::string> own{"Movra:Movra Out " + pid, "Movra-01:Movra In " + pid,
                                     "Movra:Movra Out " + pid + " 130:0"};
  for (const std::string& name : own) EXPECT_TRUE(is_own_midi_port(name)) << name;
  // Near misses: another process's number, this process's number with a digit added (42 would
  // become 420), which a plain prefix test would accept, a foreign port, and the name without its
  // client part.
  const std::vector<std::string> others{"Movra:Movra Out 1", "Movra:Movra Out " + pid + "0",
                                        "Synth:in", "Movra Out " + pid};
  for (const std::string& other : others) {
    EXPECT_FALSE(is_own_midi_port(other)) << other;
  }
}

class MidiPortsTest : public testing::JackTest {
 protected:
  void SetUp() override {
    JackTest::SetUp();
    // A skip in the base SetUp returns only from that function, so without this check the hub
    // would be built even though the test is skipped.
    if (IsSkipped()) return;
    std::filesystem::remove_all(user_config_folder());  // a fresh settings file per test
    start();
  }
  void TearDown() override {
    // The hub goes first, so its ports are closed before the base fixture is torn down.
    metronome.reset();
    JackTest::TearDown();
  }

  // A new program start: the hub is built and its start-up timers run (the timers of the one
  // before go with its dispatcher).
  void start() {
    // The metronome holds a reference to the dispatcher, so it must be gone before the dispatcher
    // is replaced.
    metronome.reset();
    dispatcher = std::make_unique<QueueDispatcher>();
    metronome = std::make_unique<Metronome>(*dispatcher);
    run_for(150ms);
  }
  void run_for(std::chrono::milliseconds time) {
    dispatcher->run_until(QueueDispatcher::Clock::now() + time);
  }
  MidiPortSelection& ports() { return metronome->midi_ports(); }
  // Builds a new ConfigHandler on each call, so the checks see what was saved and not the running
  // hub's own sets.
  MidiSettings saved() const { return ConfigHandler().load_midi_config(); }
  void prime(testing::JackMidiReceiver& receiver) {
    // In this helper a failed ASSERT_TRUE returns only from prime(); the test is marked as failed
    // but its body carries on.
    ASSERT_TRUE(receiver.prime([&] { metronome->midi_handler().send_midi_note(0, 1, 15, 1.0); }));
  }

  // Declared before the metronome so that it outlives it when the fixture is destroyed.
  std::unique_ptr<QueueDispatcher> dispatcher;
  std::unique_ptr<Metronome> metronome;
};

TEST_F(MidiPortsTest, ChoosingAPortOpensItSavesItAndShowsIt) {
  testing::JackMidiReceiver receiver;
  std::vector<std::string> shown;
  ports().status_observers.add([&](const std::string& text) { shown.push_back(text); });
  ASSERT_TRUE(contains(ports().list_ports(true).outputs, receiver.port_name()));

  ports().toggle_midi_out_port(receiver.port_name());
  EXPECT_EQ(metronome->midi_handler().open_out_port_names(), std::set{receiver.port_name()});
  EXPECT_EQ(metronome->selected_midi_out_ports(), std::set{receiver.port_name()});
  EXPECT_EQ(saved().selected_out_ports, std::vector{receiver.port_name()});
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back(), "MIDI: 1 ut/0 inn");
  prime(receiver);

  // The program's own output port (a source) is listed by the system but never offered.
  const auto offered = ports().list_ports(true).inputs;
  // The first check proves that the own port really is in the system's list; without it the second
  // would also pass if no such port existed.
  EXPECT_TRUE(std::ranges::any_of(safe_get_midi_ports(true).inputs, is_own_midi_port));
  EXPECT_FALSE(std::ranges::any_of(offered, is_own_midi_port));

  // The offset preview sends beat 1's note.
  metronome->pattern().set_note(0, 67);
  metronome->preview_output_offset();
  ASSERT_TRUE(receiver.wait_for(1));
  EXPECT_EQ(receiver.bytes().front(), testing::note_on(0, 67, 100));
}

TEST_F(MidiPortsTest, PortThatWillNotOpenStaysUnchosenAndTheStatusSaysWhy) {
  ports().toggle_midi_out_port("nowhere:in");
  EXPECT_TRUE(metronome->selected_midi_out_ports().empty());
  EXPECT_TRUE(saved().selected_out_ports.empty());
  const std::string status = ports().status_text();
  // Searching from position 0 makes this a starts-with test. The reason after the last colon comes
  // from the system, so its wording is left open.
  EXPECT_EQ(status.rfind("MIDI: Av · Kunne ikkje opne nowhere:in: ", 0), 0u) << status;

  testing::JackMidiReceiver receiver;
  ports().toggle_midi_out_port(receiver.port_name());
  EXPECT_EQ(ports().status_text(), "MIDI: 1 ut/0 inn");  // a success clears the failure
}

TEST_F(MidiPortsTest, DisconnectingEndsSoundingNotesThenSilencesEveryChannel) {
  testing::JackMidiReceiver receiver;
  ports().toggle_midi_out_port(receiver.port_name());
  prime(receiver);
  // The note lasts 5 s, so the note-off expected below must come from disconnecting, not from the
  // note's own timer.
  metronome->midi_handler().send_midi_note(60, 100, 0, 5000.0);
  ASSERT_TRUE(receiver.wait_for(1));

  ports().disconnect_all(MidiDirection::Out);
  // One note-on, one note-off and two controllers on each of 16 channels, 34 messages. The
  // note-off must come before the controllers, and 123 before 120 on each channel.
  ASSERT_TRUE(receiver.wait_for(1 + 1 + 32));
  std::vector<Bytes> expected{testing::note_on(0, 60, 100), testing::note_off(0, 60)};
  for (int channel = 0; channel < 16; ++channel) {
    expected.push_back(control(channel, 123));
    expected.push_back(control(channel, 120));
  }
  EXPECT_EQ(receiver.bytes(), expected);
  EXPECT_TRUE(metronome->selected_midi_out_ports().empty());
  EXPECT_TRUE(saved().selected_out_ports.empty());
  EXPECT_EQ(ports().status_text(), "MIDI: Av");
}

TEST_F(MidiPortsTest, SavedPortsModeAndControllerComeBackAfterARestart) {
  testing::JackMidiReceiver receiver;
  testing::JackMidiSender keyboard;
  ports().toggle_midi_out_port(receiver.port_name());
  ports().toggle_midi_in_port(keyboard.port_name());
  EXPECT_EQ(ports().status_text(), "MIDI: 1 ut/1 inn");
  // A device that is away: chosen, saved, never opened, never dropped.
  metronome->selected_midi_in_ports().insert("away:out");
  // Neither this line nor the insert above writes the file; the mode change below saves them along
  // with the mode.
  metronome->midi_input_handler().selected_cc = 7;
  metronome->midi_input_handler().set_keyboard_mode("follow");  // saves

  start();
  EXPECT_EQ(metronome->midi_handler().open_out_port_names(), std::set{receiver.port_name()});
  EXPECT_EQ(metronome->midi_handler().open_in_port_names(), std::set{keyboard.port_name()});
  EXPECT_EQ(metronome->selected_midi_in_ports(),
            (std::set<std::string>{"away:out", keyboard.port_name()}));
  EXPECT_TRUE(contains(saved().selected_in_ports, "away:out"));
  EXPECT_EQ(metronome->midi_input_handler().selected_cc, 7);
  EXPECT_EQ(metronome->midi_input_handler().keyboard_mode(), "follow");
  EXPECT_TRUE(metronome->midi_input_enabled());

  // Held keys of the reopened input spread over the beats; the controller steers the speed.
  for (int attempt = 0; attempt < 100 && metronome->pattern().midi_notes()[1] != 64; ++attempt) {
    keyboard.send(testing::note_on(0, 60, 90));
    keyboard.send(testing::note_on(0, 64, 90));
    keyboard.send({0xB0, 7, 0});
    run_for(20ms);
  }
  EXPECT_EQ(metronome->pattern().midi_notes(), (std::vector<int>{60, 64, 60}));
  EXPECT_EQ(*metronome->rt()._note_snapshot.read(), (std::vector<int>{60, 64, 60}));
  EXPECT_DOUBLE_EQ(metronome->rt().playback_speed_factor, 0.8);
}

TEST_F(MidiPortsTest, RefreshReopensAPortWhoseDeviceCameBack) {
  // The same name is used for both receivers, so the returning device matches the saved choice;
  // the process number keeps parallel runs apart.
  const std::string device = "movra-device-" + std::to_string(::getpid());
  auto receiver = std::make_unique<testing::JackMidiReceiver>(device);
  const std::string name = receiver->port_name();
  ports().toggle_midi_out_port(name);
  ASSERT_EQ(ports().status_text(), "MIDI: 1 ut/0 inn");

  receiver.reset();  // unplugged
  // The refresh drops the dead connection but keeps the choice, and that choice is what lets the
  // later refresh open the port without another toggle.
  ports().open_chosen_ports(true);
  EXPECT_TRUE(metronome->midi_handler().open_out_port_names().empty());
  EXPECT_EQ(metronome->selected_midi_out_ports(), std::set{name});  // still chosen
  EXPECT_EQ(ports().status_text(), "MIDI: Av");

  receiver = std::make_unique<testing::JackMidiReceiver>(device);  // back
  ports().open_chosen_ports(true);
  EXPECT_EQ(metronome->midi_handler().open_out_port_names(), std::set{name});
  // The second receiver is a new object, so it is primed before the note whose bytes are checked.
  prime(*receiver);
  metronome->midi_handler().send_midi_note(62, 90, 0, 20.0);
  ASSERT_TRUE(receiver->wait_for(1));
  EXPECT_EQ(receiver->bytes().front(), testing::note_on(0, 62, 90));
}

}  // namespace
}  // namespace movra
