// Opening the sound card for play, quietly. The factory is a plain function, so the name it opens
// and the reason it failed live here, written and read by the thread that runs the subcommand.
#include "tools/xmtool/sound.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "pelvoxa/sdl_audio.h"
#include "tools/xmtool/options.h"

namespace {

std::string deviceName;   // the output device the factory opens; empty: the default
std::string deviceError;  // why it last failed

// Standard error sent to /dev/null for as long as it lives.
class QuietStderr {
 public:
  QuietStderr() {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && quiet >= 0) ::dup2(quiet, STDERR_FILENO);
    if (quiet >= 0) ::close(quiet);
  }
  ~QuietStderr() {
    if (saved_ < 0) return;
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int saved_ = -1;
};

std::unique_ptr<AudioDevice> OpenQuietly(int32_t rate) {
  const QuietStderr quiet;
  deviceError.clear();
  return OpenSdlAudioDevice(rate, deviceName, deviceError);
}

}  // namespace

const std::string& SoundDeviceError() { return deviceError; }

bool ListSoundDevices(std::vector<std::string>& names, std::string& error) {
  const QuietStderr quiet;
  return ListSdlAudioDevices(names, error);
}

AudioDeviceFactory ChooseSoundDevice(const std::string& name, std::string& error) {
  const char* chosen = std::getenv("PELVOXA_AUDIO");
  const std::string_view driver = chosen != nullptr ? chosen : "";
  if (driver == "clock") return MakeClockDevice;
  if (!driver.empty() && driver != "sdl") {
    error = "PELVOXA_AUDIO=" + std::string(driver) + " cannot play in real time (sdl or clock)";
    return nullptr;
  }
  if (!name.empty()) {
    std::vector<std::string> names;
    std::string why;
    if (!ListSoundDevices(names, why)) {
      error = "no sound device: " + why;
      return nullptr;
    }
    if (std::find(names.begin(), names.end(), name) == names.end()) {
      error = "no sound device is named '" + name + "'" +
              (names.empty() ? std::string("; the sound driver names none") : "; xmtool devices lists them");
      return nullptr;
    }
  }
  deviceName = name;
  return OpenQuietly;
}
