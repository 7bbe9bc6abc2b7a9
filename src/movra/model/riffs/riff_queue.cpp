/*
 * Keeps the slot sequence twice: pop_next consumes _queue from the front, while _original_queue
 * holds the full list that loop mode refills from. add_slot appends to both lists, and clear or
 * the off mode empties both. Positions take two steps: pop_next notes where in the full list a
 * slot came from, and a caller later reports through set_playing_position which index now plays.
 * In loop mode get_status marks that index.
 */
#include "movra/model/riffs/riff_queue.hpp"

#include "movra/model/language.hpp"
#include "movra/model/riffs/riff_record.hpp"

namespace movra {

namespace {

// Upper case of ASCII letters and of æ, ø and å, the letters the status texts use.
std::string upper(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    // These letters are two UTF-8 bytes, and upper case lowers the second by 0x20: æ is C3 A6, Æ
    // is C3 86. Both bytes are consumed here, hence the extra ++i.
    if (c == 0xC3 && (next == 0xA6 || next == 0xB8 || next == 0xA5)) {
      out += static_cast<char>(c);
      out += static_cast<char>(next - 0x20);
      ++i;
    } else {
      out += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c);
    }
  }
  return out;
}

// Slots are stored from 0 but shown from 1. marked is an index into slots, not a slot number, and
// -1 marks nothing.
std::string numbers(const std::vector<int>& slots, int marked) {
  std::string text = "[";
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (i > 0) text += "→";
    const std::string number = std::to_string(slots[i] + 1);
    text += static_cast<int>(i) == marked ? "<active>" + number + "</active>" : number;
  }
  return text + "]";
}

}  // namespace

void QueueManager::set_mode(const std::string& mode) {
  if (mode != MODE_OFF && mode != MODE_ONE_SHOT && mode != MODE_LOOP) return;
  _mode = mode;
  // Switching between one-shot and loop keeps both lists and the positions.
  if (mode == MODE_OFF) clear();
}

void QueueManager::add_slot(int slot) {
  if (!is_active() || slot < 0 || slot >= RiffRecord::kSlots) return;
  _queue.push_back(slot);
  _original_queue.push_back(slot);
}

void QueueManager::clear() {
  _queue.clear();
  _original_queue.clear();
  _current_index = 0;
  _playing_position = -1;
  _popped_position = -1;
}

void QueueManager::refill() {
  _queue = _original_queue;
  _current_index = 0;
}

std::optional<int> QueueManager::pop_next() {
  if (!is_active()) return std::nullopt;
  const bool loop = _mode == MODE_LOOP;
  if (_queue.empty()) {
    if (!loop || _original_queue.empty()) return std::nullopt;
    refill();
  }
  const int slot = _queue.front();
  _queue.erase(_queue.begin());
  // The modulo never divides by zero: a slot in _queue is also in _original_queue.
  if (loop) _popped_position = _current_index % static_cast<int>(_original_queue.size());
  ++_current_index;
  // Refilling at once lets peek_next see the first slot again. With slots 2 and 5 queued, popping
  // 5 sets _popped_position to 1 and leaves 2, 5 in _queue.
  if (loop && _queue.empty()) refill();
  return slot;
}

std::optional<int> QueueManager::peek_next() const {
  if (!is_active() || _queue.empty()) return std::nullopt;
  return _queue.front();
}

int QueueManager::get_current_position() const {
  return _mode == MODE_LOOP && !_original_queue.empty() ? _playing_position : -1;
}

void QueueManager::reset_to_start() {
  if (_original_queue.empty()) return;
  refill();
  _playing_position = -1;
  _popped_position = -1;
}

std::pair<std::string, std::string> QueueManager::get_status() const {
  if (!is_active()) return {upper(t("queue_inactive")), "#888888"};
  const bool loop = _mode == MODE_LOOP;
  if (_queue.empty() && _original_queue.empty()) {
    return loop ? std::pair{t("queue_loop_empty"), std::string("#42A5F5")}
                : std::pair{t("queue_oneshot_empty"), std::string("#FFA726")};
  }
  if (loop) {
    return {t("queue_loop_active") + " " + numbers(_original_queue, get_current_position()) + " ↺",
            "#42A5F5"};
  }
  // The full list still has entries here, so an empty _queue means the one-shot run is used up.
  if (_queue.empty()) return {t("queue_oneshot_done"), "#888888"};
  return {t("queue_oneshot_active") + " " + numbers(_queue, -1), "#66BB6A"};
}

}  // namespace movra
