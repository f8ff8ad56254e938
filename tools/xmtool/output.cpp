// The audio writers of xmtool render. WAV (RF64 past 4 GiB) and raw are written here, header and
// all, with the exact sizes known before the render, so a stream is the file byte for byte. FLAC is
// encoded by libFLAC: into a file it may seek back to complete its stream info (checksum, frame
// sizes); into a stream it never seeks, the length announced up front. Files go through OutputFile
// (publish.h); streams are written in order.
#include "tools/xmtool/output.h"

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fcntl.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

#include "tools/xmtool/publish.h"

namespace {

// A 16-bit value of the render is 1/32768 of full scale; a 24-bit one 1/8388608.
constexpr float Int24Scale = 8388608.0f;
// An RF64 header adds the ds64 chunk: its id and size, three 64-bit sizes and an empty table count.
constexpr uint32_t Ds64ChunkSize = 28;
constexpr uint16_t WavFormatPcm = 1;
constexpr uint16_t WavFormatFloat = 3;
constexpr unsigned FlacCompressionLevel = 5;

std::string Lowercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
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
void PutId(std::vector<uint8_t>& out, const char* id) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(id[i]));
}

// A RIFF chunk: id, size, the bytes, and a pad byte after an odd size.
void PutChunk(std::vector<uint8_t>& out, const char* id, const std::vector<uint8_t>& bytes) {
  PutId(out, id);
  PutU32(out, static_cast<uint32_t>(bytes.size()));
  out.insert(out.end(), bytes.begin(), bytes.end());
  if (bytes.size() % 2 != 0) out.push_back(0);
}

uint64_t DataBytes(const AudioShape& shape) {
  return static_cast<uint64_t>(shape.frames) * static_cast<uint64_t>(shape.channels) *
         static_cast<uint64_t>(BytesPerSample(shape.sample));
}

// The chunks between "WAVE" (and ds64) and "data": fmt, fact for floats, and LIST/INFO for the
// tags, each string ended by a zero byte, as INFO readers expect.
std::vector<uint8_t> WavChunks(const AudioShape& shape, const AudioTags& tags, bool rf64) {
  const bool floats = shape.sample == SampleFormat::Float32;
  const uint32_t bytesPerSample = static_cast<uint32_t>(BytesPerSample(shape.sample));
  std::vector<uint8_t> fmt;
  PutU16(fmt, floats ? WavFormatFloat : WavFormatPcm);
  PutU16(fmt, static_cast<uint32_t>(shape.channels));
  PutU32(fmt, static_cast<uint32_t>(shape.rate));
  PutU32(fmt, static_cast<uint32_t>(shape.rate) * shape.channels * bytesPerSample);
  PutU16(fmt, shape.channels * bytesPerSample);
  PutU16(fmt, bytesPerSample * 8);
  if (floats) PutU16(fmt, 0);  // a format other than integer PCM says how many bytes follow: none
  std::vector<uint8_t> chunks;
  PutChunk(chunks, "fmt ", fmt);
  if (floats) {
    // Sample frames; for RF64, in ds64.
    std::vector<uint8_t> fact;
    PutU32(fact, rf64 ? 0xFFFFFFFFu : static_cast<uint32_t>(shape.frames));
    PutChunk(chunks, "fact", fact);
  }
  std::vector<uint8_t> info;
  PutId(info, "INFO");
  const auto text = [&](const char* id, const std::string& value) {
    if (value.empty()) return;
    std::vector<uint8_t> bytes(value.begin(), value.end());
    bytes.push_back(0);
    PutChunk(info, id, bytes);
  };
  text("INAM", tags.title);
  text("ICMT", tags.message);
  text("ISFT", tags.encoder);
  if (info.size() > 4) PutChunk(chunks, "LIST", info);
  return chunks;
}

// Values of the 16-bit render as little-endian bytes.
void EncodeInt16(const int16_t* pcm, size_t values, std::vector<uint8_t>& out) {
  out.resize(values * 2);
  for (size_t i = 0; i < values; ++i) {
    const auto bits = static_cast<uint16_t>(pcm[i]);
    out[2 * i] = static_cast<uint8_t>(bits);
    out[2 * i + 1] = static_cast<uint8_t>(bits >> 8);
  }
}

// An integer sample of a float one (1.0 full scale), 16 or 24 bits: rounded half to even and
// clipped, as the 16-bit render rounds and clips.
int32_t IntegerOf(float value, SampleFormat sample) {
  const float top = sample == SampleFormat::Int24 ? Int24Scale : 32768.0f;
  float scaled = value * top;
  if (!(scaled >= -top)) scaled = -top;
  if (scaled > top - 1.0f) scaled = top - 1.0f;
  return static_cast<int32_t>(std::lrintf(scaled));
}

// Values of the float render as the sample format's little-endian bytes.
void EncodeFloats(SampleFormat sample, const float* pcm, size_t values, std::vector<uint8_t>& out) {
  const int bytes = BytesPerSample(sample);
  out.resize(values * static_cast<size_t>(bytes));
  uint8_t* at = out.data();
  for (size_t i = 0; i < values; ++i) {
    const uint32_t bits = sample == SampleFormat::Float32 ? std::bit_cast<uint32_t>(pcm[i])
                                                          : static_cast<uint32_t>(IntegerOf(pcm[i], sample));
    for (int b = 0; b < bytes; ++b) *at++ = static_cast<uint8_t>(bits >> (8 * b));
  }
}

// Where the bytes go: a file being written (published by Complete) or a stream. Writes are checked
// and the first failure is kept with its reason.
class Destination {
 public:
  ~Destination() {
    if (ownsFd_) ::close(fd_);
  }

  bool Open(const AudioTarget& target, bool stream) {
    path_ = target.path;
    if (!stream) {
      std::string why;
      if (!file_.Create(target.path, why)) return Fail(why);
      fd_ = file_.fd();
      seekable_ = true;
      return true;
    }
    if (target.path == "-") {
      fd_ = STDOUT_FILENO;
      return true;
    }
    fd_ = ::open(target.path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0) return Fail(std::strerror(errno));
    ownsFd_ = true;
    return true;
  }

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
  bool seekable() const { return seekable_; }
  int fd() const { return fd_; }
  // The first failure's message, as the writer reports it; empty while there was none.
  const std::string& error() const { return error_; }
  bool Fail(const std::string& why) {
    if (error_.empty()) {
      error_ = (path_ == "-" ? std::string("cannot write to standard output") : "cannot write " + path_) + ": " + why;
    }
    return false;
  }

  // Publishes a file (replace: over an existing one) or closes a stream that was opened.
  bool Complete(bool replace) {
    if (seekable_) {
      std::string why;
      if (file_.Publish(replace, why)) return true;
      if (file_.nameTaken()) {
        error_ = path_ + " appeared during the render and stays as it is; --force replaces it";
        return false;
      }
      return Fail(why);
    }
    if (ownsFd_) {
      ownsFd_ = false;
      if (::close(fd_) != 0) return Fail(std::strerror(errno));
    }
    return true;
  }

 private:
  std::string path_;
  OutputFile file_;
  int fd_ = -1;
  bool ownsFd_ = false;
  bool seekable_ = false;
  std::string error_;
};

// Counts the frames given against those announced: a header written up front is true only if they agree.
class CountedWriter : public AudioWriter {
 protected:
  bool Counted(int32_t frames) {
    written_ += frames;
    return true;
  }
  bool AllWritten() {
    if (written_ == expected_) return true;
    error_ = "cannot write " + path_ + ": " + std::to_string(written_) + " frames rendered, " +
             std::to_string(expected_) + " announced";
    return false;
  }
  std::string path_;
  int64_t expected_ = 0;
  int64_t written_ = 0;
};

// WAV and raw: a header (WAV only), then the samples as they come.
class PcmWriter final : public CountedWriter {
 public:
  bool Open(const AudioTarget& target, const AudioShape& shape, const AudioTags& tags, bool stream, bool force) {
    path_ = target.path;
    expected_ = shape.frames;
    shape_ = shape;
    force_ = force;
    if (!Written(destination_.Open(target, stream))) return false;
    if (target.format == AudioFormat::Wav) {
      const std::vector<uint8_t> header = WavHeader(shape, tags);
      wav_ = true;
      return Written(destination_.WriteBytes(header.data(), header.size()));
    }
    return true;
  }

  bool Write(const int16_t* pcm, int32_t frames) override {
    EncodeInt16(pcm, static_cast<size_t>(frames) * shape_.channels, bytes_);
    return Written(destination_.WriteBytes(bytes_.data(), bytes_.size())) && Counted(frames);
  }
  bool Write(const float* pcm, int32_t frames) override {
    EncodeFloats(shape_.sample, pcm, static_cast<size_t>(frames) * shape_.channels, bytes_);
    return Written(destination_.WriteBytes(bytes_.data(), bytes_.size())) && Counted(frames);
  }

  bool Finish() override {
    if (!AllWritten()) return false;
    // RIFF chunks are padded to an even size: 24-bit mono with an odd frame count ends on a pad byte.
    if (wav_ && DataBytes(shape_) % 2 != 0) {
      const uint8_t pad = 0;
      if (!Written(destination_.WriteBytes(&pad, 1))) return false;
    }
    return Written(destination_.Complete(force_));
  }

 private:
  bool Written(bool ok) {
    if (!ok) error_ = destination_.error();
    return ok;
  }

  Destination destination_;
  AudioShape shape_;
  bool wav_ = false;
  bool force_ = false;
  std::vector<uint8_t> bytes_;
};

// FLAC through libFLAC's stream encoder, its output handed to the destination.
class FlacWriter final : public CountedWriter {
 public:
  ~FlacWriter() override {
    if (encoder_ != nullptr) FLAC__stream_encoder_delete(encoder_);
    if (comments_ != nullptr) FLAC__metadata_object_delete(comments_);
  }

  bool Open(const AudioTarget& target, const AudioShape& shape, const AudioTags& tags, bool stream, bool force) {
    path_ = target.path;
    expected_ = shape.frames;
    shape_ = shape;
    force_ = force;
    if (shape.sample == SampleFormat::Float32) {
      error_ = "FLAC holds integer samples: --bits 16 or 24";
      return false;
    }
    if (!destination_.Open(target, stream)) return Fail("");
    encoder_ = FLAC__stream_encoder_new();
    comments_ = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
    if (encoder_ == nullptr || comments_ == nullptr) return Fail("out of memory");
    for (const auto& [name, value] : {std::pair{"TITLE", &tags.title}, std::pair{"COMMENT", &tags.message},
                                      std::pair{"TRACKER", &tags.tracker}, std::pair{"ENCODER", &tags.encoder}}) {
      FLAC__StreamMetadata_VorbisComment_Entry entry;
      if (value->empty()) continue;
      if (!FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair(&entry, name, value->c_str()) ||
          !FLAC__metadata_object_vorbiscomment_append_comment(comments_, entry, false)) {
        return Fail("cannot make the tags");
      }
    }
    FLAC__stream_encoder_set_channels(encoder_, static_cast<uint32_t>(shape.channels));
    FLAC__stream_encoder_set_bits_per_sample(encoder_, shape.sample == SampleFormat::Int24 ? 24 : 16);
    FLAC__stream_encoder_set_sample_rate(encoder_, static_cast<uint32_t>(shape.rate));
    FLAC__stream_encoder_set_compression_level(encoder_, FlacCompressionLevel);
    FLAC__stream_encoder_set_total_samples_estimate(encoder_, static_cast<FLAC__uint64>(shape.frames));
    FLAC__stream_encoder_set_metadata(encoder_, &comments_, 1);
    // A stream gets no seek callback, so the encoder never goes back: its stream info carries the
    // length announced, and leaves the checksum unset.
    const bool seekable = destination_.seekable();
    const FLAC__StreamEncoderInitStatus status = FLAC__stream_encoder_init_stream(
        encoder_, OnWrite, seekable ? OnSeek : nullptr, seekable ? OnTell : nullptr, nullptr, this);
    if (status != FLAC__STREAM_ENCODER_INIT_STATUS_OK) return Fail(FLAC__StreamEncoderInitStatusString[status]);
    return true;
  }

  bool Write(const int16_t* pcm, int32_t frames) override {
    const size_t values = static_cast<size_t>(frames) * shape_.channels;
    samples_.assign(pcm, pcm + values);
    return Encode(frames);
  }
  bool Write(const float* pcm, int32_t frames) override {
    const size_t values = static_cast<size_t>(frames) * shape_.channels;
    samples_.resize(values);
    for (size_t i = 0; i < values; ++i) samples_[i] = IntegerOf(pcm[i], shape_.sample);
    return Encode(frames);
  }

  bool Finish() override {
    if (!AllWritten()) return false;
    if (!FLAC__stream_encoder_finish(encoder_)) return Fail("");
    return destination_.Complete(force_) || Fail("");
  }

 private:
  bool Encode(int32_t frames) {
    if (!FLAC__stream_encoder_process_interleaved(encoder_, samples_.data(), static_cast<uint32_t>(frames))) {
      return Fail("");
    }
    return Counted(frames);
  }

  // The destination's own failure when there was one (a write that failed), else why, else the
  // encoder's state.
  bool Fail(const std::string& why) {
    if (why.empty() && encoder_ != nullptr) {
      destination_.Fail(FLAC__StreamEncoderStateString[FLAC__stream_encoder_get_state(encoder_)]);
    } else {
      destination_.Fail(why);
    }
    error_ = destination_.error();
    return false;
  }

  static FLAC__StreamEncoderWriteStatus OnWrite(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                                uint32_t, uint32_t, void* self) {
    return static_cast<FlacWriter*>(self)->destination_.WriteBytes(buffer, bytes)
               ? FLAC__STREAM_ENCODER_WRITE_STATUS_OK
               : FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
  }
  static FLAC__StreamEncoderSeekStatus OnSeek(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* self) {
    const int fd = static_cast<FlacWriter*>(self)->destination_.fd();
    return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0 ? FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR
                                                                 : FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
  }
  static FLAC__StreamEncoderTellStatus OnTell(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* self) {
    const off_t at = ::lseek(static_cast<FlacWriter*>(self)->destination_.fd(), 0, SEEK_CUR);
    if (at < 0) return FLAC__STREAM_ENCODER_TELL_STATUS_ERROR;
    *offset = static_cast<FLAC__uint64>(at);
    return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
  }

  Destination destination_;
  AudioShape shape_;
  bool force_ = false;
  FLAC__StreamEncoder* encoder_ = nullptr;
  FLAC__StreamMetadata* comments_ = nullptr;
  std::vector<FLAC__int32> samples_;
};

// Standard output, or an existing file that is neither a regular file nor a folder (a pipe, a device).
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

const char* SampleFormatName(SampleFormat sample) {
  switch (sample) {
    case SampleFormat::Int16: return "16";
    case SampleFormat::Int24: return "24";
    case SampleFormat::Float32: return "32f";
  }
  return "?";
}

int BytesPerSample(SampleFormat sample) {
  switch (sample) {
    case SampleFormat::Int16: return 2;
    case SampleFormat::Int24: return 3;
    case SampleFormat::Float32: return 4;
  }
  return 2;
}

std::string RefuseTarget(const AudioTarget& target, const std::vector<std::string>& songPaths, bool force) {
  if (target.path == "-") return {};
  std::error_code error;
  // A symlink counts as taken even when it leads nowhere: without --force nothing is written through it.
  const std::filesystem::file_status own = std::filesystem::symlink_status(target.path, error);
  if (!std::filesystem::exists(own)) return {};
  for (const std::string& song : songPaths) {
    if (song != "-" && std::filesystem::equivalent(target.path, song, error)) {
      return "will not write " + target.path + " over the song " + song;
    }
  }
  const std::filesystem::file_status status = std::filesystem::status(target.path, error);
  if (std::filesystem::is_directory(status)) return "cannot write " + target.path + ": it is a folder";
  if (!force && (std::filesystem::is_regular_file(status) || std::filesystem::is_symlink(own))) {
    return target.path + " exists; --force replaces it";
  }
  return {};
}

bool NeedsRf64(const AudioShape& shape, const AudioTags& tags) {
  const uint64_t riff = 4 + WavChunks(shape, tags, false).size() + 8 + DataBytes(shape) + DataBytes(shape) % 2;
  return riff > std::numeric_limits<uint32_t>::max();
}

std::vector<uint8_t> WavHeader(const AudioShape& shape, const AudioTags& tags) {
  const bool rf64 = NeedsRf64(shape, tags);
  const uint64_t dataBytes = DataBytes(shape);
  const std::vector<uint8_t> chunks = WavChunks(shape, tags, rf64);
  // Everything after the RIFF size field: "WAVE", the chunks, the data chunk and its pad byte.
  const uint64_t riffBytes = 4 + (rf64 ? 8 + Ds64ChunkSize : 0) + chunks.size() + 8 + dataBytes + dataBytes % 2;
  std::vector<uint8_t> header;
  PutId(header, rf64 ? "RF64" : "RIFF");
  PutU32(header, rf64 ? 0xFFFFFFFFu : static_cast<uint32_t>(riffBytes));
  PutId(header, "WAVE");
  if (rf64) {
    PutId(header, "ds64");
    PutU32(header, Ds64ChunkSize);
    PutU64(header, riffBytes);
    PutU64(header, dataBytes);
    PutU64(header, static_cast<uint64_t>(shape.frames));
    PutU32(header, 0);  // no table of other chunk sizes
  }
  header.insert(header.end(), chunks.begin(), chunks.end());
  PutId(header, "data");
  PutU32(header, rf64 ? 0xFFFFFFFFu : static_cast<uint32_t>(dataBytes));
  return header;
}

std::unique_ptr<AudioWriter> OpenAudioWriter(const AudioTarget& target, const AudioShape& shape,
                                             const AudioTags& tags, bool force, std::string& error) {
  const bool stream = IsStream(target.path);
  if (target.format == AudioFormat::Flac) {
    auto writer = std::make_unique<FlacWriter>();
    if (writer->Open(target, shape, tags, stream, force)) return writer;
    error = writer->error();
    return nullptr;
  }
  auto writer = std::make_unique<PcmWriter>();
  if (writer->Open(target, shape, tags, stream, force)) return writer;
  error = writer->error();
  return nullptr;
}
