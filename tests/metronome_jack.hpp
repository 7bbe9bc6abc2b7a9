#pragma once
// A hub over a private JACK server whose MIDI output is connected to a receiver of the test's.

#include <memory>

#include "fake_view.hpp"
#include "jack_fixture.hpp"
#include "movra/hub/metronome.hpp"

namespace movra::testing {

class MetronomeJackTest : public JackTest {
 protected:
  void SetUp() override {
    JackTest::SetUp();
    if (HasFatalFailure()) return;
    metronome = std::make_unique<Metronome>(dispatcher);
    metronome->attach_view(&view);
    ASSERT_TRUE(metronome->midi_handler().open_midi_out_port(receiver.port_name()));
    ASSERT_TRUE(receiver.prime([&] { metronome->midi_handler().send_midi_note(0, 1, 15, 1.0); }));
  }
  void TearDown() override {
    if (metronome) {
      metronome->attach_view(nullptr);
      metronome.reset();
    }
    JackTest::TearDown();
  }

  JackMidiReceiver receiver;
  QueueDispatcher dispatcher;
  FakeView view;
  std::unique_ptr<Metronome> metronome;
};

}  // namespace movra::testing
