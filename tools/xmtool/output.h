// Where render's audio goes, and the writers that put it there. A file is written unnamed (or under a
// short hidden name where the file system cannot do that) beside its final name and published only
// when complete, without replacing anything unless asked to: a failed or interrupted render leaves
// nothing behind, and a file that appears meanwhile is never lost. Standard output, pipes and
// devices are streamed, never sought: every header is exact before the first sample.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

enum class AudioFormat { Wav, Flac, Raw };
// The sample values written: 16- or 24-bit integers, or 32-bit floats (1.0 full scale).
enum class SampleFormat { Int16, Int24, Float32 };

// "wav", "flac", "raw".
const char* AudioFormatName(AudioFormat format);
// The format a file name's extension names (.wav, .flac, .raw, any case); none for others.
std::optional<AudioFormat> AudioFormatOfName(const std::string& path);
// "16", "24", "32f", as --bits names them.
const char* SampleFormatName(SampleFormat sample);
int BytesPerSample(SampleFormat sample);

// What the audio is: frames x channels values at a rate, all known before the first is written.
struct AudioShape {
  int32_t rate = 44100;
  int channels = 2;
  SampleFormat sample = SampleFormat::Int16;
  int64_t frames = 0;
};

// What a file says about its song: FLAC keeps all four as Vorbis comments (TITLE, COMMENT, TRACKER,
// ENCODER), WAV the title, the message and the encoder in its LIST/INFO chunk; raw keeps none.
struct AudioTags {
  std::string title;
  std::string message;
  std::string tracker;
  std::string encoder;
};

// One song's output: a file, or a stream (standard output for "-", or an existing pipe or device).
struct AudioTarget {
  std::string path;  // "-" for standard output
  AudioFormat format = AudioFormat::Wav;
};

// Why a target may not be written, told before anything is rendered: it is one of the songs read,
// a folder, or an existing name that --force was not given for. Empty when it may. The file is
// published without replacing anything all the same, should its name appear during the render.
std::string RefuseTarget(const AudioTarget& target, const std::vector<std::string>& songPaths, bool force);

// Whether a WAV of this audio and these tags passes 4 GiB and is written as RF64.
bool NeedsRf64(const AudioShape& shape, const AudioTags& tags);
// The header of a WAV (or RF64) file or stream of the audio, up to the data: sizes exact, the tags
// in a LIST/INFO chunk.
std::vector<uint8_t> WavHeader(const AudioShape& shape, const AudioTags& tags);

class AudioWriter {
 public:
  virtual ~AudioWriter() = default;
  // frames x channels values, left first, as the 16-bit render gives them (SampleFormat::Int16), or
  // as the float render gives them (1.0 = full scale; Int24 and Float32). False, with error() set,
  // when they could not be written.
  virtual bool Write(const int16_t* pcm, int32_t frames) = 0;
  virtual bool Write(const float* pcm, int32_t frames) = 0;
  // Completes the output: the encoder's last frames, and a file published under its name (replacing
  // an existing one only with force, keeping that one's permissions). False with error() set.
  virtual bool Finish() = 0;
  const std::string& error() const { return error_; }

 protected:
  std::string error_;
};

// Opens the writer; null with the reason in error. A symlink at a file's name is written through:
// its target is published, the link stays.
std::unique_ptr<AudioWriter> OpenAudioWriter(const AudioTarget& target, const AudioShape& shape,
                                             const AudioTags& tags, bool force, std::string& error);
