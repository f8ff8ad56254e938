// The audio writers of xmtool render. Files go through libsndfile into a temporary file beside the
// output, renamed over it once complete. Streams cannot seek back to fix up a header, so WAV is
// written here with the exact sizes known before the render (RF64 past 4 GiB), and FLAC by
// libsndfile, which streams it with an open-ended length.
#include "tools/xmtool/output.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>

namespace {

constexpr int64_t BytesPerValue = 2;
// The sizes of a WAV header's fmt and data chunk headers around the data: "WAVE", "fmt " and its 16
// bytes, "data" and its size.
constexpr int64_t WavHeaderOverhead = 4 + 8 + 16 + 8;
// An RF64 header adds the ds64 chunk: its id and size, three 64-bit sizes and an empty table count.
constexpr int64_t Ds64ChunkSize = 28;

std::string Lowercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// libsndfile's messages start with its own label ("System error : "); the reason alone reads better.
std::string SoundFileError(SNDFILE* file) {
  std::string message = sf_strerror(file);
  for (const char* label : {"System error : ", "Error : "}) {
    if (message.starts_with(label)) message.erase(0, std::strlen(label));
  }
  if (!message.empty() && message.back() == '.') message.pop_back();
  return message;
}

// Little-endian bytes of the PCM, as WAV, RF64 and raw output hold it.
const int16_t* LittleEndian(const int16_t* pcm, size_t values, std::vector<int16_t>& scratch) {
  if constexpr (std::endian::native == std::endian::little) {
    return pcm;
  } else {
    scratch.assign(pcm, pcm + values);
    for (int16_t& value : scratch) {
      const auto bits = static_cast<uint16_t>(value);
      value = static_cast<int16_t>(static_cast<uint16_t>((bits >> 8) | (bits << 8)));
    }
    return scratch.data();
  }
}

void PutU16(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 2; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
void PutU32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
void PutU64(std::vector<uint8_t>& out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
void PutId(std::vector<uint8_t>& out, const char* id) { out.insert(out.end(), id, id + 4); }

// The header of a WAV (or, for more than 4 GiB of audio, RF64) stream of 16-bit PCM.
std::vector<uint8_t> WavStreamHeader(int32_t rate, int channels, int64_t frames) {
  const uint64_t dataBytes = static_cast<uint64_t>(frames) * channels * BytesPerValue;
  const bool rf64 = NeedsRf64(frames, channels);
  std::vector<uint8_t> header;
  PutId(header, rf64 ? "RF64" : "RIFF");
  PutU32(header, rf64 ? 0xFFFFFFFFu : static_cast<uint32_t>(WavHeaderOverhead + dataBytes));
  PutId(header, "WAVE");
  if (rf64) {
    PutId(header, "ds64");
    PutU32(header, Ds64ChunkSize);
    PutU64(header, WavHeaderOverhead + 8 + Ds64ChunkSize + dataBytes);  // the RIFF size
    PutU64(header, dataBytes);
    PutU64(header, static_cast<uint64_t>(frames));
    PutU32(header, 0);  // no table of other chunk sizes
  }
  PutId(header, "fmt ");
  PutU32(header, 16);
  PutU16(header, 1);  // integer PCM
  PutU16(header, static_cast<uint32_t>(channels));
  PutU32(header, static_cast<uint32_t>(rate));
  PutU32(header, static_cast<uint32_t>(rate * channels * BytesPerValue));
  PutU16(header, static_cast<uint32_t>(channels * BytesPerValue));
  PutU16(header, 16);
  PutId(header, "data");
  PutU32(header, rf64 ? 0xFFFFFFFFu : static_cast<uint32_t>(dataBytes));
  return header;
}

int SoundFileFormat(AudioFormat format, int64_t frames, int channels) {
  switch (format) {
    case AudioFormat::Wav: return (NeedsRf64(frames, channels) ? SF_FORMAT_RF64 : SF_FORMAT_WAV) | SF_FORMAT_PCM_16;
    case AudioFormat::Flac: return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    case AudioFormat::Raw: return SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE;
  }
  return 0;
}

// A file written through libsndfile into a temporary file beside it, renamed into place by Finish.
class FileWriter final : public AudioWriter {
 public:
  ~FileWriter() override {
    if (file_ != nullptr) sf_close(file_);
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
  }

  bool Open(const AudioTarget& target, int32_t rate, int channels, int64_t frames) {
    path_ = target.path;
    const std::filesystem::path path(target.path);
    const std::string folder = path.has_parent_path() ? path.parent_path().string() : ".";
    std::string pattern = folder + "/." + path.filename().string() + ".partial-XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return Fail(std::strerror(errno));
    temporary_ = pattern;
    // mkstemp makes the file private; the output gets the permissions any new file would.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SoundFileFormat(target.format, frames, channels);
    file_ = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
    if (file_ == nullptr) {
      ::close(fd);
      return Fail(SoundFileError(nullptr));
    }
    return true;
  }

  bool Write(const int16_t* pcm, int32_t frames) override {
    if (sf_writef_short(file_, pcm, frames) == frames) return true;
    return Fail(SoundFileError(file_));
  }

  bool Finish() override {
    SNDFILE* file = file_;
    file_ = nullptr;
    if (sf_close(file) != 0) return Fail(SoundFileError(nullptr));
    if (::rename(temporary_.c_str(), path_.c_str()) != 0) return Fail(std::strerror(errno));
    temporary_.clear();
    return true;
  }

 private:
  bool Fail(const std::string& why) {
    error_ = "cannot write " + path_ + ": " + why;
    return false;
  }

  std::string path_;
  std::string temporary_;
  SNDFILE* file_ = nullptr;
};

// Standard output, a pipe or a device: written in order, never sought.
class StreamWriter final : public AudioWriter {
 public:
  ~StreamWriter() override {
    if (file_ != nullptr) sf_close(file_);
    if (ownsFd_) ::close(fd_);
  }

  bool Open(const AudioTarget& target, int32_t rate, int channels, int64_t frames) {
    failurePrefix_ = target.path == "-" ? "cannot write to standard output" : "cannot write " + target.path;
    format_ = target.format;
    channels_ = channels;
    if (target.path == "-") {
      fd_ = STDOUT_FILENO;
    } else {
      fd_ = ::open(target.path.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd_ < 0) return Fail(std::strerror(errno));
      ownsFd_ = true;
    }
    if (format_ == AudioFormat::Flac) {
      SF_INFO info{};
      info.samplerate = rate;
      info.channels = channels;
      info.format = SoundFileFormat(format_, frames, channels);
      file_ = sf_open_fd(fd_, SFM_WRITE, &info, SF_FALSE);
      if (file_ == nullptr) return Fail(SoundFileError(nullptr));
      return true;
    }
    if (format_ == AudioFormat::Wav) {
      const std::vector<uint8_t> header = WavStreamHeader(rate, channels, frames);
      return WriteBytes(header.data(), header.size());
    }
    return true;
  }

  bool Write(const int16_t* pcm, int32_t frames) override {
    if (file_ != nullptr) {
      if (sf_writef_short(file_, pcm, frames) == frames) return true;
      return Fail(SoundFileError(file_));
    }
    const size_t values = static_cast<size_t>(frames) * channels_;
    const int16_t* bytes = LittleEndian(pcm, values, scratch_);
    return WriteBytes(bytes, values * BytesPerValue);
  }

  bool Finish() override {
    if (file_ != nullptr) {
      SNDFILE* file = file_;
      file_ = nullptr;
      if (sf_close(file) != 0) return Fail(SoundFileError(nullptr));
    }
    if (ownsFd_) {
      ownsFd_ = false;
      if (::close(fd_) != 0) return Fail(std::strerror(errno));
    }
    return true;
  }

 private:
  bool WriteBytes(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
      const ssize_t written = ::write(fd_, bytes, size);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return Fail(written < 0 ? std::strerror(errno) : "nothing written");
      bytes += written;
      size -= static_cast<size_t>(written);
    }
    return true;
  }

  bool Fail(const std::string& why) {
    error_ = failurePrefix_ + ": " + why;
    return false;
  }

  std::string failurePrefix_;  // the start of every write failure's message
  AudioFormat format_ = AudioFormat::Wav;
  int channels_ = 2;
  int fd_ = -1;
  bool ownsFd_ = false;
  SNDFILE* file_ = nullptr;
  std::vector<int16_t> scratch_;
};

// Standard output, or an existing file that is neither a regular file nor a folder.
bool IsStream(const std::string& path) {
  if (path == "-") return true;
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode);
}

}  // namespace

const char* AudioFormatName(AudioFormat format) {
  switch (format) {
    case AudioFormat::Wav: return "wav";
    case AudioFormat::Flac: return "flac";
    case AudioFormat::Raw: return "raw";
  }
  return "?";
}

std::optional<AudioFormat> AudioFormatOfName(const std::string& path) {
  const std::string extension = Lowercase(std::filesystem::path(path).extension().string());
  if (extension == ".wav") return AudioFormat::Wav;
  if (extension == ".flac") return AudioFormat::Flac;
  if (extension == ".raw") return AudioFormat::Raw;
  return std::nullopt;
}

std::string RefuseTarget(const AudioTarget& target, const std::vector<std::string>& songPaths, bool force) {
  if (target.path == "-") return {};
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(target.path, error);
  if (!std::filesystem::exists(status)) return {};
  for (const std::string& song : songPaths) {
    if (std::filesystem::equivalent(target.path, song, error)) {
      return "will not write " + target.path + " over the song " + song;
    }
  }
  if (std::filesystem::is_directory(status)) return "cannot write " + target.path + ": it is a folder";
  if (std::filesystem::is_regular_file(status) && !force) {
    return target.path + " exists; --force replaces it";
  }
  return {};
}

bool NeedsRf64(int64_t frames, int channels) {
  const auto dataBytes = static_cast<uint64_t>(frames) * static_cast<uint64_t>(channels) * BytesPerValue;
  return dataBytes + WavHeaderOverhead > std::numeric_limits<uint32_t>::max();
}

std::unique_ptr<AudioWriter> OpenAudioWriter(const AudioTarget& target, int32_t rate, int channels, int64_t frames,
                                             std::string& error) {
  if (IsStream(target.path)) {
    auto writer = std::make_unique<StreamWriter>();
    if (writer->Open(target, rate, channels, frames)) return writer;
    error = writer->error();
    return nullptr;
  }
  auto writer = std::make_unique<FileWriter>();
  if (writer->Open(target, rate, channels, frames)) return writer;
  error = writer->error();
  return nullptr;
}
