#pragma once
// The manual value entry: a small typed-value field that opens over a slider on double-click,
// right-click or Control-click. Return and loss of focus commit the typed value through the
// model's setter; Escape closes the field without change. A text that is not a value closes
// the field too, and a hint beside the slider says why for a few seconds. The step that the
// first click of a double-click gave the slider is taken back when the field opens. Everything
// here runs on the GUI thread.

#include <QString>
#include <functional>
#include <optional>

class QLineEdit;
class QSlider;

namespace movra {

// How one slider's field shows, reads and writes its model value. All values are in model
// units (percent, CPM, 0..1 volume), never in the slider's integer steps.
struct ManualEntrySpec {
  double minimum = 0.0;  // the model range; either end may be the larger
  double maximum = 1.0;
  bool whole = false;  // commit whole numbers (halves to the even neighbour) instead of reals
  // The current model value, shown when the field opens. Required.
  std::function<double()> value;
  // Writes a committed value (already limited to the range) through the model's setter and
  // shows it on the slider. Required; its failures are ignored.
  std::function<void(double)> apply;
  // The field's text for a value; empty: the plain rule (whole, or up to three decimals).
  std::function<QString(double)> display;
  // The value of a typed text (trimmed, "," already turned into "."); nullopt rejects it.
  // Empty: the text as a real number.
  std::function<std::optional<double>(const QString&)> parse;
  // The current theme index (color_themes()); null or invalid gives "#23000e" on "#d8b586".
  const int* theme_index = nullptr;
  // The language key of the hint shown beside the slider when parse rejects a text ({text} is
  // the typed text).
  const char* rejected_key = "entry_not_number";
};

// Gives slider the manual value entry; enabling a slider again replaces its spec. The entry
// lives as a child of the slider and goes with it.
void attach_manual_entry(QSlider* slider, ManualEntrySpec spec);

// Attaches spec and opens the field at once, as a double-click on the slider would.
void open_manual_entry(QSlider* slider, ManualEntrySpec spec);

// The slider's open field, or null when none is open.
QLineEdit* manual_entry_field(const QSlider* slider);

// The plain field text of a value: whole numbers rounded half to even, else up to three
// decimals without trailing zeros (33.3 -> "33.3", 40.0 -> "40").
QString format_manual_value(double value, bool whole);

// Reads a typed real number ("12.5", "1e2"); nullopt for anything else, NaN included.
std::optional<double> parse_manual_real(const QString& text);

// The tempo entry: whole CPM values 1..200.
ManualEntrySpec cpm_manual_entry(std::function<double()> value, std::function<void(double)> apply,
                                 const int* theme_index);

// A 0..1 volume entry shown and typed as a MIDI value 1..127: the field shows
// float_to_midi(value); a typed whole number is limited to 1..127 and set as (m - 1) / 126;
// anything but a whole number is rejected (the hint says "not a whole number").
ManualEntrySpec volume_manual_entry(std::function<double()> value,
                                    std::function<void(double)> apply, const int* theme_index);

}  // namespace movra
