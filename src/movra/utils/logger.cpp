#include "movra/utils/logger.hpp"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <memory>
#include <typeinfo>

#if defined(__GNUG__)
#include <cxxabi.h>
#endif
#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

#include "util.hpp"

namespace movra {
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::system_clock;

constexpr std::array<std::string_view, 5> kLevelNames{"DEBUG", "INFO", "WARNING", "ERROR",
                                                      "CRITICAL"};
constexpr std::size_t kLevelWidth = 7;

std::string_view level_name(LogLevel level) {
  return kLevelNames[static_cast<int>(level)];
}

// Level name left-aligned in a field of seven characters (longer names keep their length).
std::string padded_level_name(LogLevel level) {
  std::string name(level_name(level));
  if (name.size() < kLevelWidth) {
    name.resize(kLevelWidth, ' ');
  }
  return name;
}

std::tm local_tm(Clock::time_point when) {
  const std::time_t seconds = Clock::to_time_t(when);
  std::tm tm{};
#if defined(_WIN32)
  localtime_s(&tm, &seconds);
#else
  localtime_r(&seconds, &tm);
#endif
  return tm;
}

std::string format_time(Clock::time_point when, const char* format) {
  const std::tm tm = local_tm(when);
  std::array<char, 64> buffer{};
  const std::size_t length = std::strftime(buffer.data(), buffer.size(), format, &tm);
  return std::string(buffer.data(), length);
}

// "HH:MM:SS.mmm" for the debug console line.
std::string console_time_with_millis(Clock::time_point when) {
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
  std::array<char, 8> fraction{};
  std::snprintf(fraction.data(), fraction.size(), ".%03d", static_cast<int>(millis));
  return format_time(when, "%H:%M:%S") + fraction.data();
}

std::string file_record(Clock::time_point when, LogLevel level, std::string_view message) {
  std::string record = format_time(when, "%Y-%m-%d %H:%M:%S");
  record += " | ";
  record += padded_level_name(level);
  record += " | ";
  record += message;
  record += '\n';
  return record;
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) {
    return {};
  }
  const auto last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

// The failure's kind: the demangled type name, or the raw name when it cannot be demangled.
struct FailureKind {
  std::string name;
  bool readable;
};

FailureKind failure_kind(const std::exception& failure) {
  const char* raw = typeid(failure).name();
#if defined(__GNUG__)
  int status = 0;
  const std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(raw, nullptr, nullptr, &status), &std::free);
  if (status == 0 && demangled) {
    return {demangled.get(), true};
  }
  return {raw, false};
#else
  return {raw, true};
#endif
}

// Text appended to a file record: a line break and "kind: message", or the short form in
// parentheses when the kind cannot be named.
std::string failure_report(const std::exception& failure) {
  const FailureKind kind = failure_kind(failure);
  if (kind.readable) {
    return "\n" + kind.name + ": " + failure.what();
  }
  return " (" + kind.name + ": " + failure.what() + ")";
}

void append_extra(std::string& text, std::string_view name, std::string_view value, bool& first) {
  if (!first) {
    text += ' ';
  }
  first = false;
  text += name;
  text += '=';
  text += value;
}

// "[component] message extras pid=N" plus the failure's report, trimmed at both ends.
std::string full_message(LogLevel level, std::string_view component, std::string_view message,
                         const LogExtras& extras, std::string_view pid,
                         const std::exception* failure) {
  std::string text = "[";
  text += component;
  text += "] ";
  text += message;
  text += ' ';
  bool first = true;
  for (const auto& [name, value] : extras) {
    append_extra(text, name, value, first);
  }
  if (failure != nullptr && level < LogLevel::Warning) {
    append_extra(text, "exception", failure->what(), first);
  }
  append_extra(text, "pid", pid, first);
  if (failure != nullptr && level >= LogLevel::Warning) {
    text += failure_report(*failure);
  }
  return std::string(trim(text));
}

std::string runtime_description() {
#if defined(__clang__)
  std::string compiler = "Clang " __clang_version__;
#elif defined(__GNUC__)
  std::string compiler = "GCC " __VERSION__;
#elif defined(_MSC_VER)
  std::string compiler = "MSVC " + std::to_string(_MSC_FULL_VER);
#else
  std::string compiler = "unknown compiler";
#endif
  return "C++ runtime: " + compiler + ", " + (__cplusplus > 202002L ? "C++23" : "C++20");
}

int current_pid() {
#if defined(_WIN32)
  return _getpid();
#else
  return static_cast<int>(::getpid());
#endif
}

constexpr const char* platform_name() {
#if defined(__APPLE__)
  return "darwin";
#elif defined(_WIN32)
  return "win32";
#elif defined(__linux__)
  return "linux";
#else
  return "unknown";
#endif
}

}  // namespace

Logger::Logger(std::optional<fs::path> folder, bool debug_mode, std::ostream& out,
               std::ostream& err)
    : pid_(std::to_string(current_pid())), debug_mode_(debug_mode), out_(out), err_(err) {
  if (!folder || folder->empty()) {
    return;
  }
  std::error_code ec;
  fs::create_directories(*folder, ec);
  if (ec) {
    return;
  }
  fs::path path = fs::absolute(*folder / "movra.log", ec);
  if (ec) {
    return;
  }
  file_path_ = std::move(path);
  open_file_locked();
  if (!file_.is_open()) {
    file_path_.clear();
  }
}

void Logger::write(LogLevel level, std::string_view component, std::string_view message,
                   const LogExtras& extras, const std::exception* failure) {
  try {
    const auto now = Clock::now();
    const std::string full = full_message(level, component, message, extras, pid_, failure);
    const std::string record = file_record(now, level, full);

    std::ostream* console = nullptr;
    std::string line;
    switch (level) {
      case LogLevel::Debug:
        if (debug_mode_) {
          console = &err_;
          line = "[" + console_time_with_millis(now) + "] DEBUG " + full + "\n";
        }
        break;
      case LogLevel::Info:
        if (debug_mode_) {
          console = &out_;
          line = "[" + format_time(now, "%H:%M:%S") + "] INFO " + full + "\n";
        }
        break;
      case LogLevel::Warning:
      case LogLevel::Error:
      case LogLevel::Critical:
        console = &err_;
        line = "[" + format_time(now, "%H:%M:%S") + "] " + std::string(level_name(level)) + " [" +
               std::string(component) + "] " + std::string(message);
        if (failure != nullptr && level != LogLevel::Warning) {
          line += " (" + failure_kind(*failure).name + ": " + failure->what() + ")";
        }
        line += "\n";
        break;
    }

    const std::lock_guard lock(mutex_);
    write_file_locked(record);
    if (console != nullptr) {
      console->write(line.data(), static_cast<std::streamsize>(line.size()));
      console->flush();
    }
  } catch (...) {
    // A failing log call (allocation, lock) must never reach the code that logs.
  }
}

void Logger::session_end() {
  try {
    const std::string record =
        file_record(Clock::now(), LogLevel::Info,
                    std::string("=== ") + APP_NAME + " exited === pid=" + pid_ + "\n");
    const std::lock_guard lock(mutex_);
    if (session_ended_) return;
    session_ended_ = true;
    write_file_locked(record);
  } catch (...) {
    // As in write(): never throws into the exit path.
  }
}

void Logger::write_header() {
  const auto now = Clock::now();
  const std::array<std::string, 4> lines{
      std::string("=== ") + APP_NAME + " started ===",
      "Log file: " + file_path_.string(),
      runtime_description(),
      std::string("Platform: ") + platform_name(),
  };
  const std::lock_guard lock(mutex_);
  for (const auto& text : lines) {
    const std::string line = text + " pid=" + pid_;
    write_file_locked(file_record(now, LogLevel::Info, line));
    // Info records: echoed on the console in debug mode only.
    if (debug_mode_)
      out_ << "[" + format_time(now, "%H:%M:%S") + "] INFO " + line + "\n" << std::flush;
  }
}

void Logger::write_file_locked(const std::string& record) {
  if (!file_.is_open()) {
    return;
  }
  if (file_size_ > 0 && file_size_ + record.size() >= kMaxBytes) {
    rotate_locked();
    if (!file_.is_open()) {
      return;
    }
  }
  file_.write(record.data(), static_cast<std::streamsize>(record.size()));
  file_.flush();
  if (file_) {
    file_size_ += record.size();
  } else {
    file_.clear();  // a full disk loses this record; the next one tries again
  }
}

void Logger::rotate_locked() {
  file_.close();
  const auto backup = [this](int index) {
    fs::path path = file_path_;
    path += "." + std::to_string(index);
    return path;
  };
  const auto move_over = [](const fs::path& from, const fs::path& to) {
    std::error_code ec;
    if (fs::exists(from, ec)) {
      fs::remove(to, ec);
      fs::rename(from, to, ec);
    }
  };
  for (int index = kBackupCount - 1; index >= 1; --index) {
    move_over(backup(index), backup(index + 1));
  }
  move_over(file_path_, backup(1));
  open_file_locked();
}

void Logger::open_file_locked() {
  file_.open(file_path_, std::ios::binary | std::ios::app);
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(file_path_, ec);
  file_size_ = ec ? 0 : size;
}

fs::path default_log_folder() {
#if defined(_WIN32)
  const char* appdata = std::getenv("APPDATA");
  const fs::path base =
      (appdata != nullptr && *appdata != '\0') ? fs::path(appdata) : home_folder();
  return base.empty() ? fs::path() : base / "Movra" / "logs";
#else
  const fs::path home = home_folder();
  if (home.empty()) {
    return {};
  }
#if defined(__APPLE__)
  return home / "Library" / "Logs" / "Movra";
#else
  return home / ".local" / "share" / "Movra" / "logs";
#endif
#endif
}

bool debug_mode_from_env() {
  const char* value = std::getenv("MOVRA_DEBUG");
  return value != nullptr && std::string_view(value) == "1";
}

Logger& global_logger() {
  // Deliberately never destroyed: exit hooks and late destructors may still log.
  static Logger* const logger = [] {
    auto* created = new Logger(default_log_folder(), debug_mode_from_env(), std::cout, std::cerr);
    created->write_header();
    return created;
  }();
  return *logger;
}

void install_session_end_hook() {
  static std::once_flag once;
  std::call_once(once, [] { std::atexit([] { log_session_end(); }); });
}

void log_debug(std::string_view component, std::string_view message, const LogExtras& extras) {
  global_logger().write(LogLevel::Debug, component, message, extras);
}

void log_info(std::string_view component, std::string_view message, const LogExtras& extras) {
  global_logger().write(LogLevel::Info, component, message, extras);
}

void log_warning(std::string_view component, std::string_view message,
                 const std::exception* failure, const LogExtras& extras) {
  global_logger().write(LogLevel::Warning, component, message, extras, failure);
}

void log_error(std::string_view component, std::string_view message, const std::exception* failure,
               const LogExtras& extras) {
  global_logger().write(LogLevel::Error, component, message, extras, failure);
}

void log_critical(std::string_view component, std::string_view message,
                  const std::exception* failure, const LogExtras& extras) {
  global_logger().write(LogLevel::Critical, component, message, extras, failure);
}

void log_session_end() {
  global_logger().session_end();
}

}  // namespace movra
