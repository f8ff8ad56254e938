// ffmpeg as intro-capture drives it: the encoder reads raw frames from a pipe while the audio goes
// to a WAV file next to its output; once the frames end, a second run muxes video and audio. The
// audio cannot share the first run: ffmpeg would read it before it has all been heard.
#include "tools/intro-capture/video.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "pelvoxa/settings.h"

// Declared here so that posix_spawn below hands ffmpeg this process's own environment.
extern char** environ;

namespace {

// Runs a program with stdin from inputFd (or /dev/null) and stderr appended to logPath.
pid_t Spawn(const std::vector<std::string>& arguments, int inputFd, const std::string& logPath, std::string* error) {
  // The file actions run in the child, in order, before the program starts, so the parent's own
  // descriptors stay as they are.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (inputFd >= 0) {
    // The copy made onto stdin has close-on-exec cleared, so it survives into ffmpeg even though
    // the pipe was made with O_CLOEXEC.
    posix_spawn_file_actions_adddup2(&actions, inputFd, STDIN_FILENO);
  } else {
    // Without a pipe, the child gets an empty stdin rather than sharing this tool's stdin.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  // O_APPEND lets both ffmpeg runs add to one log, which FfmpegLog later reads whole.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  std::vector<char*> argv;
  // posix_spawn takes non-const pointers; the strings in arguments outlive the call, so pointing
  // into them is enough.
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t process = -1;
  // posix_spawn does not search PATH, so arguments[0] must be a full path such as FindFfmpeg
  // returns. It returns the error number instead of setting errno, which is why status is passed
  // to strerror.
  const int status = posix_spawn(&process, arguments[0].c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (status != 0) {
    *error = "cannot start " + arguments[0] + ": " + std::strerror(status);
    return -1;
  }
  return process;
}

// The exit status of a process, or -1 when it was killed or cannot be waited for.
int Wait(pid_t process) {
  int status = 0;
  // A wait interrupted by a signal is retried; any other failure gives -1.
  while (waitpid(process, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A child killed by a signal also gives -1, which every caller treats like a non-zero exit.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Loops because write may take only part of the buffer, as a pipe does when ffmpeg reads slowly;
// false on the first error other than an interruption.
bool WriteAll(int fd, const void* data, size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = write(fd, bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

}  // namespace

// Tries each PATH entry from left to right and returns the first executable; an empty entry means
// the current folder. For example PATH "/opt/a::/usr/bin" checks /opt/a/ffmpeg, ./ffmpeg, then
// /usr/bin/ffmpeg.
std::string FindFfmpeg() {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    const std::string candidate = (folder.empty() ? std::string(".") : folder) + "/ffmpeg";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// Frames passed to Write must match this layout: two interleaved 16-bit values per frame at
// MixRate.
bool WavWriter::Open(const std::string& path, std::string* error) {
  SF_INFO info{};
  info.samplerate = MixRate;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  file_ = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file_ == nullptr) {
    *error = "cannot write " + path + ": " + sf_strerror(nullptr);
    return false;
  }
  return true;
}

bool WavWriter::Write(const int16_t* pcm, int32_t frames) {
  // sf_writef_short counts frames, not values, so frames = 3 writes six shorts; a short write, or
  // a call before Open or after Close, gives false.
  return file_ != nullptr && sf_writef_short(file_, pcm, frames) == frames;
}

void WavWriter::Close() {
  // Safe to call twice since the handle is cleared; closing lets libsndfile finish the WAV header.
  if (file_ != nullptr) sf_close(file_);
  file_ = nullptr;
}

// Closing the pipe first gives ffmpeg end of input; it is then sent SIGTERM and reaped so no
// zombie is left, and the WAV is closed before its folder is deleted.
VideoEncoder::~VideoEncoder() {
  if (pipe_ >= 0) close(pipe_);
  if (process_ > 0) {
    kill(process_, SIGTERM);
    Wait(process_);
  }
  audio_.Close();
  if (!folder_.empty()) {
    std::error_code ignored;
    // The error_code form keeps a failed removal from throwing out of a destructor.
    std::filesystem::remove_all(folder_, ignored);
  }
}

bool VideoEncoder::Begin(const std::string& ffmpeg, int width, int height, int fps, std::string* error) {
  ffmpeg_ = ffmpeg;
  // mkdtemp replaces the XXXXXX in place, which needs the writable buffer that std::string::data
  // gives.
  std::string pattern = (std::filesystem::temp_directory_path() / "intro-capture-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    *error = "cannot make a temporary folder: " + std::string(std::strerror(errno));
    return false;
  }
  folder_ = pattern;
  // folder_ is already set, so if this or a later step fails the destructor still removes the
  // folder.
  if (!audio_.Open(folder_ + "/audio.wav", error)) return false;

  int fds[2];
  // O_CLOEXEC keeps the write end out of ffmpeg; if ffmpeg held it, closing ours would never give
  // it end of input and EndVideo would wait forever.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    *error = "cannot make a pipe: " + std::string(std::strerror(errno));
    return false;
  }
  // The frames are 32-bit 0x00RRGGBB words: in memory B, G, R, 0 on a little-endian machine.
  const char* pixelFormat = std::endian::native == std::endian::little ? "bgr0" : "0rgb";
  // -an keeps this first run to video only; the sound is joined in Finish once it has all been
  // written.
  const std::vector<std::string> arguments = {
      ffmpeg_, "-hide_banner", "-loglevel", "error", "-y",
      "-f", "rawvideo", "-pixel_format", pixelFormat, "-video_size", std::to_string(width) + "x" + std::to_string(height),
      "-framerate", std::to_string(fps), "-i", "pipe:0",
      "-an", "-c:v", "libx264", "-preset", "veryfast", "-crf", "18", "-pix_fmt", "yuv420p",
      "-f", "mp4", folder_ + "/video.mp4"};
  // The parent closes its read end whether or not the spawn worked; only ffmpeg's stdin copy stays
  // open.
  process_ = Spawn(arguments, fds[0], folder_ + "/ffmpeg.log", error);
  close(fds[0]);
  pipe_ = fds[1];
  // Cast to size_t before multiplying so large sizes do not overflow int: 1920x1080 gives
  // 8,294,400 bytes.
  frameBytes_ = static_cast<size_t>(width) * height * sizeof(uint32_t);
  return process_ > 0;
}

// After EndVideo pipe_ is -1, so further frames are refused.
bool VideoEncoder::WriteFrame(const uint32_t* pixels) { return pipe_ >= 0 && WriteAll(pipe_, pixels, frameBytes_); }

bool VideoEncoder::EndVideo(std::string* error) {
  // The close must come before Wait: ffmpeg only finishes and exits once it sees end of input.
  close(pipe_);
  pipe_ = -1;
  const int status = Wait(process_);
  // Marks the process as reaped so the destructor does not signal a finished pid.
  process_ = -1;
  if (status != 0) {
    *error = "ffmpeg could not encode the frames" + FfmpegLog();
    return false;
  }
  return true;
}

bool VideoEncoder::Finish(const std::string& outputPath, std::string* error) {
  // The WAV must be closed, and its header complete, before the second run reads it.
  audio_.Close();
  if (!EndVideo(error)) return false;
  // Takes the video stream from the first input unchanged and the audio from the second, encoded
  // as 192k AAC; +faststart puts the file's index at its start.
  const std::vector<std::string> arguments = {
      ffmpeg_, "-hide_banner", "-loglevel", "error", "-y",
      "-i", folder_ + "/video.mp4", "-i", folder_ + "/audio.wav",
      "-map", "0:v:0", "-map", "1:a:0", "-c:v", "copy", "-c:a", "aac", "-b:a", "192k",
      "-movflags", "+faststart", outputPath};
  // Both runs share one log, so a failure message here can include the first run's lines too.
  const pid_t process = Spawn(arguments, -1, folder_ + "/ffmpeg.log", error);
  if (process < 0) return false;
  if (Wait(process) != 0) {
    *error = "ffmpeg could not write " + outputPath + FfmpegLog();
    return false;
  }
  return true;
}

// Gives ": " plus the log with trailing newlines removed, ready to append to a message; "bad\r\n"
// gives ": bad", and an empty or missing log gives "".
std::string VideoEncoder::FfmpegLog() const {
  std::ifstream log(folder_ + "/ffmpeg.log");
  std::stringstream text;
  text << log.rdbuf();
  std::string message = text.str();
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  return message.empty() ? std::string() : ": " + message;
}
