// A song position that follows the embedded song's clock frame by frame, without any audio: 5.12 s
// of audio per order position, 80 ms per row, and song time running at 19/20.045 of the audio.
#pragma once

#include <cstdint>

#include "show/frame_loop.h"

class ScriptedSongPosition final : public SongPosition {
 public:
  static constexpr int OrderMilliseconds = 5120;
  static constexpr int RowMilliseconds = 80;

  explicit ScriptedSongPosition(int audioMillisecondsPerFrame, int startMilliseconds = 0)
      : step_(audioMillisecondsPerFrame), next_(startMilliseconds) {}

  // The frame reads the order first: that is where the clock moves on to the next frame.
  int Order() override {
    audio_ = next_;
    next_ += step_;
    return audio_ / OrderMilliseconds;
  }
  int Row() override { return audio_ % OrderMilliseconds / RowMilliseconds; }
  int32_t TimeMilliseconds() override { return static_cast<int32_t>(int64_t{audio_} * 19000 / 20045); }

  int AudioMilliseconds() const { return audio_; }

 private:
  int step_;
  int next_;
  int audio_ = 0;
};
