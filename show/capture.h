// The intro run offline against its own audio, frame by frame: the song plays on the offline sound
// device, which is moved to each frame's moment of the audio before the frame is drawn, so every
// frame shows what the intro shows while that audio is heard. No window, no sound card.
//
//   class Sink : public CaptureSink { ... };   // frames and audio to a file
//   CaptureResult result = CaptureIntro(CaptureSettings{}, sink);
#pragma once

#include <cstdint>
#include <string>

// Which frames to capture. Frame i is the moment i / framesPerSecond seconds into the audio; the
// show always runs from its start, so that frames inside the range look as they do in a full run.
struct CaptureSettings {
  int framesPerSecond = 60;
  double startSeconds = 0.0;  // the first frame handed over is the first at or after this time
  double endSeconds = -1.0;   // no frame at or after this time is run; negative: until the show ends
};

constexpr int MinCaptureFramesPerSecond = 1;
constexpr int MaxCaptureFramesPerSecond = 240;
// A show that has not ended by itself after this much audio (a song that never reaches the final
// order) stops here rather than running on.
constexpr double CaptureLimitSeconds = 600.0;

// A frame as it was presented, with the song position it was drawn for.
struct CapturedFrame {
  int64_t index;           // frame number from the start of the show
  int64_t audioFrame;      // the audio position it shows, in frames at MixRate
  int order;               // songOrder, songRow and the song time in milliseconds the frame read
  int row;
  int32_t timeMilliseconds;
  int32_t showState;       // ShowState after the frame
  const uint32_t* pixels;  // 640 x 480, 0x00RRGGBB, valid during the call only
};

// Where captured frames and audio go. Every call runs on the capturing thread.
class CaptureSink {
 public:
  virtual ~CaptureSink() = default;
  // Once the song plays, before any frame: the frames that will be handed over, from firstFrame
  // up to (not including) expectedEndFrame, which is an estimate when the show ends by itself.
  virtual void Start(int64_t firstFrame, int64_t expectedEndFrame) = 0;
  // A frame inside the range; false ends the capture as failed.
  virtual bool WriteFrame(const CapturedFrame& frame) = 0;
  // After each frame handed over: the audio heard from that frame's moment to the next frame's,
  // frames x 2 values, left first. False ends the capture as failed.
  virtual bool WriteAudio(const int16_t* pcm, int32_t frames) = 0;
};

enum class CaptureEnd {
  ShowEnded,     // the frame that saw the final order position was captured
  RangeEnd,      // the end of the range was reached first
  Limit,         // CaptureLimitSeconds passed without the show ending
  SinkFailed,    // the sink said stop
  Failed,        // the show or the song could not be started, or the audio stalled; see message
};

struct CaptureResult {
  CaptureEnd end;
  int64_t frames;       // frames handed to the sink
  int64_t audioFrames;  // audio frames handed to the sink
  std::string message;  // what failed, for Failed
};

// The frame of the audio (at MixRate) that frame index shows at framesPerSecond.
int64_t CaptureAudioFrame(int64_t index, int framesPerSecond);
// Runs the intro from start-up on the offline display and sound device and hands the frames of
// the range, with their audio, to the sink. Uses the show's display and the player's playback for
// its duration: nothing else may show or play meanwhile.
CaptureResult CaptureIntro(const CaptureSettings& settings, CaptureSink& sink);
