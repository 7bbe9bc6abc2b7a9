/*
 * Starts further copies of the program as detached processes and passes each its position, theme
 * and preset on the command line. start_new_instance launches one twin beside the window: it works
 * out place and theme, builds the arguments and hands them to start_detached with the path from
 * own_executable. For a batch import, batch_cell and batch_instance_arguments only compute, and
 * the caller does the launching. Of a started process only its id is kept, for the log or the
 * caller.
 */
#include "movra/gui/main/new_instance.hpp"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>

#include "movra/gui/main/main_window.hpp"
#include "movra/gui/main/simple_view_builder.hpp"
#include "movra/hub/metronome.hpp"
#include "movra/model/language.hpp"
#include "movra/model/themes.hpp"
#include "movra/utils/logger.hpp"

namespace movra {

namespace {

constexpr int kOffsetX = 40;
constexpr int kFallbackPosition = 100;
constexpr int kBatchColumns = 3;
constexpr int kBatchGap = 10;

}  // namespace

QStringList new_instance_arguments(int x, int y, int theme, bool simple) {
  QStringList args{QString::number(x), QString::number(y), QString::number(theme)};
  if (simple) args << "--simple";
  return args;
}

// With i = 2 the cell is 3, so row 1, column 0: directly below the origin. With current_theme 8 of
// 10 the theme is (8 + 2 + 2) % 10 = 2. A theme_count of 0 gives theme 0 instead of a division by
// zero.
BatchCell batch_cell(int i, int origin_x, int origin_y, int current_theme, int theme_count) {
  const int cell = i + 1;
  const int row = cell / kBatchColumns;
  const int column = cell % kBatchColumns;
  return {origin_x + column * (SimpleViewBuilder::kWidth + kBatchGap),
          origin_y + row * (SimpleViewBuilder::kHeight + kBatchGap),
          theme_count > 0 ? (current_theme + i + 2) % theme_count : 0};
}

QStringList batch_instance_arguments(const BatchCell& cell, const QString& preset_file) {
  return {QString::number(cell.x),
          QString::number(cell.y),
          QString::number(cell.theme),
          "--preset",
          preset_file,
          "--simple"};
}

std::optional<qint64> start_detached(const QString& program, const QStringList& args,
                                     std::string& error) {
  // startDetached leaves the child independent of this local QProcess, so destroying it on return
  // does not end the child. error is written on failure only.
  QProcess process;
  process.setProgram(program);
  process.setArguments(args);
  qint64 pid = 0;
  if (!process.startDetached(&pid)) {
    error = process.errorString().toStdString();
    return std::nullopt;
  }
  return pid;
}

QString own_executable() {
  const QString self = "/proc/self/exe";
  // On Linux the link of a deleted executable reads as the old path with " (deleted)" appended.
  // That names no executable file, so the check below fails and the link itself is used.
  const QString file = QFileInfo(self).symLinkTarget();
  if (!file.isEmpty() && QFileInfo(file).isExecutable()) return file;
  // The file is gone (removed or being rebuilt): the running image itself still starts.
  return QFileInfo::exists(self) ? self : QCoreApplication::applicationFilePath();
}

bool start_new_instance(MainWindow& window, Metronome& metronome, bool simple,
                        const QString& program) {
  int x = kFallbackPosition;
  int y = kFallbackPosition;
  if (const QWidget* content = window.centralWidget()) {
    const QPoint origin = content->mapToGlobal(QPoint(0, 0));
    x = origin.x() + kOffsetX;
    y = origin.y();
  }
  const int theme =
      is_theme_index(window.current_theme_index) ? next_theme_index(window.current_theme_index) : 0;
  const QString executable = program.isEmpty() ? own_executable() : program;
  const QStringList args = new_instance_arguments(x, y, theme, simple);
  std::string reason;
  const std::optional<qint64> pid = start_detached(executable, args, reason);
  if (!pid) {
    log_error("Metronome", "Could not start a new instance", nullptr,
              {{"program", executable.toStdString()},
               {"arguments", args.join(' ').toStdString()},
               {"error", reason}});
    auto* box =
        new QMessageBox(QMessageBox::Warning, "MOVRA",
                        QString::fromStdString(t("new_instance_failed", {{"reason", reason}})),
                        QMessageBox::Ok, &window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    return false;
  }
  log_info("Metronome", "New instance started",
           {{"pid", std::to_string(*pid)},
            {"program", executable.toStdString()},
            {"arguments", args.join(' ').toStdString()}});
  // Reached only once the process has started; a failed start returns above without an
  // announcement.
  metronome.together()._announce_downbeat_to_new_instance();
  return true;
}

}  // namespace movra
