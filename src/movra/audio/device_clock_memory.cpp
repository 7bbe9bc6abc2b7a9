/*
 * Keeps a JSON object of device name to ppm, applying SampleClock's range check both when storing
 * and when reading back; standard exceptions from either file operation end in a warning and an
 * empty or false result.
 */
#include "movra/audio/device_clock_memory.hpp"

#include "movra/audio/sample_clock.hpp"
#include "movra/utils/logger.hpp"

namespace movra::audio {

namespace {

constexpr const char* kComponent = "DeviceClockMemory";

}  // namespace

DeviceClockMemory::DeviceClockMemory(std::filesystem::path path) : file_(std::move(path)) {
  file_.remove_stale_temporaries();
}

std::optional<double> DeviceClockMemory::recall(const std::string& device) const {
  try {
    const SharedJsonFile::Object devices = file_.read();
    const auto it = devices.find(device);
    // The type test must precede get<double>(), which throws on a string; a stored 1500 is beyond
    // the 1000 ppm limit and counts as never measured, while -80 is returned.
    if (it == devices.end() || !it->is_number() || !SampleClock::is_device_ppm(it->get<double>())) {
      return std::nullopt;
    }
    return it->get<double>();
  } catch (const std::exception& e) {
    log_warning(kComponent, "Sound clock file unreadable; the device's rate is measured afresh", &e,
                {{"file", file_.path().string()}});
    return std::nullopt;
  }
}

bool DeviceClockMemory::remember(const std::string& device, double ppm) const {
  // NaN, infinities and out-of-range rates are refused before the file is touched, and without a
  // log line.
  if (!SampleClock::is_device_ppm(ppm)) return false;
  try {
    // Assigns this device's key alone, so the object's other entries stay.
    file_.update([&](SharedJsonFile::Object& devices) { devices[device] = ppm; },
                 [](const BrokenJsonFile& failure) {
                   log_warning(kComponent,
                               "Broken sound clock file kept as " + failure.bad_path().string(),
                               &failure);
                 });
    return true;
  } catch (const std::exception& e) {
    log_warning(kComponent, "Sound clock file could not be written", &e,
                {{"file", file_.path().string()}});
    return false;
  }
}

}  // namespace movra::audio
