/*
 * Turns a log call into one escaped record, appends it to a size-limited file that several
 * processes may share, and echoes it to the console depending on its level. The free functions use
 * one logger built on first use. write() formats before it takes mutex_, then write_file_locked()
 * tries the folder lock and append_locked() checks the size, rotates if needed and writes. The
 * descriptors are shared state, so the _locked methods need mutex_ held; the constructor may open
 * the file without it because no other thread has the object yet.
 */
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
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "movra/utils/lock_wait.hpp"
#include "util.hpp"

namespace movra {
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::system_clock;

// Indexed by the enum's value, so the order must match the declaration of LogLevel.
constexpr std::array<std::string_view, 5> kLevelNames{"DEBUG", "INFO", "WARNING", "ERROR",
                                                      "CRITICAL"};
// Fits WARNING exactly: INFO gets three spaces, and CRITICAL pushes its separator one column to
// the right.
constexpr std::size_t kLevelWidth = 7;
// How long a write tries the folder lock, a millisecond apart, before it goes on without it.
constexpr auto kLockWait = std::chrono::milliseconds(200);
constexpr auto kLockPoll = std::chrono::milliseconds(1);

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

// Uses the variants that fill a caller's struct, since std::localtime shares one static buffer and
// write() formats its times before it takes the mutex.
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
  // strftime returns 0 when the result does not fit, which would give an empty string; the longest
  // format used here needs 19 characters.
  const std::size_t length = std::strftime(buffer.data(), buffer.size(), format, &tm);
  return std::string(buffer.data(), length);
}

// "HH:MM:SS.mmm" for the debug console line.
std::string console_time_with_millis(Clock::time_point when) {
  // The remainder drops the whole seconds: a count ending in 7042 leaves 42, printed as ".042".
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

// One UTF-8 sequence: its length in bytes (0 when the bytes are no valid sequence) and the
// character it encodes.
struct Utf8Char {
  std::size_t length;
  char32_t code;
};

// Needs at < text.size(). The lead byte gives the length and the top bits, and each continuation
// byte adds six more. For E2 80 AE the code goes from 0x2 to 0x80 to 0x202E, with length 3.
Utf8Char decode_utf8(std::string_view text, std::size_t at) {
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {1, lead};
  std::size_t length = 0;
  char32_t code = 0;
  char32_t smallest = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, code = lead & 0x1F, smallest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, code = lead & 0x0F, smallest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, code = lead & 0x07, smallest = 0x10000;
  } else {
    return {0, 0};
  }
  // Checked before the loop so that a sequence broken off at the end of the text is not read past
  // it.
  if (at + length > text.size()) return {0, 0};
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return {0, 0};
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  // Overlong forms are refused too: C0 AF decodes to 0x2F, below the 0x80 that a two-byte sequence
  // must reach. UTF-8 allows neither these nor surrogates, and the caller then shows the bytes as
  // escapes.
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  if (code < smallest || code > 0x10FFFF || surrogate) return {0, 0};
  return {length, code};
}

// Characters that a terminal or viewer obeys instead of showing: C1 controls, line and
// paragraph separators, and the marks and overrides of writing direction.
bool moves_or_hides_text(char32_t code) {
  // C1 controls are valid UTF-8 but still act on some terminals: U+009B alone can open a control
  // sequence, as ESC [ does.
  return (code >= 0x80 && code <= 0x9F) || code == 0x200E || code == 0x200F ||
         (code >= 0x2028 && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

// text cut to at most max_bytes without splitting a UTF-8 sequence (text is valid UTF-8).
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // text[end] is the first byte dropped. If it is a continuation byte, its sequence began earlier
  // and has to go as a whole: "a" followed by the three-byte euro sign, cut to 3 bytes, steps back
  // from 3 to 1 and leaves "a".
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// The note comes on top of the limit that caused the cut. For a field it gives the size before
// escaping, for a whole record the size after.
std::string cut_note(std::size_t original_bytes) {
  return " \u2026(cut from " + std::to_string(original_bytes) + " bytes)";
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
  // typeid on a reference to a polymorphic type names the dynamic type, so a std::runtime_error
  // passed as std::exception is reported as what it is.
  const char* raw = typeid(failure).name();
#if defined(__GNUG__)
  int status = 0;
  // __cxa_demangle returns a buffer from malloc, so it must be released with free, not delete.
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

// Text from outside passes through here before it joins a record or console line. This keeps a
// line break inside a message from looking like the start of a new record, and one huge value from
// crowding out the others.
std::string field(std::string_view text) {
  return escaped_log_text(text, Logger::kMaxFieldBytes);
}

// "kind: message" of a failure, both escaped.
std::string failure_text(const std::exception& failure) {
  return field(failure_kind(failure).name) + ": " + field(failure.what());
}

// Text appended to a file record: a line break and "kind: message", or the short form in
// parentheses when the kind cannot be named. The only line break a record may hold.
std::string failure_report(const std::exception& failure) {
  if (failure_kind(failure).readable) {
    return "\n" + failure_text(failure);
  }
  return " (" + failure_text(failure) + ")";
}

// first belongs to the caller and spans a run of calls. The text already ends in a space after the
// message, so a separator is added only from the second pair on.
void append_extra(std::string& text, std::string_view name, std::string_view value, bool& first) {
  if (!first) {
    text += ' ';
  }
  first = false;
  text += field(name);
  text += '=';
  text += field(value);
}

// "[component] message extras pid=N" plus the failure's report, trimmed at both ends.
std::string full_message(LogLevel level, std::string_view component, std::string_view message,
                         const LogExtras& extras, std::string_view pid,
                         const std::exception* failure) {
  std::string text = "[";
  text += field(component);
  text += "] ";
  text += field(message);
  text += ' ';
  bool first = true;
  for (const auto& [name, value] : extras) {
    append_extra(text, name, value, first);
  }
  // Below Warning the failure becomes an ordinary extra, which keeps the record on one line.
  if (failure != nullptr && level < LogLevel::Warning) {
    append_extra(text, "exception", failure->what(), first);
  }
  append_extra(text, "pid", pid, first);
  if (text.size() > Logger::kMaxRecordBytes) {  // many extras
    const std::size_t original = text.size();
    // utf8_prefix() needs valid UTF-8, which holds here because field() has already turned invalid
    // bytes into escapes.
    text = std::string(utf8_prefix(text, Logger::kMaxRecordBytes)) + cut_note(original);
  }
  if (failure != nullptr && level >= LogLevel::Warning) {
    text += failure_report(*failure);
  }
  // The text starts with "[", so only its end can lose blanks, such as spaces that close a
  // failure's message.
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
    : pid_(std::to_string(::getpid())), debug_mode_(debug_mode), out_(out), err_(err) {
  if (!folder || folder->empty()) {
    return;
  }
  std::error_code ec;
  fs::create_directories(*folder, ec);
  if (ec) {
    return;
  }
  // Made absolute so that a later change of working directory cannot redirect the reopening after
  // a rotation.
  fs::path path = fs::absolute(*folder / "movra.log", ec);
  if (ec) {
    return;
  }
  file_path_ = std::move(path);
  open_file_locked();
  if (fd_ < 0) {
    // An empty path is how callers of file_path() learn that the logger started without a file, so
    // it must not outlive a failed first open.
    file_path_.clear();
    return;
  }
  // The lock sits on the folder because rotation renames the log file, and a lock on that file
  // would move away with it. If this open fails, records are still written but the file is not
  // rotated.
  folder_fd_ = ::open(file_path_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

Logger::~Logger() {
  if (fd_ >= 0) ::close(fd_);
  if (folder_fd_ >= 0) ::close(folder_fd_);
}

void Logger::write(LogLevel level, std::string_view component, std::string_view message,
                   const LogExtras& extras, const std::exception* failure) {
  try {
    const auto now = Clock::now();
    // Formatted before the mutex is taken, so threads wait for each other only during output.
    const std::string full = full_message(level, component, message, extras, pid_, failure);
    const std::string record = file_record(now, level, full);

    // Stays null when this level has no console echo in the current mode.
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
        // The short console form leaves out the extras and pid that the file record keeps. A
        // warning's failure also goes to the file alone, while errors and critical records show
        // theirs in parentheses on the same line.
        line = "[" + format_time(now, "%H:%M:%S") + "] " + std::string(level_name(level)) + " [" +
               field(component) + "] " + field(message);
        if (failure != nullptr && level != LogLevel::Warning) {
          line += " (" + failure_text(*failure) + ")";
        }
        line += "\n";
        break;
    }

    // One lock spans both outputs, so the file and the console show this logger's records in the
    // same order and console lines of different threads do not mix.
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
    // The line break after the pid adds to the one from file_record(), which makes the empty line
    // between sessions.
    const std::string record =
        file_record(Clock::now(), LogLevel::Info,
                    std::string("=== ") + APP_NAME + " exited === pid=" + pid_ + "\n");
    const std::lock_guard lock(mutex_);
    if (session_ended_) return;
    // Set before the write and under the same lock as the test, so two callers at once cannot both
    // write the record.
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
      "Log file: " + field(file_path_.string()),
      runtime_description(),
      std::string("Platform: ") + platform_name(),
  };
  // Held across the loop so that no other thread's record lands between the header lines. Another
  // process still can, because the folder lock is taken anew for each record.
  const std::lock_guard lock(mutex_);
  for (const auto& text : lines) {
    const std::string line = text + " pid=" + pid_;
    write_file_locked(file_record(now, LogLevel::Info, line));
    // Info records: echoed on the console in debug mode only.
    if (debug_mode_)
      out_ << "[" + format_time(now, "%H:%M:%S") + "] INFO " + line + "\n" << std::flush;
  }
}

// The caller's mutex_ stays held during the wait for the folder lock, so a longer kLockWait would
// also hold up the other threads that log.
void Logger::write_file_locked(const std::string& record) {
  // Between instances sharing the folder: two that both found the file full would each rotate
  // it, and one rotation's renames would push the other's files off the end. An instance that
  // holds the lock for long (stopped by a signal) is not waited for: the record is appended
  // without rotating.
  const bool locked = folder_fd_ >= 0 && lock_within(folder_fd_, kLockWait, kLockPoll) == 0;
  append_locked(record, locked);
  // The descriptor stays open for the logger's lifetime, so nothing else would release the lock
  // between records and other instances would run out their wait.
  if (locked) ::flock(folder_fd_, LOCK_UN);
}

void Logger::append_locked(const std::string& record, bool may_rotate) {
  const auto size = current_size_locked();
  if (!size) {
    return;
  }
  // An empty file is not rotated, even for a record that reaches the limit alone. With 1048500
  // bytes in the file, a 75-byte record still fits (1048575), while one of 76 bytes reaches
  // 1048576 and rotates first.
  if (may_rotate && *size > 0 && *size + record.size() >= kMaxBytes) {
    rotate_locked();
    if (fd_ < 0) {
      return;
    }
  }
  // One write in append mode: records of instances sharing the file stay whole. A full disk
  // loses this record; the next one tries again.
  std::size_t done = 0;
  // A short write goes round again with the rest: if 60 of 100 bytes were taken, the next call
  // starts at offset 60 and asks for 40.
  while (done < record.size()) {
    const ssize_t n = ::write(fd_, record.data() + done, record.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

std::optional<std::uintmax_t> Logger::current_size_locked() {
  if (fd_ < 0) {
    return std::nullopt;
  }
  struct stat open_file {};
  struct stat named_file {};
  // A descriptor follows its file through a rename, so after another instance's rotation fd_
  // points at a backup. Comparing device and inode with those of the named file reveals this; a
  // missing file counts as different too and is created again.
  const bool same = ::fstat(fd_, &open_file) == 0 && ::stat(file_path_.c_str(), &named_file) == 0 &&
                    open_file.st_dev == named_file.st_dev && open_file.st_ino == named_file.st_ino;
  if (!same) {  // another instance rotated it away
    ::close(fd_);
    open_file_locked();
    // Measured again because open_file still describes the old file, whose size could trigger a
    // needless rotation.
    if (fd_ < 0 || ::fstat(fd_, &open_file) != 0) {
      return std::nullopt;
    }
  }
  return static_cast<std::uintmax_t>(open_file.st_size);
}

void Logger::rotate_locked() {
  ::close(fd_);
  // Cleared at once, since the system may reuse the closed number for another file and building
  // the backup paths below can throw.
  fd_ = -1;
  const auto backup = [this](int index) {
    fs::path path = file_path_;
    path += "." + std::to_string(index);
    return path;
  };
  const auto move_over = [](const fs::path& from, const fs::path& to) {
    // Errors are dropped here: a backup that does not exist is skipped, and a failed move does not
    // stop the rotation.
    std::error_code ec;
    if (fs::exists(from, ec)) {
      fs::remove(to, ec);
      fs::rename(from, to, ec);
    }
  };
  // Runs from the oldest down: .4 replaces .5, then .3 becomes .4, until .1 becomes .2 and frees
  // .1 for the live file. Counting upwards would carry the same file along and overwrite the
  // others.
  for (int index = kBackupCount - 1; index >= 1; --index) {
    move_over(backup(index), backup(index + 1));
  }
  move_over(file_path_, backup(1));
  // If the live file could not be moved, this opens the same full file again, and the next record
  // to get the folder lock tries another rotation.
  open_file_locked();
}

// O_APPEND puts each write at the current end, even if another process has added records since the
// size check. fd_ is overwritten without being closed, so callers close the old one first and
// check for a negative result afterwards.
void Logger::open_file_locked() {
  fd_ = ::open(file_path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_CLOEXEC, 0644);
}

std::string escaped_log_text(std::string_view text, std::size_t max_bytes) {
  std::string out;
  out.reserve(std::min(text.size(), max_bytes));
  std::size_t at = 0;
  while (at < text.size()) {
    const Utf8Char c = decode_utf8(text, at);
    std::array<char, 16> escape{};
    std::string_view piece;
    if (c.length == 0) {
      std::snprintf(escape.data(), escape.size(), "\\x%02x", static_cast<unsigned char>(text[at]));
      piece = escape.data();
    } else if (c.code == '\n') {
      piece = "\\n";
    } else if (c.code == '\r') {
      piece = "\\r";
    } else if (c.code == '\t') {
      piece = "\\t";
    } else if (c.code < 0x20 || c.code == 0x7F) {
      std::snprintf(escape.data(), escape.size(), "\\x%02x", static_cast<unsigned>(c.code));
      piece = escape.data();
    } else if (moves_or_hides_text(c.code)) {
      std::snprintf(escape.data(), escape.size(), "\\u%04x", static_cast<unsigned>(c.code));
      piece = escape.data();
    } else {
      piece = text.substr(at, c.length);
    }
    // A piece goes in whole or not at all, so the cut splits neither an escape nor a UTF-8
    // sequence. With a limit of 4, "ab" and two line breaks keep "ab" and one \n escape; the
    // second would make 6, so the cut note follows instead.
    if (out.size() + piece.size() > max_bytes) {
      return out + cut_note(text.size());
    }
    out += piece;
    // An invalid byte has length 0 but still moves on by one, so the loop ends and decoding
    // resumes at the very next byte.
    at += std::max<std::size_t>(c.length, 1);
  }
  return out;
}

fs::path default_log_folder() {
#if defined(_WIN32)
  const char* appdata = std::getenv("APPDATA");
  const fs::path base =
      (appdata != nullptr && *appdata != '\0') ? fs::path(appdata) : home_folder();
  return base.empty() ? fs::path() : base / "Movra" / "logs";
#else
  const fs::path home = home_folder();
  // The constructor takes an empty path as "no file", so a user without a home folder gets a
  // console-only logger.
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
    // Called on the new object, not through the log functions: those would enter global_logger()
    // again while its static is still being set up. Other threads wait for this set-up, so the
    // header precedes their records.
    created->write_header();
    return created;
  }();
  return *logger;
}

void install_session_end_hook() {
  static std::once_flag once;
  // atexit takes a plain function pointer, so the inner lambda must not capture anything.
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

// If nothing has been logged yet, this call sets up the logger, so the header is written just
// before the closing record.
void log_session_end() {
  global_logger().session_end();
}

}  // namespace movra
