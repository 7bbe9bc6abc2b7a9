#pragma once
// The File menu's click track dialog: cycles, rate, bits, WAV and/or MIDI and the file; the
// render runs on a thread of its own, with a progress bar when it takes over a second.

#include <QDialog>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace movra {

class Metronome;

class ClickTrackDialog : public QDialog {
 public:
  ClickTrackDialog(Metronome& metronome, QWidget* parent);
  // Stops a render under way and waits for its thread.
  ~ClickTrackDialog() override;

 private:
  struct Job;
  void choose_file();
  void start();
  // GUI thread, from the poll: the progress shown and, once the thread is done, the outcome.
  void poll();
  void finish();

  Metronome& metronome_;
  QSpinBox* cycles_;
  QComboBox* rate_;
  QComboBox* bits_;
  QCheckBox* wav_;
  QCheckBox* midi_;
  QLineEdit* file_;
  QLabel* outcome_;
  QPushButton* render_;
  std::shared_ptr<Job> job_;
  std::thread thread_;
};

}  // namespace movra
