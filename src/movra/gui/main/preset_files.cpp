/*
 * Saves and imports preset files and spreads a folder of presets over several instances of the
 * program. Both a single import and a start-up preset end in apply, which hands the parsed file to
 * the model and then refreshes the window. A batch runs as a chain of timers on the GUI thread:
 * batch_import_folder fills batch_, start_next_batch_instance launches one process per turn, and
 * finish_batch applies the first file to this window. batch_ must stay set until the last timer of
 * that chain takes it.
 */
#include "movra/gui/main/preset_files.hpp"

#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>
#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

#include "movra/gui/keyboard/piano_keyboard_window.hpp"
#include "movra/gui/look/theme_manager.hpp"
#include "movra/gui/main/main_window.hpp"
#include "movra/gui/main/new_instance.hpp"
#include "movra/gui/main/simple_view_builder.hpp"
#include "movra/hub/metronome.hpp"
#include "movra/model/language.hpp"
#include "movra/model/themes.hpp"
#include "movra/utils/logger.hpp"
#include "util.hpp"

namespace movra {

namespace fs = std::filesystem;

namespace {

constexpr const char* kComponent = "ImportExport";
constexpr const char* kFileTypes = "JSON files (*.json)";
constexpr int kSimpleViewDelayMs = 100;   // a batch's first preset: to the simple view, then
constexpr int kFirstPresetDelayMs = 200;  // the preset
constexpr int kFallbackOrigin = 100;

QString qpath(const fs::path& path) {
  return QString::fromStdString(path.string());
}

std::string base_name(const fs::path& path) {
  return path.filename().string();
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
  return text;
}

}  // namespace

// Returns the folder's visible .json files, without descending into subfolders. error is written
// only when reading the folder fails, and the files found so far are then dropped, so a caller
// never gets a partial list.
std::vector<fs::path> scan_folder_for_presets(const fs::path& folder, std::string& error) {
  std::vector<fs::path> files;
  std::error_code ec;
  fs::directory_iterator entries(folder, ec);
  for (; !ec && entries != fs::directory_iterator(); entries.increment(ec)) {
    const std::string name = entries->path().filename().string();
    // A separate error code: an entry whose type cannot be read is skipped, while sharing ec would
    // end the whole scan.
    std::error_code type_ec;
    if (name.starts_with('.') || !name.ends_with(".json") || !entries->is_regular_file(type_ec)) {
      continue;
    }
    files.push_back(entries->path());
  }
  if (ec) {
    error = ec.message();
    return {};
  }
  // Directory order is unspecified, and the order decides which file stays in this instance and
  // which grid cell the others get. Names compare character by character, so "10.json" comes
  // before "2.json".
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename().string() < b.filename().string();
  });
  return files;
}

// A batch import while it starts its instances.
struct PresetFiles::Batch {
  std::vector<fs::path> files;  // the first stays here
  std::size_t next = 1;         // the next file to start an instance for
  int origin_x = kFallbackOrigin;
  int origin_y = kFallbackOrigin;
  int theme = 0;  // this instance's before the first preset changes it
  QString program;
  std::optional<PresetRead> first;
  std::vector<std::string> failed;  // files whose instance did not start
};

PresetFiles::PresetFiles(MainWindow& window, Metronome& metronome)
    : window_(window), import_export_(metronome, dispatcher_, window.current_theme_index) {}

// Defined here because deleting the Batch held by batch_ needs its complete type, which only this
// file has.
PresetFiles::~PresetFiles() = default;

void PresetFiles::show_message(const std::string& text) const {
  auto* box = new QMessageBox(QMessageBox::Warning, "MOVRA", QString::fromStdString(text),
                              QMessageBox::Ok, &window_);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

void PresetFiles::save_dialog() {
  QFileDialog dialog(&window_, "Velg hvor du vil lagre metronomdata.", qpath(preset_folder()),
                     kFileTypes);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  // Adds ".json" when the name is typed without a suffix.
  dialog.setDefaultSuffix("json");
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  save_to(dialog.selectedFiles().first().toStdString());
}

void PresetFiles::import_dialog() {
  const QString file = QFileDialog::getOpenFileName(
      &window_, "Velg en fil for å importere metronomdata.", qpath(preset_folder()), kFileTypes);
  if (file.isEmpty()) return;
  import_from(file.toStdString());
}

void PresetFiles::batch_import_dialog() {
  if (batch_running()) {
    log_warning(kComponent, "[Batch Import] A batch import is still starting its instances");
    return;
  }
  const QString folder =
      QFileDialog::getExistingDirectory(&window_, "Vel mappe med presets", qpath(preset_folder()));
  if (folder.isEmpty()) return;
  batch_import_folder(folder.toStdString());
}

bool PresetFiles::save_to(const fs::path& file) {
  const PresetResult result = import_export_.export_to_file(file);
  if (!result.ok) {
    show_message(t("preset_save_failed", {{"file", file.string()}, {"reason", result.error}}));
  }
  return result.ok;
}

bool PresetFiles::import_from(const fs::path& file) {
  return apply(read_preset_file(file), file, true);
}

// Takes read by value because its data is moved into the model; a caller that still needs it
// passes a copy. An exception from applying becomes a failed result with its text, so callers only
// look at the returned bool.
bool PresetFiles::apply(PresetRead read, const fs::path& file, bool show_problems) {
  // Worked out before read is moved from below. Unreadable data or an empty object changes
  // nothing, so the window is neither hidden nor retitled.
  const bool changes_nothing = !read.data || read.data->empty_object;
  const int theme_before = window_.current_theme_index;
  PresetResult result;
  {
    // The rebuild is not seen; the window comes back whatever happens.
    struct ShowAgain {
      MainWindow& window;
      bool visible;
      ~ShowAgain() {
        if (visible) window.show();
      }
    } show_again{window_, window_.isVisible()};
    if (show_again.visible && !changes_nothing) window_.hide();
    try {
      result = import_export_.apply_read(std::move(read), file);
    } catch (const std::exception& e) {
      result.error = e.what();
      log_error(kComponent, "Feil ved import av " + file.string() + ": " + e.what());
    }
  }
  if (result.ok && !changes_nothing) {
    window_.update_window_title(base_name(file));
    // The theme is applied again only if the preset changed the index.
    if (window_.current_theme_index != theme_before && window_.theme_manager() != nullptr) {
      window_.theme_manager()->apply_current_color_theme();
    }
    if (window_.keyboard() != nullptr && window_.keyboard()->panel() != nullptr) {
      window_.keyboard()->panel()->update_bassline_button();
    }
  }
  // A failure is reported instead of skipped keys; skipped keys alone still count as success.
  if (show_problems && !result.ok) {
    show_message(t("preset_import_failed", {{"file", file.string()}, {"reason", result.error}}));
  } else if (show_problems && !result.skipped.empty()) {
    show_message(
        t("preset_keys_skipped", {{"file", base_name(file)}, {"keys", joined(result.skipped)}}));
  }
  return result.ok;
}

void PresetFiles::load_at_start(const fs::path& file) {
  log_debug("Main", "Lastar preset frå: " + file.string());
  std::error_code ec;
  if (!fs::exists(file, ec)) {
    log_warning("Main", "Preset-fil finst ikkje: " + file.string());
    return;
  }
  // Read now and applied later: an unreadable file is reported at once, and changes to the file
  // during the delay have no effect.
  PresetRead read = read_preset_file(file);
  if (!read.data) {
    log_error("Main", "Kunne ikkje laste preset " + file.string(), nullptr,
              {{"error", read.error}});
    show_message(t("preset_import_failed", {{"file", file.string()}, {"reason", read.error}}));
    return;
  }
  if (read.data->riff_slots) {
    log_debug("Main",
              "Preset inneheld " + std::to_string(read.data->riff_slots->size()) + " riff slot(s)");
  }
  log_debug("Main", "Ventar 500ms før lasting av preset...");
  // With the window as context, Qt drops the call if the window is destroyed first. The captured
  // read is const inside the lambda, so apply receives a copy.
  QTimer::singleShot(kStartupDelayMs, &window_,
                     [this, read = std::move(read), file] { apply(read, file, true); });
}

void PresetFiles::batch_import_folder(const fs::path& folder, const QString& program) {
  if (batch_running()) return;
  std::string error;
  std::vector<fs::path> files = scan_folder_for_presets(folder, error);
  if (!error.empty()) log_error(kComponent, "[Batch Import] Feil ved lesing av mappe: " + error);
  if (files.empty()) {
    log_warning(kComponent, "[Batch Import] Ingen JSON-filer funne i " + folder.string());
    return;
  }
  const int count = static_cast<int>(files.size());
  log_info(kComponent, "[Batch Import] Fann " + std::to_string(count) + " preset(s)");
  // Asked before batch_ is created, so declining leaves no state behind.
  if (count > kAskAbove &&
      QMessageBox::question(
          &window_, "MOVRA",
          QString::fromStdString(t("batch_many_files", {{"count", std::to_string(count)}}))) !=
          QMessageBox::Yes) {
    return;
  }
  batch_ = std::make_unique<Batch>();
  Batch& batch = *batch_;
  batch.files = std::move(files);
  batch.program = program.isEmpty() ? own_executable() : program;
  batch.theme = window_.current_theme_index;
  if (const QWidget* content = window_.centralWidget()) {
    const QPoint origin = content->mapToGlobal(QPoint(0, 0));
    batch.origin_x = origin.x();
    batch.origin_y = origin.y();
  }
  const fs::path& first = batch.files.front();
  log_debug(kComponent,
            "[Batch Import] Lastar første preset i noverande instans: " + base_name(first));
  // The first file is read here but applied only in finish_batch. If reading fails, that is logged
  // and the other files still get their instances.
  batch.first = read_preset_file(first);
  if (!batch.first->data) {
    log_error(kComponent, "[Batch Import] Feil ved lasting av første preset " + first.string() +
                              ": " + batch.first->error);
  }
  if (count > 1) {
    log_debug(kComponent, "[Batch Import] Opnar " + std::to_string(count - 1) +
                              " nye instans(ar) i simple view...");
  }
  start_next_batch_instance();
}

// Handles one file per call and then schedules itself, which spaces the process starts while the
// GUI keeps running. With three files, next runs 1, 2 and then 3, where the batch finishes; a
// single file finishes on the first call.
void PresetFiles::start_next_batch_instance() {
  Batch& batch = *batch_;
  if (batch.next >= batch.files.size()) {
    finish_batch();
    return;
  }
  // File 1 has i = 0, which batch_cell places in cell 1, beside this window. The log counts this
  // instance as the first, hence i + 2.
  const int i = static_cast<int>(batch.next) - 1;
  const fs::path& file = batch.files[batch.next];
  const BatchCell cell = batch_cell(i, batch.origin_x, batch.origin_y, batch.theme, kThemeCount);
  std::string error;
  const std::optional<qint64> pid =
      start_detached(batch.program, batch_instance_arguments(cell, qpath(file)), error);
  if (pid) {
    log_debug(kComponent,
              "[Batch Import] Starta instans " + std::to_string(i + 2) + "/" +
                  std::to_string(batch.files.size()) + " @ (" + std::to_string(cell.x) + ", " +
                  std::to_string(cell.y) + "): " + base_name(file),
              {{"instance_pid", std::to_string(*pid)}});
  } else {
    log_error(kComponent,
              "[Batch Import] Feil ved start av instans for " + file.string() + ": " + error);
    batch.failed.push_back(file.string());
  }
  // Advances after a failed start too, so one bad launch does not stop the chain.
  ++batch.next;
  QTimer::singleShot(kBatchSpacingMs, &window_, [this] { start_next_batch_instance(); });
}

void PresetFiles::finish_batch() {
  Batch& batch = *batch_;
  const std::size_t n = batch.files.size();
  if (n > 1) {
    log_info(kComponent, "[Batch Import] Fullført! " + std::to_string(n) + " preset(s) lasta (" +
                             std::to_string(n - 1) + " nye instans(ar)).");
  }
  if (!batch.failed.empty())
    show_message(t("batch_start_failed", {{"files", joined(batch.failed)}}));
  // Two timers in a row: the view switches after 100 ms and the preset follows 200 ms later, about
  // 300 ms in all. batch_ stays set meanwhile.
  QTimer::singleShot(kSimpleViewDelayMs, &window_, [this] {
    SimpleViewBuilder* simple = window_.simple_view_builder();
    // The call is a toggle, so a simple view that is already active must be left alone.
    if (simple != nullptr && !simple->active()) simple->toggle_simple_view();
    QTimer::singleShot(kFirstPresetDelayMs, &window_, [this] {
      // Moving the batch into a local ends it before the preset is applied, and keeps the file
      // path that apply refers to alive until the call returns.
      std::unique_ptr<Batch> done = std::move(batch_);
      if (done->first && done->first->data) {
        apply(std::move(*done->first), done->files.front(), true);
        log_debug(kComponent, "[Batch Import] Første preset applisert i simple view");
      }
    });
  });
}

}  // namespace movra
