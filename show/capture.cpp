// The offline run of the intro behind intro-capture and the whole-show tests: start-up as the intro
// does it, on the offline presenter and the offline sound device, then one frame per step of the
// audio. Nothing in the frame loop allocates: the audio buffer is made once before the first frame.
#include "show/capture.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "pelvoxa/default_player.h"
#include "pelvoxa/default_player.h"
#include "pelvoxa/settings.h"
#include "show/embedded_song.h"
#include "show/frame_loop.h"
#include "show/offline_presenter.h"
#include "show/show_state.h"

namespace {

// The first frame at or after a time. A small allowance keeps 1.5 s at 60 fps on frame 90 although
// 1.5 * 60 may come out a hair above 90.
int64_t FirstFrameAt(double seconds, int framesPerSecond) {
  return static_cast<int64_t>(std::ceil(seconds * framesPerSecond - 1e-6));
}

// Where the show is expected to end: the audio time at which the final order position starts, at
// the song's own speed and tempo, and the first frame that sees it. Only an estimate for progress
// reports: the show itself ends on what the player reports.
int64_t ExpectedShowEndFrame(const Song& song, int framesPerSecond) {
  int64_t rows = 0;
  for (int k = 0; k < FinalOrder; ++k) {
    if (k >= song.songLength) return FirstFrameAt(CaptureLimitSeconds, framesPerSecond);
    const int pattern = song.orderTable[k];
    rows += pattern < song.patternCount ? song.patterns[pattern].rowCount : 64;
  }
  // A tick at the song's own tempo: 2.5 s / BPM.
  const int64_t framesPerTick = song.defaultBpm > 0 ? int64_t{MixRate} * 5 / 2 / song.defaultBpm : 1;
  const int64_t audioFrames = rows * song.defaultSpeed * framesPerTick;
  return audioFrames * framesPerSecond / MixRate + 1;
}

// The show's display and the player's playback for the length of a capture; both are given back
// however the capture ends.
class CaptureSession {
 public:
  ~CaptureSession() {
    if (song_ != nullptr) FreeSong(song_);
    if (displayOpen_) CloseDisplay();
    SetAudioDeviceFactory(nullptr);
  }

  // Start-up in the intro's order: display and show first, then the song, whose start is the
  // start of the timeline. An empty result means success.
  std::string Start(OfflinePresenter& presenter, ScriptedKeyboard& keyboard) {
    if (!OpenShowDisplay(presenter, keyboard)) return "the offline display cannot be opened";
    displayOpen_ = true;
    PrepareShow();
    SetAudioDeviceFactory(MakeOfflineDevice);
    song_ = LoadEmbeddedSong();
    if (song_ == nullptr) return "the embedded song does not load";
    if (!PlaySong(song_)) return "the embedded song does not play on the offline sound device";
    ShowState = StateLoading;
    return {};
  }

  Song* song() const { return song_; }

 private:
  bool displayOpen_ = false;
  Song* song_ = nullptr;
};

// The player's answers, kept for the frame that read them.
class HeardPosition final : public SongPosition {
 public:
  explicit HeardPosition(Song* song) : player_(song) {}
  int Order() override { return order = player_.Order(); }
  int Row() override { return row = player_.Row(); }
  int32_t TimeMilliseconds() override { return time = player_.TimeMilliseconds(); }

  int order = 0;
  int row = 0;
  int32_t time = 0;

 private:
  PlayerSongPosition player_;
};

CaptureResult Failure(std::string message) { return CaptureResult{CaptureEnd::Failed, 0, 0, std::move(message)}; }

}  // namespace

int64_t CaptureAudioFrame(int64_t index, int framesPerSecond) { return index * MixRate / framesPerSecond; }

CaptureResult CaptureIntro(const CaptureSettings& settings, CaptureSink& sink) {
  const int fps = settings.framesPerSecond;
  if (fps < MinCaptureFramesPerSecond || fps > MaxCaptureFramesPerSecond) {
    return Failure("frames per second must be between 1 and 240");
  }
  const int64_t firstFrame = FirstFrameAt(std::max(settings.startSeconds, 0.0), fps);
  const bool toShowEnd = settings.endSeconds < 0.0;
  const bool limited = toShowEnd || settings.endSeconds > CaptureLimitSeconds;
  const int64_t endFrame = FirstFrameAt(limited ? CaptureLimitSeconds : settings.endSeconds, fps);

  OfflinePresenter presenter(OfflinePresenter::Keep::None);
  ScriptedKeyboard keyboard;
  CaptureSession session;
  if (std::string failure = session.Start(presenter, keyboard); !failure.empty()) return Failure(failure);
  Song* song = session.song();

  CaptureResult result{CaptureEnd::Limit, 0, 0, {}};
  bool sinkFailed = false;
  int64_t index = 0;
  HeardPosition position(song);
  presenter.SetFrameCallback([&](const OfflineFrameView& view) {
    if (index < firstFrame || sinkFailed) return;
    const CapturedFrame frame{index,        CaptureAudioFrame(index, fps), position.order, position.row,
                              position.time, ShowState,                     view.pixels};
    if (sink.WriteFrame(frame)) {
      ++result.frames;
    } else {
      sinkFailed = true;
    }
  });

  // The largest step between two frames, rounded up: the audio of one frame fits in it.
  std::vector<int16_t> pcm(static_cast<size_t>(MixRate / fps + 1) * 2);
  sink.Start(firstFrame, std::min(endFrame, toShowEnd ? ExpectedShowEndFrame(*song, fps) : endFrame));
  for (; index < endFrame; ++index) {
    // The device stands at this frame's moment: the queries answer for the block heard there.
    const bool showGoesOn = RunFrame(position);
    if (sinkFailed) {
      result.end = CaptureEnd::SinkFailed;
      return result;
    }
    const int64_t step = CaptureAudioFrame(index + 1, fps) - CaptureAudioFrame(index, fps);
    const bool handedOver = index >= firstFrame;
    if (!AdvanceOfflineDevice(step, handedOver ? pcm.data() : nullptr)) {
      return Failure("the player's mixing thread fell behind the offline sound device");
    }
    if (handedOver) {
      if (!sink.WriteAudio(pcm.data(), static_cast<int32_t>(step))) {
        result.end = CaptureEnd::SinkFailed;
        return result;
      }
      result.audioFrames += step;
    }
    if (!showGoesOn) {
      result.end = CaptureEnd::ShowEnded;
      return result;
    }
  }
  result.end = limited ? CaptureEnd::Limit : CaptureEnd::RangeEnd;
  return result;
}
