#pragma once
// The riff queue: slots chained into a sequence that the riff player works through, one riff
// per pass. One-shot plays each queued slot once (the last one then keeps looping); loop
// repeats the queued slots for ever. GUI thread only: the transport thread never pops, the hub
// takes the next slot ahead of time and stages it with the riff player.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace movra {

class QueueManager {
 public:
  static constexpr const char* MODE_OFF = "off";
  static constexpr const char* MODE_ONE_SHOT = "one_shot";
  static constexpr const char* MODE_LOOP = "loop";

  // Anything but the three mode texts is ignored; "off" empties the queue.
  void set_mode(const std::string& mode);
  const std::string& get_mode() const { return _mode; }
  bool is_active() const { return _mode != MODE_OFF; }
  // Ignored while off and for a slot outside 0..8.
  void add_slot(int slot);
  void clear();
  std::vector<int> get_active_queue() const { return _queue; }
  // The next slot (loop mode refills from the full list), or none.
  std::optional<int> pop_next();
  // Loop mode: index in the full list of the slot pop_next gave last; -1 for none.
  int popped_position() const { return _popped_position; }
  // The slot at that index of the full list now plays (the player took it at a downbeat).
  void set_playing_position(int position) { _playing_position = position; }
  std::optional<int> peek_next() const;
  // Loop mode: index in the full list of the riff now playing; -1 for none.
  int get_current_position() const;
  void reset_to_start();
  // The status line's text and colour, in the current language.
  std::pair<std::string, std::string> get_status() const;

 private:
  void refill();

  std::string _mode = MODE_OFF;
  std::vector<int> _queue;
  std::vector<int> _original_queue;
  int _current_index = 0;
  int _playing_position = -1;
  int _popped_position = -1;
};

}  // namespace movra
