// Files in the program's way: every reader of a file (settings, language, sound clock, click
// sample, a sample chosen in the settings) meets a FIFO without a writer, a link to /dev/zero, a
// file far too large, a folder and an unreadable file where its file should be. Each read returns
// (a watchdog ends the test binary if one does not within 20 s), gives its defaults or refuses, and
// the file stays as it was. A lock that another process holds is waited out and the program goes
// on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "log_text.hpp"
#include "movra/audio/device_clock_memory.hpp"
#include "movra/audio/wav_file.hpp"
#include "movra/audio/audio_handler.hpp"
#include "movra/model/config_handler.hpp"
#include "movra/model/language.hpp"
#include "movra/utils/bounded_file.hpp"
#include "movra/utils/file_notices.hpp"
#include "temp_folder.hpp"
#include "util.hpp"

namespace movra {
namespace {

namespace fs = std::filesystem;
using testing::log_text;

// Runs what; ends the whole binary when it has not returned within 20 s, since a hung read
// cannot be stopped.
void returns(const std::string& name, const std::function<void()>& what) {
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  std::thread runner([&] {
    what();
    done.set_value();
  });
  if (finished.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    std::fprintf(stderr, "%s: the read never returned\n", name.c_str());
    std::_Exit(EXIT_FAILURE);
  }
  runner.join();
}

// A WAV header at 44.1 kHz, 16-bit stereo, whose data chunk claims data_bytes.
std::string wav_header(std::uint32_t data_bytes) {
  std::string header;
  const auto put = [&header](std::uint32_t value, int width) {
    for (int i = 0; i < width; ++i) header.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  header += "RIFF";
  put(36 + data_bytes, 4);
  header += "WAVEfmt ";
  put(16, 4);
  put(1, 2);  // PCM
  put(2, 2);
  put(44100, 4);
  put(44100 * 4, 4);
  put(4, 2);
  put(16, 2);
  header += "data";
  put(data_bytes, 4);
  return header;
}

struct Reader {
  std::string name;
  fs::path path;
  std::string head;  // how a file of its kind begins
  // Reads (and writes, where the reader writes) with the file refused; checks what it gives.
  std::function<void()> read_refused;
};

class HostileFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(user_config_folder()); }
  void TearDown() override { fs::remove_all(language_config_path()); }

  std::vector<Reader> readers() const {
    const fs::path settings = dir_ / ConfigHandler::kFileName;
    const fs::path clock = dir_ / audio::DeviceClockMemory::kFileName;
    return {
        {"settings", settings, "{\"sample_hi\": \"",
         [settings] {
           const ConfigHandler config(settings);
           EXPECT_EQ(config.load_midi_config(), MidiSettings{});
           EXPECT_EQ(config.load_audio_config(), AudioSettings{});
           EXPECT_FALSE(config.save_midi_config({{"A:in"}, {}, 5, "write"}));
         }},
        {"sound clock", clock, "{\"pulse\": ",
         [clock] {
           const audio::DeviceClockMemory memory(clock);
           EXPECT_EQ(memory.recall("pulse"), std::nullopt);
           EXPECT_FALSE(memory.remember("pulse", 12.0));
         }},
        {"language", language_config_path(), "{\"language\": \"",
         [] {
           _load_saved_language();
           EXPECT_EQ(get_current_language(), "nn");
         }},
        {"click sample", dir_ / "click.wav", wav_header(100'000'000),
         [path = dir_ / "click.wav"] { EXPECT_THROW(audio::read_wav_file(path), RefusedFile); }},
        // A sample chosen in the settings: its beats play the default click, and the banner
        // says why.
        {"chosen sample", dir_ / "chosen.wav", wav_header(100'000'000),
         [path = (dir_ / "chosen.wav").string()] {
           AudioHandler handler;
           handler.set_samples(path, path);
           EXPECT_EQ(handler.reload_click_samples(2).size(), 2u);
           EXPECT_EQ(handler.problem(), (SoundProblem{SoundProblem::Kind::sample_replaced, path}));
         }},
    };
  }

  const TempFolder temp_{"movra-hostile"};
  const fs::path dir_ = temp_.path();
};

struct Hostile {
  std::string name;
  std::function<void(const Reader&)> make;
  bool root_reads_it = false;  // root reads unreadable files all the same
};

// What the file is now, to tell it was kept: its kind, size and first bytes.
std::string fingerprint(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return "gone";
  std::string text = std::to_string(info.st_mode) + "/" + std::to_string(info.st_size);
  if (S_ISREG(info.st_mode) && (info.st_mode & S_IRUSR)) {
    std::ifstream in(path, std::ios::binary);
    std::string head(64, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    text += "/" + head.substr(0, static_cast<std::size_t>(in.gcount()));
  }
  return text;
}

TEST_F(HostileFilesTest, EveryReaderReturnsAndKeepsTheFile) {
  const std::vector<Hostile> hostiles{
      {"FIFO", [](const Reader& r) { ASSERT_EQ(::mkfifo(r.path.c_str(), 0644), 0); }},
      {"link to /dev/zero", [](const Reader& r) { fs::create_symlink("/dev/zero", r.path); }},
      {"100 MB",
       [](const Reader& r) {
         std::ofstream(r.path, std::ios::binary) << r.head;
         fs::resize_file(r.path, 100'000'000);
       }},
      {"folder", [](const Reader& r) { fs::create_directories(r.path / "inside"); }},
      {"unreadable",
       [](const Reader& r) {
         std::ofstream(r.path, std::ios::binary) << r.head << "x\"}";
         fs::permissions(r.path, fs::perms::none);
       },
       true},
  };
  for (const auto& reader : readers()) {
    for (const auto& hostile : hostiles) {
      SCOPED_TRACE(reader.name + ", " + hostile.name);
      if (hostile.root_reads_it && ::geteuid() == 0) continue;
      fs::remove_all(reader.path);
      hostile.make(reader);
      const std::string before = fingerprint(reader.path);
      returns(reader.name + ", " + hostile.name, reader.read_refused);
      EXPECT_EQ(fingerprint(reader.path), before);
      if (!reader.path.string().ends_with(".wav")) {  // samples are said by the sound banner
        const FileNotice notice{FileNotice::Kind::refused, reader.path.string(), {}};
        const auto notices = file_notices();
        EXPECT_TRUE(std::ranges::any_of(notices, [&](const FileNotice& n) {
          return n.kind == notice.kind && n.path == notice.path && !n.reason.empty();
        }));
      }
      fs::remove_all(reader.path);
    }
  }
}

// Another process holds the lock of the settings file (a lock taken through a descriptor of
// its own, as another process's is): the read waits a while, then goes on, says so in the log
// and to the window, and a save still lands.
TEST_F(HostileFilesTest, HeldSettingsLockIsWaitedOutAndSaid) {
  const fs::path settings = dir_ / ConfigHandler::kFileName;
  std::ofstream(settings) << R"({"selected_cc": 9})";
  const int holder = ::open((settings.string() + ".lock").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  returns("held lock", [&] {
    const ConfigHandler config(settings);
    EXPECT_EQ(config.load_midi_config().selected_cc, 9);
    EXPECT_TRUE(config.save_midi_config({{}, {}, 10, "write"}));
    EXPECT_EQ(config.load_midi_config().selected_cc, 10);
  });
  ::close(holder);
  EXPECT_NE(log_text().find("Another process holds the lock of this file; going on without it"),
            std::string::npos);
  const FileNotice held{FileNotice::Kind::lock_held, settings.string(), {}};
  const auto notices = file_notices();
  EXPECT_NE(std::ranges::find(notices, held), notices.end());
  EXPECT_NE(file_notice_text(held).find(settings.string()), std::string::npos);
}

// The bound is in seconds of sound, read from the header: a short sample loads, one whose
// header promises minutes is refused before its sound is read, whatever the file's size.
TEST(WavFile, HeaderBoundsTheSoundBeforeItIsRead) {
  const TempFolder folder("movra-wav");
  const fs::path& dir = folder.path();
  const auto make = [&dir](const std::string& name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return dir / name;
  };
  const std::string short_sound(44100 * 4 / 10, '\0');  // 0.1 s
  EXPECT_EQ(
      audio::read_wav_file(make("short.wav", wav_header(short_sound.size()) + short_sound)).size(),
      44 + short_sound.size());
  // 11 s: refused from the header.
  const fs::path long_sound = make("long.wav", wav_header(44100 * 4 * 11));
  fs::resize_file(long_sound, 44 + 44100 * 4 * 11);
  EXPECT_THROW(audio::read_wav_file(long_sound), RefusedFile);
  EXPECT_THROW(audio::read_wav_file(make("text.wav", "hello, not a sound")), RefusedFile);
  EXPECT_THROW(audio::read_wav_file(dir / "none.wav"), std::runtime_error);
}

}  // namespace
}  // namespace movra
