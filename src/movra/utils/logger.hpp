#pragma once
// The program's log: a size-rotating UTF-8 file that takes every level, and console
// echoes that follow the debug switch. Every record ends its extras with pid=<process id>, so
// that the records of instances sharing the file can be told apart. Free functions are callable
// from any thread; whole records are serialised under the logger's own mutex.
//
// Messages, names and values often carry outside text (datagram fields, file contents, port
// names): every record shows their control characters as escapes instead of obeying them and
// cuts each of them, and the whole record, to a sane length, in the file and on the console
// alike. A record spans several lines only for an attached failure's report. The file is
// written whole records at a time in append mode and its size is taken from the file itself,
// so instances sharing it rotate it at the limit together; a lock on the log folder, held from
// the size check to the end of the write, lets only one of them rotate at a time.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <iosfwd>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace movra {

inline constexpr const char* APP_NAME = "Movra";

// Extra named values appended to a record as name=value.
using LogExtras = std::vector<std::pair<std::string, std::string>>;

enum class LogLevel { Debug, Info, Warning, Error, Critical };

class Logger {
 public:
  static constexpr std::uintmax_t kMaxBytes = 1048576;
  static constexpr int kBackupCount = 5;
  // Longest message, component, extra name or value, escaped, before it is cut.
  static constexpr std::size_t kMaxFieldBytes = 2048;
  // Longest record, failure report included, before it is cut.
  static constexpr std::size_t kMaxRecordBytes = 16384;

  // folder: where movra.log lives (created with parents); nullopt or a folder that cannot be
  // set up gives a logger without a file. debug_mode: echo debug/info to the console.
  // out/err: console streams (std::cout/std::cerr in the program).
  Logger(std::optional<std::filesystem::path> folder, bool debug_mode, std::ostream& out,
         std::ostream& err);
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Writes one record; any thread; never throws. failure: attached to warning/error/critical
  // records; on debug/info it becomes the extra "exception=" + its message.
  void write(LogLevel level, std::string_view component, std::string_view message,
             const LogExtras& extras = {}, const std::exception* failure = nullptr);
  // Writes the info record "=== Movra exited ===" followed by an empty line; file only. Only
  // the first call writes: the shutdown and the exit hook both call it, one record per exit.
  void session_end();
  // Writes the four start-up header records (name, log file, runtime, platform); file only.
  void write_header();

  // Full path of the log file; empty when running without a file.
  const std::filesystem::path& file_path() const { return file_path_; }
  bool debug_mode() const { return debug_mode_; }

 private:
  // Caller holds mutex_. Appends one whole record under the folder lock, rotating first when it
  // would reach kMaxBytes (only with the folder lock had: may_rotate).
  void write_file_locked(const std::string& record);
  void append_locked(const std::string& record, bool may_rotate);
  void rotate_locked();
  void open_file_locked();
  // The size of the file at file_path_, reopening it first when another instance rotated it
  // away; nullopt while no file is open.
  std::optional<std::uintmax_t> current_size_locked();

  std::string pid_;
  std::filesystem::path file_path_;
  int fd_ = -1;
  int folder_fd_ = -1;  // the log folder, locked (flock) by whichever instance writes
  bool debug_mode_;
  std::ostream& out_;
  std::ostream& err_;
  std::mutex mutex_;
  bool session_ended_ = false;  // under mutex_
};

// text with control characters, invalid UTF-8 and the Unicode characters that move or hide
// text (line and paragraph separators, direction overrides) shown as escapes (\n, \x1b,
// \u202e), cut to at most max_bytes with a note of the original length. Backslashes are kept.
std::string escaped_log_text(std::string_view text, std::size_t max_bytes);

// The platform's log folder for this user ("~/.local/share/Movra/logs" on Linux).
std::filesystem::path default_log_folder();

// True when the environment variable MOVRA_DEBUG is exactly "1".
bool debug_mode_from_env();

// The process-wide logger, set up on first use: default folder, MOVRA_DEBUG == "1" for debug
// mode, the four header records. Never destroyed, so exit hooks may still log.
Logger& global_logger();

// Registers (once per process) an exit hook that writes the session end; call from main().
void install_session_end_hook();

void log_debug(std::string_view component, std::string_view message, const LogExtras& extras = {});
void log_info(std::string_view component, std::string_view message, const LogExtras& extras = {});
void log_warning(std::string_view component, std::string_view message,
                 const std::exception* failure = nullptr, const LogExtras& extras = {});
void log_error(std::string_view component, std::string_view message,
               const std::exception* failure = nullptr, const LogExtras& extras = {});
void log_critical(std::string_view component, std::string_view message,
                  const std::exception* failure = nullptr, const LogExtras& extras = {});
void log_session_end();

}  // namespace movra
