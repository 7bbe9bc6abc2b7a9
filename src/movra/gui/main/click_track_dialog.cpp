/*
 * Collects the render choices in a form, turns them into a ClickTrackRequest and renders it on a
 * worker thread while the dialog stays responsive. start() creates a Job that the thread and the
 * dialog share, poll() reads the thread's progress from a timer, and finish() joins the thread and
 * shows the outcome. A non-null job_ means a render is under way, so start() sets it and finish()
 * clears it. Widgets are touched on the GUI thread only; the worker sees just the Job and its own
 * request.
 */
#include "movra/gui/main/click_track_dialog.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <filesystem>
#include <utility>

#include "movra/audio/audio_handler.hpp"
#include "movra/hub/click_track_render.hpp"
#include "movra/hub/metronome.hpp"
#include "movra/hub/practice_service.hpp"
#include "movra/hub/tempo_trainer_player.hpp"
#include "movra/model/language.hpp"
#include "movra/utils/command_line.hpp"
#include "movra/utils/logger.hpp"
#include "util.hpp"

namespace movra {

namespace {

constexpr const char* kComponent = "ClickTrack";
constexpr int kDefaultCycles = 16;
constexpr int kPollMs = 50;
// The bar's range; the fraction reported by the render is scaled to it.
constexpr int kProgressSteps = 1000;
constexpr int kShowProgressAfterMs = 1000;

QString qt(std::string_view key) {
  return QString::fromStdString(t(key));
}

}  // namespace

// What the render thread shares with the dialog.
struct ClickTrackDialog::Job {
  std::atomic<double> done{0.0};
  std::atomic<bool> stop{false};
  // Stored last with release and loaded with acquire, which is what makes the plain fields written
  // and error readable on the GUI thread without a lock.
  std::atomic<bool> finished{false};
  // Written by the thread before finished, read by the GUI thread after.
  std::vector<std::string> written;
  std::string error;
  // The progress dialog and the timer belong to the GUI thread; the worker must not touch them.
  QProgressDialog* progress = nullptr;
  QTimer* poll = nullptr;
};

ClickTrackDialog::ClickTrackDialog(Metronome& metronome, QWidget* parent)
    : QDialog(parent), metronome_(metronome) {
  setWindowTitle(qt("render_title"));
  auto* form = new QFormLayout(this);
  cycles_ = new QSpinBox;
  cycles_->setObjectName("render_cycles");
  cycles_->setRange(1, kMaxRenderCycles);
  cycles_->setValue(kDefaultCycles);
  form->addRow(qt("render_cycles"), cycles_);
  rate_ = new QComboBox;
  // The second argument is the item's data, which start() reads back as an integer, so the visible
  // text can change freely.
  rate_->addItem("44100 Hz", 44100);
  rate_->addItem("48000 Hz", 48000);
  form->addRow(qt("render_rate"), rate_);
  bits_ = new QComboBox;
  bits_->addItem("16 bit", 16);
  bits_->addItem("24 bit", 24);
  form->addRow(qt("render_bits"), bits_);
  wav_ = new QCheckBox(qt("render_wav"));
  wav_->setChecked(true);
  midi_ = new QCheckBox(qt("render_midi"));
  midi_->setChecked(true);
  auto* kinds = new QHBoxLayout;
  kinds->addWidget(wav_);
  kinds->addWidget(midi_);
  form->addRow(qt("render_files"), kinds);
  file_ = new QLineEdit(QString::fromStdString((home_folder() / "click").string()));
  file_->setObjectName("render_file");
  auto* choose = new QPushButton(qt("choose"));
  auto* file_row = new QHBoxLayout;
  file_row->addWidget(file_, 1);
  file_row->addWidget(choose);
  form->addRow(qt("render_file"), file_row);
  outcome_ = new QLabel;
  outcome_->setObjectName("render_outcome");
  outcome_->setWordWrap(true);
  outcome_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  form->addRow(outcome_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
  // The accepted signal is not connected, so this button starts a render and leaves the dialog
  // open.
  render_ = buttons->addButton(qt("render_start"), QDialogButtonBox::AcceptRole);
  render_->setObjectName("render_start");
  form->addRow(buttons);

  connect(choose, &QPushButton::clicked, this, [this] { choose_file(); });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(render_, &QPushButton::clicked, this, [this] { start(); });
}

ClickTrackDialog::~ClickTrackDialog() {
  // The stop flag has to be set before the join, or closing would wait for the whole render. The
  // join itself is required: destroying a std::thread that is still joinable ends the program.
  if (job_) job_->stop = true;
  if (thread_.joinable()) thread_.join();
}

void ClickTrackDialog::choose_file() {
  const QString file = QFileDialog::getSaveFileName(this, qt("render_title"), file_->text());
  // An empty name means the file dialog was cancelled, and the old text stays.
  if (!file.isEmpty()) file_->setText(file);
}

void ClickTrackDialog::start() {
  // One render at a time; assigning to thread_ while it is still joinable would end the program.
  if (job_) return;
  if (!wav_->isChecked() && !midi_->isChecked()) {
    outcome_->setText(qt("render_nothing"));
    return;
  }
  // The file's name without the kind's ending; each kind gets its own.
  std::filesystem::path base = file_->text().trimmed().toStdString();
  if (base.empty()) {
    outcome_->setText(qt("render_no_file"));
    return;
  }
  // With both kinds ticked, "take.wav" becomes "take" here and then gives take.wav and take.mid.
  if (base.extension() == ".wav" || base.extension() == ".mid") base.replace_extension();

  ClickTrackRequest request;
  request.setup = setup_of(metronome_.pattern(),
                           metronome_.rt().playback_speed_factor.load(std::memory_order_relaxed));
  // The practice choices in use: count-in, silent cycles and the trainer's tempo of each cycle.
  const PracticeSettings& practice = metronome_.practice().settings();
  // The plan starts from the tempo in request.setup, so the setup must be filled in first.
  request.plan = practice_plan(request.setup.cpm, cycles_->value(), practice.rules,
                               metronome_.trainer().settings());
  const AudioHandler& audio = metronome_.audio_handler();
  // Without a count-in sample of its own, the count-in uses the low sample.
  request.samples = {
      audio.selected_sample_hi, audio.selected_sample_lo,
      practice.count_in_sample.empty() ? audio.selected_sample_lo : practice.count_in_sample,
      audio.default_sound_file};
  request.format = {rate_->currentData().toInt(), bits_->currentData().toInt()};
  if (wav_->isChecked()) request.wav = std::filesystem::path(base).replace_extension(".wav");
  if (midi_->isChecked()) request.midi = std::filesystem::path(base).replace_extension(".mid");

  job_ = std::make_shared<Job>();
  render_->setEnabled(false);
  outcome_->setText(qt("render_progress"));
  // The null cancel text leaves the progress dialog without a cancel button.
  job_->progress = new QProgressDialog(qt("render_progress"), QString(), 0, kProgressSteps, this);
  job_->progress->setWindowModality(Qt::WindowModal);
  job_->progress->setMinimumDuration(kShowProgressAfterMs);
  job_->progress->setValue(0);
  job_->poll = new QTimer(this);
  connect(job_->poll, &QTimer::timeout, this, [this] { poll(); });
  job_->poll->start(kPollMs);
  // The lambda owns a share of the job and the moved request and does not capture the dialog. The
  // exception is turned into text here because one that left the thread function would end the
  // program.
  thread_ = std::thread([job = job_, request = std::move(request)] {
    try {
      job->written = render_click_track(request, [&job](double done) {
        job->done.store(done, std::memory_order_relaxed);
        // Returns false once the destructor has asked for a stop, so the request is noticed at the
        // next progress report.
        return !job->stop.load(std::memory_order_relaxed);
      });
    } catch (const std::exception& e) {
      job->error = e.what();
      log_error(kComponent, "Render failed", &e);
    }
    job->finished.store(true, std::memory_order_release);
  });
}

void ClickTrackDialog::poll() {
  if (!job_) return;
  if (!job_->finished.load(std::memory_order_acquire)) {
    // Scaled to 999, not 1000: half done gives 499, and a full 1.0 gives 999. Reaching the maximum
    // would make the progress dialog reset itself before finish() runs.
    job_->progress->setValue(
        static_cast<int>(job_->done.load(std::memory_order_relaxed) * (kProgressSteps - 1)));
    return;
  }
  finish();
}

void ClickTrackDialog::finish() {
  thread_.join();
  // Clearing job_ first marks the dialog idle before the message box below runs its own event
  // loop; the local pointer keeps the results alive until the end.
  const std::shared_ptr<Job> job = std::exchange(job_, nullptr);
  job->poll->stop();
  // finish() runs inside this timer's timeout signal, so the timer must not be deleted on the
  // spot.
  job->poll->deleteLater();
  job->progress->reset();
  job->progress->deleteLater();
  render_->setEnabled(true);
  if (!job->error.empty()) {
    outcome_->setText(qt("render_failed"));
    QMessageBox::warning(this, qt("render_title"),
                         qt("render_failed") + "\n\n" + QString::fromStdString(job->error));
    adjustSize();
    return;
  }
  QString text;
  for (const std::string& line : job->written) {
    text += (text.isEmpty() ? "" : "\n") + QString::fromStdString(line);
  }
  outcome_->setText(text);
  adjustSize();
}

}  // namespace movra
