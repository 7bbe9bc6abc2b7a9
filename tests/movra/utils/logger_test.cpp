/*
 * Tests the logger through what it leaves behind: the text of the log file and of two string
 * streams standing for standard output and error. Most tests build a Logger on the fixture's
 * temporary folder, write records, then read the file back with times and process ids normalised
 * so that lines compare exactly. Later groups cover rotation with records of a fixed size, several
 * threads or several loggers on one file, and escaping and cutting of text. Two tests work on
 * process-wide state instead: the MOVRA_DEBUG variable and the global logger under HOME.
 */
#include "movra/utils/logger.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numeric>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "temp_folder.hpp"

namespace logger_test {
// Lives in a named namespace because the expected reports contain the qualified type name; inside
// the unnamed namespace below, that name would not be plain "logger_test::DeviceError".
struct DeviceError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
}  // namespace logger_test

namespace movra {
namespace {
namespace fs = std::filesystem;

// A final newline adds no extra entry, while a blank line does: "a\n\n" gives "a" and "". The
// tests of session_end rely on this to see the blank line that closes a session.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    lines.push_back(line);
  }
  return lines;
}

// " pid=<this process>" as it ends a record's message.
std::string pid_extra() {
  return " pid=" + std::to_string(::getpid());
}

// Replaces the leading time of each line by TIME (file) or T (console) and drops the process
// id that ends each message, so lines compare exactly.
std::vector<std::string> without_times(const std::string& text) {
  static const std::regex kFileTime(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \| )");
  // Wants the bracket right after the seconds, so times with milliseconds are left for the next
  // pattern and the two console formats stay distinguishable.
  static const std::regex kConsoleTime(R"(^\[\d\d:\d\d:\d\d\] )");
  static const std::regex kConsoleMillis(R"(^\[\d\d:\d\d:\d\d\.\d{3}\] )");
  // Anchored at the end of the line, so the same characters inside a message would be kept and a
  // record lacking its id is not hidden by a match elsewhere.
  const std::regex pid(pid_extra() + "$");
  std::vector<std::string> lines = split_lines(text);
  for (auto& line : lines) {
    line = std::regex_replace(line, kFileTime, "TIME | ");
    line = std::regex_replace(line, kConsoleTime, "[T] ");
    line = std::regex_replace(line, kConsoleMillis, "[T.ms] ");
    line = std::regex_replace(line, pid, "");
  }
  return lines;
}

std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Fixture members outlive the loggers, which are locals of the test bodies, so the streams stay
// valid for as long as a logger can write to them.
class LoggerTest : public ::testing::Test {
 protected:
  fs::path log_file() const { return folder_ / "movra.log"; }
  std::vector<std::string> file_lines() const { return without_times(read_file(log_file())); }

  // Must stay declared before folder_, which is initialised from it; members are initialised in
  // order of declaration.
  const TempFolder temp_{"movra-logger"};
  const fs::path folder_ = temp_.path();
  std::ostringstream out_;
  std::ostringstream err_;
};

// The file takes all five levels with their extras. On the console INFO goes to out_ and the rest
// to err_, and only the DEBUG line shows milliseconds and extras. Level names are padded to seven
// characters in the file, so CRITICAL, with eight, pushes its separator one column to the right.
TEST_F(LoggerTest, RecordsAndConsoleLinesInDebugMode) {
  Logger log(folder_, true, out_, err_);
  EXPECT_EQ(log.file_path(), fs::absolute(log_file()));

  log.write(LogLevel::Debug, "Poll", "tick", {{"beat", "2"}, {"sub", "0"}});
  log.write(LogLevel::Info, "Main", "Movra Metronome starta");
  log.write(LogLevel::Warning, "AudioHandler", "Sample missing", {{"file", "a.wav"}});
  log.write(LogLevel::Error, "MidiHandler", "Send failed", {{"port", "A"}});
  log.write(LogLevel::Critical, "Main", "");

  EXPECT_EQ(file_lines(), (std::vector<std::string>{
                              "TIME | DEBUG   | [Poll] tick beat=2 sub=0",
                              "TIME | INFO    | [Main] Movra Metronome starta",
                              "TIME | WARNING | [AudioHandler] Sample missing file=a.wav",
                              "TIME | ERROR   | [MidiHandler] Send failed port=A",
                              "TIME | CRITICAL | [Main] ",  // the empty message's blank
                          }));
  EXPECT_EQ(without_times(out_.str()),
            (std::vector<std::string>{"[T] INFO [Main] Movra Metronome starta"}));
  EXPECT_EQ(without_times(err_.str()), (std::vector<std::string>{
                                           "[T.ms] DEBUG [Poll] tick beat=2 sub=0",
                                           "[T] WARNING [AudioHandler] Sample missing",
                                           "[T] ERROR [MidiHandler] Send failed",
                                           "[T] CRITICAL [Main] ",
                                       }));
}

TEST_F(LoggerTest, WithoutDebugModeOnlyWarningsAndErrorsReachTheConsole) {
  Logger log(folder_, false, out_, err_);
  EXPECT_FALSE(log.debug_mode());
  log.write(LogLevel::Debug, "Poll", "tick");
  log.write(LogLevel::Info, "Main", "started");
  log.write(LogLevel::Warning, "Main", "careful");
  log.write(LogLevel::Error, "Main", "broken");

  // Debug mode filters the console alone: all four records are in the file, though two of them are
  // shown nowhere else.
  EXPECT_EQ(file_lines().size(), 4u);
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(without_times(err_.str()),
            (std::vector<std::string>{"[T] WARNING [Main] careful", "[T] ERROR [Main] broken"}));
}

// The level decides how a failure is reported. WARNING and ERROR put type and text on a line of
// their own in the file; INFO adds just the text as a last extra, exception=. On the console ERROR
// appends the short form in parentheses, while WARNING leaves it out.
TEST_F(LoggerTest, FailureReportGoesToTheFileAndOnlyItsShortFormToTheConsole) {
  Logger log(folder_, false, out_, err_);
  const logger_test::DeviceError failure("device gone");
  log.write(LogLevel::Warning, "MidiHandler", "Could not open", {{"port", "X"}}, &failure);
  log.write(LogLevel::Error, "MidiHandler", "Could not close", {}, &failure);
  log.write(LogLevel::Info, "Main", "retry", {{"n", "1"}}, &failure);

  EXPECT_EQ(file_lines(), (std::vector<std::string>{
                              "TIME | WARNING | [MidiHandler] Could not open port=X",
                              "logger_test::DeviceError: device gone",
                              "TIME | ERROR   | [MidiHandler] Could not close",
                              "logger_test::DeviceError: device gone",
                              "TIME | INFO    | [Main] retry n=1 exception=device gone",
                          }));
  EXPECT_EQ(without_times(err_.str()),
            (std::vector<std::string>{
                "[T] WARNING [MidiHandler] Could not open",
                "[T] ERROR [MidiHandler] Could not close (logger_test::DeviceError: device gone)",
            }));
}

TEST_F(LoggerTest, EveryRecordEndsItsMessageWithTheProcessId) {
  Logger log(folder_, false, out_, err_);
  log.write_header();
  const logger_test::DeviceError failure("device gone");
  log.write(LogLevel::Error, "MidiHandler", "Could not close", {{"port", "X"}}, &failure);
  log.write(LogLevel::Info, "Main", "");
  log.session_end();

  const std::vector<std::string> lines = split_lines(read_file(log_file()));
  ASSERT_EQ(lines.size(), 9u);
  for (const std::size_t record : {0, 1, 2, 3, 4, 6, 7}) {
    EXPECT_TRUE(lines[record].ends_with(pid_extra())) << lines[record];
  }
  EXPECT_TRUE(lines[4].ends_with("Could not close port=X" + pid_extra())) << lines[4];
  EXPECT_EQ(lines[5], "logger_test::DeviceError: device gone");
  // Two blanks stand before pid= here: one follows the source, the other begins the id, with the
  // empty message between them.
  EXPECT_TRUE(lines[6].ends_with("| [Main] " + pid_extra())) << lines[6];
  EXPECT_TRUE(lines[7].ends_with("=== Movra exited ===" + pid_extra())) << lines[7];
  EXPECT_EQ(lines[8], "");
}

TEST_F(LoggerTest, HeaderIsEchoedInDebugModeAndSessionEndIsFileOnly) {
  Logger log(folder_, true, out_, err_);
  log.write_header();
  log.session_end();

  const auto lines = file_lines();
  // Four header lines, the exit record and the blank line after it.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "TIME | INFO    | === Movra started ===");
  EXPECT_EQ(lines[1], "TIME | INFO    | Log file: " + log.file_path().string());
  EXPECT_TRUE(
      std::regex_match(lines[2], std::regex(R"(TIME \| INFO    \| C\+\+ runtime: .+, C\+\+\d\d)")))
      << lines[2];
#if defined(__linux__)
  EXPECT_EQ(lines[3], "TIME | INFO    | Platform: linux");
#endif
  EXPECT_EQ(lines[4], "TIME | INFO    | === Movra exited ===");
  EXPECT_EQ(lines[5], "");
  // at() throws if nothing was echoed, which fails the test instead of reading past the end. The
  // string is copied because the vector it comes from is a temporary.
  const std::string echoed = without_times(out_.str()).at(0);
  EXPECT_EQ(echoed, "[T] INFO === Movra started ===");
  // Four lines are the header alone, so the exit record was not echoed even in debug mode.
  EXPECT_EQ(without_times(out_.str()).size(), 4u);
  EXPECT_EQ(err_.str(), "");
}

TEST_F(LoggerTest, WithoutAUsableFolderOnlyTheConsoleRemains) {
  // A regular file where a parent folder is needed makes the log folder impossible to create. The
  // temporary stream closes at the end of this statement, so the file is there before the loop
  // starts.
  std::ofstream(folder_ / "blocker") << "a file, not a folder";
  for (const auto& folder :
       {std::optional<fs::path>(folder_ / "blocker" / "logs"), std::optional<fs::path>()}) {
    std::ostringstream err;
    Logger log(folder, false, out_, err);
    EXPECT_TRUE(log.file_path().empty());
    log.write(LogLevel::Warning, "Main", "still here");
    EXPECT_EQ(without_times(err.str()),
              (std::vector<std::string>{"[T] WARNING [Main] still here"}));
  }
}

// Writes `count` records numbered from `first`, each kRecordSize bytes long in the file.
constexpr std::uintmax_t kRecordSize = 1024;  // divides kMaxBytes: a file can reach it exactly

// Record numbers must stay below 10,000,000: one more digit would make a record longer than
// kRecordSize and break the size checks.
void fill(Logger& log, int first, int count) {
  // The fixed part of a line is 53 bytes: 19 for the time, 3 for the separator, 7 for the padded
  // level, 3 for the separator, 7 for "[Fill] ", 7 digits, 6 for " data=" and 1 for the newline.
  // With 971 for payload and process id together that makes 1024, however long the id is.
  const std::string payload(971 - pid_extra().size(), 'x');
  for (int i = first; i < first + count; ++i) {
    char number[16];
    std::snprintf(number, sizeof number, "%07d", i);
    log.write(LogLevel::Info, "Fill", number, {{"data", payload}});
  }
}

// Record numbers found in one log file, in file order.
std::vector<int> record_numbers(const fs::path& path) {
  static const std::regex kRecord(R"(\| \[Fill\] (\d{7}) data=)");
  std::vector<int> numbers;
  for (const auto& line : split_lines(read_file(path))) {
    std::smatch match;
    // Lines that are not fill records are passed over, so the result tells which records a file
    // holds, not how many lines.
    if (std::regex_search(line, match, kRecord)) {
      numbers.push_back(std::stoi(match[1]));
    }
  }
  return numbers;
}

// A file is rotated when the next record would make it reach kMaxBytes exactly.
constexpr int kRecordsPerFile = static_cast<int>(Logger::kMaxBytes / kRecordSize) - 1;

// The records fill seven files and put 100 into an eighth. Only five backups are kept, so the two
// oldest files are gone and the first number left is 2 * kRecordsPerFile.
TEST_F(LoggerTest, RotationKeepsFiveBackupsOfWholeRecordsInOrder) {
  Logger log(folder_, false, out_, err_);
  fill(log, 0, 1);
  // The arithmetic below rests on this size, so the test stops here if the line format has
  // changed.
  ASSERT_EQ(fs::file_size(log_file()), kRecordSize);
  const int total = 7 * kRecordsPerFile + 100;
  fill(log, 1, total - 1);

  int files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder_)) {
    ++files;
  }
  EXPECT_EQ(files, 6);  // movra.log and .1 to .5

  // Oldest to newest: .5 ... .1, then movra.log; numbers run on without a gap.
  std::vector<fs::path> order;
  for (int i = Logger::kBackupCount; i >= 1; --i) {
    order.push_back(folder_ / ("movra.log." + std::to_string(i)));
  }
  order.push_back(log_file());
  // Counts back from the end: less the 100 in the current file and the five full backups, which
  // gives 2 * kRecordsPerFile.
  int next = total - 100 - 5 * kRecordsPerFile;
  for (std::size_t k = 0; k < order.size(); ++k) {
    SCOPED_TRACE(order[k].string());
    const int count = k + 1 < order.size() ? kRecordsPerFile : 100;
    std::vector<int> expected(count);
    std::iota(expected.begin(), expected.end(), next);
    EXPECT_EQ(record_numbers(order[k]), expected);
    EXPECT_EQ(fs::file_size(order[k]), count * kRecordSize);
    next += count;
  }
}

TEST_F(LoggerTest, ReopenedLogAppendsAndCountsTheExistingSize) {
  {
    // This logger is destroyed at the end of the block, before the file is opened again. It leaves
    // the file one record short of the limit.
    Logger log(folder_, false, out_, err_);
    fill(log, 0, kRecordsPerFile);
  }
  Logger reopened(folder_, false, out_, err_);
  EXPECT_FALSE(fs::exists(folder_ / "movra.log.1"));
  // One more record would reach the limit, so it rotates at once. A logger that started counting
  // at zero would append it to the old file and leave no movra.log.1.
  fill(reopened, kRecordsPerFile, 1);
  EXPECT_EQ(record_numbers(folder_ / "movra.log.1").size(),
            static_cast<std::size_t>(kRecordsPerFile));
  EXPECT_EQ(record_numbers(log_file()), std::vector<int>{kRecordsPerFile});
}

TEST_F(LoggerTest, RecordsFromSeveralThreadsNeverInterleave) {
  Logger log(folder_, false, out_, err_);
  constexpr int kThreads = 4;
  constexpr int kRecords = 250;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([&log, t] {
      for (int i = 0; i < kRecords; ++i) {
        log.write(LogLevel::Warning, "Thread" + std::to_string(t), "record",
                  {{"i", std::to_string(i)}});
      }
    });
  }
  for (auto& thread : threads) {
    // All threads must have ended before err_ is read, since a string stream has no locking of its
    // own.
    thread.join();
  }
  const std::regex file_line(R"(TIME \| WARNING \| \[Thread\d\] record i=\d+)");
  const std::regex console_line(R"(\[T\] WARNING \[Thread\d\] record)");
  const auto lines = file_lines();
  const auto console = without_times(err_.str());
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kRecords));
  // Equal sizes are asserted first because the loop below uses one index for both lists.
  ASSERT_EQ(console.size(), static_cast<std::size_t>(kThreads * kRecords));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    ASSERT_TRUE(std::regex_match(lines[i], file_line)) << lines[i];
    ASSERT_TRUE(std::regex_match(console[i], console_line)) << console[i];
  }
}

TEST(LoggerEnvironment, DebugModeOnlyForExactlyOne) {
  const char* saved = std::getenv("MOVRA_DEBUG");
  // Copied because the calls to setenv and unsetenv below may invalidate the pointer from getenv.
  // saved itself is later used just to tell whether the variable was set.
  const std::string saved_value = saved ? saved : "";
  for (const auto& [value, expected] : std::vector<std::pair<const char*, bool>>{
           {"1", true}, {"true", false}, {"", false}, {" 1", false}, {nullptr, false}}) {
    // A null value stands for an unset variable, which is a different case from the empty string.
    if (value != nullptr) {
      ::setenv("MOVRA_DEBUG", value, 1);
    } else {
      ::unsetenv("MOVRA_DEBUG");
    }
    EXPECT_EQ(debug_mode_from_env(), expected) << (value ? value : "(unset)");
  }
  if (saved != nullptr) {
    ::setenv("MOVRA_DEBUG", saved_value.c_str(), 1);
  } else {
    ::unsetenv("MOVRA_DEBUG");
  }
}

// The logger appends, so the count of seven holds only if the log under HOME is empty beforehand
// and nothing else in this process has used the global logger. The seven are four header lines
// written on first use, the warning, the exit record and its blank line. HOME must be set.
TEST(LoggerEnvironment, GlobalLoggerWritesItsHeaderUnderHome) {
#if defined(__linux__)
  EXPECT_EQ(default_log_folder(), fs::path(std::getenv("HOME")) / ".local/share/Movra/logs");
#endif
  log_warning("Test", "global");
  log_session_end();
  const Logger& log = global_logger();
  EXPECT_EQ(log.file_path(), fs::absolute(default_log_folder() / "movra.log"));
  const auto lines = without_times(read_file(log.file_path()));
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "TIME | INFO    | === Movra started ===");
  EXPECT_EQ(lines[4], "TIME | WARNING | [Test] global");
  EXPECT_EQ(lines[5], "TIME | INFO    | === Movra exited ===");
}

}  // namespace
}  // namespace movra

namespace movra {
namespace {

// Outside text in any part of a record: one line per record, control characters shown.
TEST_F(LoggerTest, OutsideTextIsShownEscapedAndCannotStartARecord) {
  Logger log(folder_, false, out_, err_);
  // If the newline went through unescaped, the rest would look like a genuine CRITICAL record on a
  // line of its own.
  const std::string forged = "x\n2026-01-01 00:00:00 | CRITICAL | [Main] forged";
  log.write(LogLevel::Warning, "Sync\r", "Hello from " + forged, {{"request_id", forged}});
  log.write(LogLevel::Info, "Main", "bell\a esc\x1b[31m nel\xc2\x85 rlo\xe2\x80\xae bad\xff end");

  const auto lines = file_lines();
  ASSERT_EQ(lines.size(), 2u) << read_file(log_file());
  EXPECT_EQ(lines[0],
            "TIME | WARNING | [Sync\\r] Hello from x\\n2026-01-01 00:00:00 | CRITICAL | [Main] "
            "forged request_id=x\\n2026-01-01 00:00:00 | CRITICAL | [Main] forged");
  EXPECT_EQ(lines[1],
            "TIME | INFO    | [Main] bell\\x07 esc\\x1b[31m nel\\u0085 rlo\\u202e "
            "bad\\xff end");
  EXPECT_EQ(without_times(err_.str()),
            std::vector<std::string>{"[T] WARNING [Sync\\r] Hello from x\\n2026-01-01 00:00:00 "
                                     "| CRITICAL | [Main] forged"});
  // Text that is no outside input keeps its characters: UTF-8 and backslashes.
  EXPECT_EQ(escaped_log_text("Ûtgang ø C:\\x", 100), "Ûtgang ø C:\\x");
}

TEST_F(LoggerTest, LongTextIsCutInTheFileAndOnTheConsoleAndTheRecordStaysUnderTheLimit) {
  Logger log(folder_, false, out_, err_);
  // Larger than a whole log file, so without cutting, this one record would break the size limit
  // by itself.
  const std::string huge(3 * Logger::kMaxBytes, 'n');
  const std::string name_part(Logger::kMaxFieldBytes, 'e');
  LogExtras many;
  // A hundred extras of full field size: cutting single fields is not enough, the record as a
  // whole needs a limit too.
  for (int i = 0; i < 100; ++i) many.push_back({"k" + std::to_string(i), name_part});
  const logger_test::DeviceError failure(huge);
  log.write(LogLevel::Error, "Language", "Invalid saved language '" + huge + "'", many, &failure);

  const std::string file = read_file(log_file());
  // The failure's report is a line beside the record, hence the allowance of three fields above
  // kMaxRecordBytes.
  EXPECT_LT(file.size(), Logger::kMaxRecordBytes + 3 * Logger::kMaxFieldBytes);
  const auto lines = split_lines(file);
  ASSERT_EQ(lines.size(), 2u);  // the record and its failure's report
  // The size named is that of the whole message: the 24 bytes before the long text and the closing
  // quote make the 25.
  EXPECT_NE(lines[0].find("(cut from " + std::to_string(huge.size() + 25) + " bytes)"),
            std::string::npos);
  EXPECT_NE(lines[1].find("(cut from " + std::to_string(huge.size()) + " bytes)"),
            std::string::npos);
  EXPECT_LT(err_.str().size(), 3 * Logger::kMaxFieldBytes);

  // A cut never splits a character.
  EXPECT_EQ(escaped_log_text("øøø", 5), "øø \u2026(cut from 6 bytes)");
}

// Two instances write one file: the size that decides the rotation is the file's, and an
// instance whose file was rotated away by the other writes on in the new one.
TEST_F(LoggerTest, InstancesSharingTheFileRotateItTogether) {
  Logger first(folder_, false, out_, err_);
  Logger second(folder_, false, out_, err_);
  const std::string text(1000, 'r');
  // Taking turns means each logger writes about half the bytes. One that counted just its own
  // would let the file grow well past the limit before rotating.
  for (int i = 0; i < 2000; ++i) (i % 2 == 0 ? first : second).write(LogLevel::Info, "T", text);
  for (const auto& entry : fs::directory_iterator(folder_)) {
    EXPECT_LT(fs::file_size(entry.path()), Logger::kMaxBytes) << entry.path();
  }
  EXPECT_TRUE(fs::exists(folder_ / "movra.log.1"));
  // The record must be in the current movra.log; a logger still holding the renamed file would put
  // it into a backup.
  second.write(LogLevel::Info, "T", "last");
  EXPECT_NE(read_file(log_file()).find("[T] last"), std::string::npos);
}

// Instances that reach the limit at the same moment rotate the file once between them: every
// record of four writers is still in one of the six files.
TEST_F(LoggerTest, InstancesRotatingAtOnceLoseNoRecord) {
  constexpr int kWriters = 4;
  // The total stays below the six files that are kept, so rotation drops nothing and a missing
  // number means a lost record.
  constexpr int kEach = 4 * kRecordsPerFile / kWriters + 50;  // a little over four files
  std::vector<std::unique_ptr<Logger>> logs;
  // The loggers share the string streams, but fill writes INFO without debug mode, which stays off
  // the console, so the threads do not touch the streams.
  for (int w = 0; w < kWriters; ++w)
    logs.push_back(std::make_unique<Logger>(folder_, false, out_, err_));
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    // Each writer gets its own range of numbers, w * kEach up to the next writer's start, so a
    // lost record shows as a gap and a doubled one as a repeat.
    writers.emplace_back([&logs, w] { fill(*logs[w], w * kEach, kEach); });
  }
  for (auto& writer : writers) writer.join();
  std::vector<int> found;
  for (const auto& entry : fs::directory_iterator(folder_)) {
    const auto numbers = record_numbers(entry.path());
    found.insert(found.end(), numbers.begin(), numbers.end());
  }
  // Folder entries come in no set order and the writers' records are mixed, so only the sorted
  // numbers can be compared.
  std::ranges::sort(found);
  std::vector<int> expected(kWriters * kEach);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(found.size(), expected.size());
  EXPECT_EQ(found, expected);
}

}  // namespace
}  // namespace movra
