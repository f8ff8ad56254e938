// The whole intro captured on the offline display and sound device with the real song and player:
// every frame shows the position of the block heard at its moment, the captured audio is the song's
// own, the timeline switches at the audio times it is built on, each phase draws what it should,
// and no frame allocates. Counts C++ allocations while frames are captured, so the checks inside
// frames stay free of allocating helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "player/output/output.h"
#include "pelvoxa/default_player.h"
#include "show/capture.h"
#include "show/effects.h"
#include "show/embedded_song.h"
#include "show/resources.h"
#include "show/show_state.h"
#include "tests/show/show_fixture.h"

#include "tests/support/counting_allocator.h"

namespace {

constexpr int Fps = 60;
constexpr double FrameSeconds = 1.0 / Fps;
constexpr uint32_t White = 0xFFFFFF;

struct Stamp {
  int order;
  int row;
  int32_t time;
};

struct FrameRecord {
  int64_t index;
  int64_t audioFrame;
  int order;
  int row;
  int32_t time;
  int32_t stateAfter;
};

// The song on the block path alone, without device or thread: each block's stamp and its PCM, for
// the capture to be held against.
void RenderReference(int32_t blocks, std::vector<Stamp>* stamps, std::vector<int16_t>* pcm) {
  Song* song = LoadEmbeddedSong();
  ASSERT_NE(song, nullptr);
  Player player;
  Player::State& state = player.state();
  PrepareRingWithoutDevice(state, song);
  for (int32_t b = 0; b < blocks; ++b) {
    const int32_t ring = state.output.fillIndex.load();
    FillBlock(state);
    const BlockStamp& stamp = state.output.stamps[ring];
    stamps->push_back(Stamp{stamp.order.load(), stamp.row.load(), static_cast<int32_t>(stamp.time.load())});
    const int16_t* blockPcm = state.output.ring.get() + static_cast<size_t>(ring) * BlockFrames * 2;
    pcm->insert(pcm->end(), blockPcm, blockPcm + 2 * BlockFrames);
  }
  StopPlayback(state);
  FreeSong(song);
}

class CaptureTest : public ::testing::Test, public CaptureSink {
 protected:
  void SetUp() override {
    // The sprites as the show loads them, to compare drawn pixels with.
    OfflinePresenter presenter(OfflinePresenter::Keep::None);
    ScriptedKeyboard keyboard;
    ASSERT_TRUE(OpenShowDisplay(presenter, keyboard));
    PrepareShow();
    int width = 0, height = 0;
    loading = SpritePixels(LoadingPictureSprite, &width, &height);
    logo = SpritePixels(LogoPictureSprite, &width, &height);
    bouncer = SpritePixels(BouncerSprite, &width, &height);
    starA = SpritePixels(StarSpriteA, &width, &height);
    trail = SpritePixels(TrailSprite, &width, &height);
    CloseDisplay();
    records.reserve(6000);
    pcm.reserve(size_t{80} * MixRate * 2);
  }

  void Start(int64_t first, int64_t expectedEnd) override {
    EXPECT_EQ(first, 0);
    expectedEndFrame = expectedEnd;
  }

  bool WriteFrame(const CapturedFrame& frame) override {
    // From the first frame on, nothing may allocate: the show, the device and the mixing thread.
    countingAllocations = true;
    pixels = frame.pixels;
    const int32_t before = records.empty() ? StateLoading : records.back().stateAfter;
    records.push_back(FrameRecord{frame.index, frame.audioFrame, frame.order, frame.row, frame.timeMilliseconds,
                                  frame.showState});
    const double seconds = static_cast<double>(frame.index) / Fps;
    if (frame.index == 5 * Fps) CheckLoadingScreen(frame);
    if (frame.index == 12 * Fps) CheckWobble(frame);
    if (frame.index == 20 * Fps) CheckBouncers(before);
    if (frame.index == 40 * Fps) CheckStars(before);
    if (frame.index == 60 * Fps) CheckTrail(before);
    if (frame.order == FinalOrder) lastFrameSeconds = seconds;
    return true;
  }

  bool WriteAudio(const int16_t* samples, int32_t frames) override {
    pcm.insert(pcm.end(), samples, samples + 2 * static_cast<size_t>(frames));
    // The show is over with this frame's audio; what follows is shutdown.
    if (records.back().order == FinalOrder) countingAllocations = false;
    return true;
  }

  uint32_t Pixel(int x, int y) const { return pixels[y * ScreenWidth + x]; }

  void CheckLoadingScreen(const CapturedFrame& frame) {
    EXPECT_EQ(frame.showState, StateLoading);
    const int width = LoadingBarWidth(frame.order, frame.row);
    EXPECT_GT(width, 0);
    EXPECT_EQ(Pixel(231, 382), White);               // the bar's frame
    EXPECT_EQ(Pixel(234 + width - 1, 420), White);   // the bar's end
    EXPECT_EQ(Pixel(234 + width, 420), 0u);          // and the black beyond it
    EXPECT_EQ(Pixel(320, 100), loading[100 * ScreenWidth + 320]);
    EXPECT_FALSE(HasScrollText());
  }

  // Every logo line shifted by the wave at this frame's song time, black where no line reaches.
  void CheckWobble(const CapturedFrame& frame) {
    EXPECT_EQ(frame.showState, StateScroller | StateWobble);
    const float seconds = static_cast<float>(frame.timeMilliseconds) / 1000.0f;
    const float amplitude = WobbleAmplitudeAt(seconds);
    ASSERT_LT(amplitude, -50.0f);
    int mismatches = 0, shifted = 0;
    for (int y = 0; y < 440; y += 3) {
      const float angle = static_cast<float>(y) / 20.0f + seconds * 15.0f;
      const int offset = ScreenCoordinate(static_cast<float>(std::sin(static_cast<double>(angle)) * amplitude));
      shifted += offset != 0;
      for (int x = 0; x < ScreenWidth; x += 4) {
        const int source = x - offset;
        const uint32_t expected = source >= 0 && source < ScreenWidth ? logo[y * ScreenWidth + source] : 0u;
        mismatches += Pixel(x, y) != expected;
      }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(shifted, 100);
    EXPECT_TRUE(HasScrollText());
  }

  void CheckBouncers(int32_t before) {
    EXPECT_EQ(before, StateScroller | StateBouncers);
    int shown = 0;
    for (int i = 0; i < BouncerCount; ++i) {
      shown += ShowsSprite(bouncer, 90, ScreenCoordinate(bouncerX[i]), ScreenCoordinate(bouncerY[i]));
    }
    EXPECT_GE(shown, 4);
    EXPECT_TRUE(HasScrollText());
  }

  void CheckStars(int32_t before) {
    EXPECT_EQ(before, StateScroller | StateBouncers | StateStars);
    int stars = 0;
    for (int i = 0; i < StarCount; ++i) {
      const int x = ScreenCoordinate(starAX[i]), y = ScreenCoordinate(starAY[i]);
      if (x >= 0 && x <= ScreenWidth - 16 && y >= 0 && y <= 444 - 16) stars += ShowsSprite(starA, 16, x, y);
    }
    EXPECT_GE(stars, 10);
    int bouncers = 0;
    for (int i = 0; i < BouncerCount; ++i) {
      bouncers += ShowsSprite(bouncer, 90, ScreenCoordinate(bouncerX[i]), ScreenCoordinate(bouncerY[i]));
    }
    EXPECT_GE(bouncers, 3);
    EXPECT_TRUE(HasScrollText());
  }

  void CheckTrail(int32_t before) {
    EXPECT_EQ(before, StateScroller | StateTrail);
    int shown = 0;
    for (int i = 0; i < TrailLength; i += 5) {
      shown += ShowsSprite(trail, 32, ScreenCoordinate(trailX[i]), ScreenCoordinate(trailY[i]));
    }
    EXPECT_GE(shown, 1);
    EXPECT_TRUE(ShowsSprite(trail, 32, ScreenCoordinate(trailX[0]), ScreenCoordinate(trailY[0])));
    for (int i = 0; i < BouncerCount; ++i) {
      EXPECT_FALSE(ShowsSprite(bouncer, 90, ScreenCoordinate(bouncerX[i]), ScreenCoordinate(bouncerY[i])));
    }
    EXPECT_TRUE(HasScrollText());
  }

  // The scroll text keeps the rows from 440 down: sprites count only above it.
  bool ShowsSprite(const std::vector<uint32_t>& sprite, int width, int x, int y) const {
    return FrameShowsSprite(pixels, sprite, width, x, y, 440);
  }
  bool HasScrollText() const { return FrameHasScrollText(pixels); }

  // The audio time of the first frame after which ShowState is state.
  double FirstFrameInState(int32_t state) const {
    for (const FrameRecord& r : records)
      if (r.stateAfter == state) return static_cast<double>(r.index) / Fps;
    return -1.0;
  }

  std::vector<uint32_t> loading, logo, bouncer, starA, trail;
  const uint32_t* pixels = nullptr;
  std::vector<FrameRecord> records;
  std::vector<int16_t> pcm;
  int64_t expectedEndFrame = 0;
  double lastFrameSeconds = -1.0;
};

TEST_F(CaptureTest, WholeIntroFollowsItsAudioFrameByFrame) {
  // The count sees allocations: a call through a volatile pointer cannot be optimised away.
  void* (*volatile allocate)(std::size_t) = &::operator new;
  countingAllocations = true;
  operator delete(allocate(16));
  countingAllocations = false;
  ASSERT_EQ(countedAllocations.exchange(0), 1);

  const CaptureResult result = CaptureIntro(CaptureSettings{Fps, 0.0, -1.0}, *this);
  countingAllocations = false;
  ASSERT_EQ(result.end, CaptureEnd::ShowEnded) << result.message;
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(countedAllocations.load(), 0) << "frames allocated";

  // Ends on the first frame that hears order 14, with that frame's audio.
  EXPECT_EQ(records.back().order, FinalOrder);
  EXPECT_EQ(records[records.size() - 2].order, FinalOrder - 1);
  EXPECT_EQ(result.frames, static_cast<int64_t>(records.size()));
  EXPECT_EQ(result.audioFrames, CaptureAudioFrame(result.frames, Fps));
  EXPECT_NEAR(static_cast<double>(expectedEndFrame), static_cast<double>(result.frames), 2.0);

  // Picture follows sound: every frame read the stamp of the block heard at its moment, and the
  // captured audio is the song's own from sample 0, so frame i sits at i / 60 s of the file.
  std::vector<Stamp> stamps;
  std::vector<int16_t> reference;
  RenderReference(static_cast<int32_t>(result.audioFrames / BlockFrames) + 2, &stamps, &reference);
  int wrongPositions = 0;
  for (const FrameRecord& r : records) {
    EXPECT_EQ(r.audioFrame, r.index * MixRate / Fps);
    const Stamp& heard = stamps[static_cast<size_t>(r.audioFrame / BlockFrames)];
    wrongPositions += r.order != heard.order || r.row != heard.row || r.time != heard.time;
  }
  EXPECT_EQ(wrongPositions, 0);
  ASSERT_EQ(pcm.size(), static_cast<size_t>(result.audioFrames) * 2);
  EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), reference.begin())) << "captured audio differs from the song";

  // The timeline at the audio times it is built on (5.12 s per order position), within a frame.
  EXPECT_NEAR(FirstFrameInState(StateScroller | StateWobble), 10.24, FrameSeconds);
  EXPECT_NEAR(FirstFrameInState(StateScroller | StateBouncers | StateStars), 25.6, FrameSeconds);
  EXPECT_NEAR(FirstFrameInState(StateScroller | StateTrail), 51.2, FrameSeconds);
  EXPECT_NEAR(lastFrameSeconds, 71.68, FrameSeconds);
  // The wobble ends once the song time heard passes 16.2 s: at the start of the first block whose
  // stamp says so, about 17.06 s into the audio.
  size_t block = 0;
  while (block < stamps.size() && WobbleAmplitudeAt(static_cast<float>(stamps[block].time) / 1000.0f) <= 240.0f) ++block;
  const double wobbleEndAudio = static_cast<double>(block) * BlockFrames / MixRate;
  EXPECT_NEAR(wobbleEndAudio, 17.06, 0.03);
  const double wobbleEnd = FirstFrameInState(StateScroller | StateBouncers);
  EXPECT_GE(wobbleEnd, wobbleEndAudio);
  EXPECT_LT(wobbleEnd, wobbleEndAudio + FrameSeconds);
}

}  // namespace
