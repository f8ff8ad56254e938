// The video side of intro-capture: raw frames piped into an ffmpeg process that encodes H.264, the
// audio kept in a WAV file, and a second ffmpeg run that puts both into the output file with the
// audio as AAC. Everything temporary lives in one folder that is removed at the end.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include <sndfile.h>

// The ffmpeg program on PATH; empty when there is none.
std::string FindFfmpeg();

// 16-bit stereo WAV at MixRate, written with libsndfile.
class WavWriter {
 public:
  WavWriter() = default;
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;
  ~WavWriter() { Close(); }

  // False with a message when the file cannot be created.
  bool Open(const std::string& path, std::string* error);
  bool Write(const int16_t* pcm, int32_t frames);
  void Close();

 private:
  SNDFILE* file_ = nullptr;
};

class VideoEncoder {
 public:
  VideoEncoder() = default;
  VideoEncoder(const VideoEncoder&) = delete;
  VideoEncoder& operator=(const VideoEncoder&) = delete;
  // Ends a run that did not finish: ffmpeg is stopped and the temporary folder removed.
  ~VideoEncoder();

  // Makes the temporary folder and starts ffmpeg reading frames of width x height at fps from a
  // pipe. False with a message when it cannot.
  bool Begin(const std::string& ffmpeg, int width, int height, int fps, std::string* error);
  // One frame of 0x00RRGGBB pixels; false when ffmpeg no longer takes frames.
  bool WriteFrame(const uint32_t* pixels);
  bool WriteAudio(const int16_t* pcm, int32_t frames) { return audio_.Write(pcm, frames); }
  // Ends the frames, waits for the encoder and writes the output file with the audio; false with a
  // message (ffmpeg's own included) when any step fails.
  bool Finish(const std::string& outputPath, std::string* error);

 private:
  bool EndVideo(std::string* error);
  std::string FfmpegLog() const;

  std::string ffmpeg_;
  std::string folder_;
  int pipe_ = -1;
  pid_t process_ = -1;
  size_t frameBytes_ = 0;
  WavWriter audio_;
};
