// Where render's audio goes, and the writers that put it there. Files are written beside their final
// name and renamed into place only when complete, so a failed or interrupted render leaves nothing
// behind and never half-replaces an older file; standard output, pipes and devices are streamed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

enum class AudioFormat { Wav, Flac, Raw };

// "wav", "flac", "raw".
const char* AudioFormatName(AudioFormat format);
// The format a file name's extension names (.wav, .flac, .raw, any case); none for others.
std::optional<AudioFormat> AudioFormatOfName(const std::string& path);

// One song's output: a file, or a stream (standard output for "-", or an existing pipe or device).
struct AudioTarget {
  std::string path;  // "-" for standard output
  AudioFormat format = AudioFormat::Wav;
};

// Why a target may not be written before anything is rendered: it is one of the songs read, or an
// existing file that --force was not given for. Empty when it may.
std::string RefuseTarget(const AudioTarget& target, const std::vector<std::string>& songPaths, bool force);

// A 16-bit PCM WAV file holds at most 4 GiB of audio; longer audio is written as RF64.
bool NeedsRf64(int64_t frames, int channels);

class AudioWriter {
 public:
  virtual ~AudioWriter() = default;
  // frames x channels values, left first; false (with error() set) when they could not be written.
  virtual bool Write(const int16_t* pcm, int32_t frames) = 0;
  // Completes the output (renames a file into place); false with error() set.
  virtual bool Finish() = 0;
  const std::string& error() const { return error_; }

 protected:
  std::string error_;
};

// Opens the writer for frames (known before the render, so that a stream's header is exact); null
// with the reason in error.
std::unique_ptr<AudioWriter> OpenAudioWriter(const AudioTarget& target, int32_t rate, int channels, int64_t frames,
                                             std::string& error);
