// The whole show on the offline presenter, driven by the embedded song's clock: the ShowState
// sequence, the order of the effects within the frames where the state changes, and pixels of a
// frame in every phase. Set PELVOXA_SHOW_FRAMES to a folder to keep those frames as PNG files.
#include <cmath>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "show/effects.h"
#include "show/resources.h"
#include "tests/show/scripted_position.h"
#include "tests/show/show_fixture.h"

namespace {

constexpr uint32_t White = 0xFFFFFF;

// One presented frame as OnFrame sees it. stateBefore is copied from the previous record's
// stateAfter, or is StateLoading for the first frame. stateAfter is ShowState read during the
// callback. starAX0 and bouncerX copy the globals so that a later frame can compare its step
// against this one.
struct FrameRecord {
  int order;
  int row;
  float seconds;
  int32_t stateBefore;
  int32_t stateAfter;
  float starAX0;
  float bouncerX[BouncerCount];
};

// Records and inspects every frame the presenter hands to the callback, and keeps a frame as a PNG
// whenever Inspect names it. SetUp loads the sprite pixels once for the comparisons.
class TimelineTest : public ShowTest {
 protected:
  void SetUp() override {
    ShowTest::SetUp();
    int width = 0, height = 0;
    // The width and height written back are not used; every sprite check passes the sprite's width
    // itself.
    loading = SpritePixels(LoadingPictureSprite, &width, &height);
    logo = SpritePixels(LogoPictureSprite, &width, &height);
    bouncer = SpritePixels(BouncerSprite, &width, &height);
    starA = SpritePixels(StarSpriteA, &width, &height);
    trail = SpritePixels(TrailSprite, &width, &height);
    records.reserve(4000);
    // Tests that set their own callback replace this one, so records and phasesSeen stay empty in
    // those tests.
    presenter.SetFrameCallback([this](const OfflineFrameView& frame) { OnFrame(frame); });
  }

  uint32_t Pixel(int x, int y) const { return pixels[y * ScreenWidth + x]; }

  void OnFrame(const OfflineFrameView& frame) {
    pixels = frame.pixels;
    // Because stateBefore chains from the last stateAfter, a change of ShowState appears as
    // stateBefore != stateAfter in exactly the frame that made it.
    FrameRecord record{songOrder, songRow, songSeconds, records.empty() ? StateLoading : records.back().stateAfter,
                       ShowState, starAX[0], {}};
    for (int i = 0; i < BouncerCount; ++i) record.bouncerX[i] = bouncerX[i];
    records.push_back(record);
    // previous is null only for the first record. That record's stateBefore is StateLoading, so it
    // always returns from the first two branches of Inspect, which never dereference previous.
    const FrameRecord* previous = records.size() > 1 ? &records[records.size() - 2] : nullptr;
    const std::string phase = Inspect(record, previous);
    if (!phase.empty()) Keep(frame, phase);
  }

  // Checks the frame when it is the first of a phase or a frame where the state changes, and names it.
  std::string Inspect(const FrameRecord& r, const FrameRecord* previous) {
    // Branch order matters here: every frame still in StateLoading ends in one of the first two
    // branches, so the later branches can rely on previous. Only row 32 of order 1 is named, which
    // keeps a single loading picture.
    if (r.stateBefore == StateLoading && r.order < 2) {
      CheckLoadingScreen(r);
      return r.order == 1 && r.row == 32 ? "1_loading" : "";
    }
    if (r.stateBefore == StateLoading) {
      CheckFirstLogoFrame(r);
      return "2_logo_over_loading";
    }
    // Saves the amplitude that ended the wobble and the amplitude at the previous frame's song
    // time, so the test body can check that 240 was crossed in this very frame.
    if ((r.stateBefore & StateWobble) && !(r.stateAfter & StateWobble)) {
      wobbleEndSeconds = r.seconds;
      wobbleEndAmplitude = wobbleAmplitude;
      previousWobbleAmplitude = WobbleAmplitudeAt(previous->seconds);
      return "3_wobble_end";
    }
    // This is the frame right after the wobble ended: the first one with bouncers before it runs
    // whose previous frame still had the wobble.
    if ((r.stateBefore & StateBouncers) && (previous->stateBefore & StateWobble)) {
      CheckFirstBouncerStep(r, *previous);
      return "4_bouncers";
    }
    if (r.stateBefore == (StateScroller | StateBouncers | StateStars) && r.order == 6 && r.row == 0) {
      CheckStarsOnScreen();
      return "5_stars";
    }
    if ((r.stateBefore & StateStars) && !(r.stateAfter & StateStars)) {
      CheckTrailSwitchFrame(r, *previous);
      return "6_order10";
    }
    // Every frame at FinalOrder lands here. A trailX of -100 marks a trail element that is not out
    // yet.
    if (r.order == FinalOrder) {
      EXPECT_NE(trailX[TrailLength - 1], -100.0f) << "all 30 trail elements are out by the end";
      EXPECT_TRUE(ShowsSprite(trail, 32, ScreenCoordinate(trailX[0]), ScreenCoordinate(trailY[0])));
      EXPECT_TRUE(HasScrollText());
      return "7_last_frame";
    }
    return "";
  }

  void CheckLoadingScreen(const FrameRecord& r) {
    const int width = LoadingBarWidth(r.order, r.row);
    ASSERT_EQ(Pixel(231, 382), White);
    ASSERT_EQ(Pixel(300, 384), 0u);  // the black row above the bar
    ASSERT_EQ(Pixel(20, 20), loading[20 * ScreenWidth + 20]);
    // With a width of 0 there is no last bar pixel to test, and the next check then finds column
    // 234 black.
    if (width > 0) {
      ASSERT_EQ(Pixel(234 + width - 1, 420), White);
    }
    ASSERT_EQ(Pixel(234 + width, 420), 0u);
    ASSERT_FALSE(HasScrollText());
  }

  // The loading screen is drawn first, the shifted logo lines over it, then the scroll text.
  void CheckFirstLogoFrame(const FrameRecord& r) {
    EXPECT_EQ(r.order, 2);
    EXPECT_EQ(r.stateAfter, StateScroller | StateWobble);
    EXPECT_LT(wobbleAmplitude, -200.0f);
    int besideLine = 0, onLine = 0;
    // Samples every 7th row and every 5th column. Each row is shifted by the sine of its angle
    // times the amplitude. For example, with an amplitude of -250 and a sine of 0.5 the offset is
    // -125, so x = 600 reads logo column 725. That column is past the screen, so the loading
    // screen shows there instead.
    for (int y = 0; y < 440; y += 7) {
      const float angle = static_cast<float>(y) / 20.0f + r.seconds * 15.0f;
      const int offset = static_cast<int>(
          std::lrintf(static_cast<float>(std::sin(static_cast<double>(angle)) * wobbleAmplitude)));
      for (int x = 0; x < ScreenWidth; x += 5) {
        const int source = x - offset;
        const bool covered = source >= 0 && source < ScreenWidth;
        const uint32_t expected = covered ? logo[y * ScreenWidth + source] : LoadingPixelWithFrame(x, y, r);
        EXPECT_EQ(Pixel(x, y), expected) << x << "," << y << " offset " << offset;
        // Both counts must be large, so the test proves that the shifted logo and the uncovered
        // loading screen were each checked.
        ++(covered ? onLine : besideLine);
      }
    }
    EXPECT_GT(besideLine, 500);
    EXPECT_GT(onLine, 500);
    EXPECT_TRUE(HasScrollText());
  }

  // Rebuilds the loading screen: a white frame over 230..621 × 381..452 around a black inside of
  // 233..618 × 384..449, plus white bar columns from 234 on rows 385..448. A bar width of 10
  // whitens columns 234..243.
  uint32_t LoadingPixelWithFrame(int x, int y, const FrameRecord& r) const {
    if (x >= 230 && x <= 621 && y >= 381 && y <= 452) {
      const bool inside = x >= 233 && x <= 618 && y >= 384 && y <= 449;
      const bool bar = x >= 234 && x < 234 + LoadingBarWidth(r.order, r.row) && y >= 385 && y <= 448;
      return !inside || bar ? White : 0;
    }
    return loading[y * ScreenWidth + x];
  }

  // The bouncers' first step moves them by one frame's song time, not by the time since start.
  void CheckFirstBouncerStep(const FrameRecord& r, const FrameRecord& previous) {
    // A scripted 40 ms frame gives a step of 4, so a velocity of 2 moves a bouncer 8 pixels.
    const float step = (r.seconds - previous.seconds) * 100.0f;
    int drawn = 0;
    for (int i = 0; i < BouncerCount; ++i) {
      const float expected = previous.bouncerX[i] + bouncerVelocityX[i] * step;
      // Only positions that stay within 0..550 are compared exactly; a step that leaves that range
      // is not checked.
      if (expected >= 0 && expected <= 550) {
        EXPECT_FLOAT_EQ(bouncerX[i], expected) << i;
      }
      drawn += ShowsSprite(bouncer, 90, ScreenCoordinate(bouncerX[i]), ScreenCoordinate(bouncerY[i]));
    }
    EXPECT_GE(drawn, 3);
    EXPECT_EQ(r.stateBefore, StateScroller | StateBouncers);
  }

  void CheckStarsOnScreen() {
    int seen = 0;
    for (int i = 0; i < StarCount; ++i) {
      const int x = ScreenCoordinate(starAX[i]), y = ScreenCoordinate(starAY[i]);
      // Only stars whose whole 16-pixel sprite lies on screen and above row 444 are tested.
      if (x >= 0 && x <= ScreenWidth - 16 && y >= 0 && y <= 444 - 16) seen += ShowsSprite(starA, 16, x, y);
    }
    EXPECT_GE(seen, 10);
  }

  // In the frame where the stars see order 10: the stars still step, the bouncers no longer draw,
  // and the trail's first frame shows its head alone.
  void CheckTrailSwitchFrame(const FrameRecord& r, const FrameRecord& previous) {
    EXPECT_EQ(r.order, 10);
    EXPECT_EQ(r.stateAfter, StateScroller | StateTrail);
    EXPECT_NE(r.starAX0, previous.starAX0) << "the stars stepped in this frame";
    int bouncersShown = 0;
    for (int i = 0; i < BouncerCount; ++i) {
      bouncersShown += ShowsSprite(bouncer, 90, ScreenCoordinate(bouncerX[i]), ScreenCoordinate(bouncerY[i]));
    }
    EXPECT_EQ(bouncersShown, 0);
    EXPECT_TRUE(ShowsSprite(trail, 32, ScreenCoordinate(trailX[0]), ScreenCoordinate(trailY[0])));
    EXPECT_EQ(trailX[1], -100.0f);
  }

  bool ShowsSprite(const std::vector<uint32_t>& sprite, int width, int x, int y) const {
    return FrameShowsSprite(pixels, sprite, width, x, y);
  }
  bool HasScrollText() const { return FrameHasScrollText(pixels); }

  void Keep(const OfflineFrameView& view, const std::string& name) {
    phasesSeen.insert(name);
    // The name goes into phasesSeen before the folder check, so phase coverage is tested whether
    // or not PNGs are written.
    const char* folder = std::getenv("PELVOXA_SHOW_FRAMES");
    if (folder == nullptr) return;
    // Copies the view's pixels into an owned OfflineFrame, which is what WriteFramePng takes.
    OfflineFrame frame{view.index, view.width, view.height,
                       std::vector<uint32_t>(view.pixels, view.pixels + view.width * view.height)};
    OfflinePresenter::WriteFramePng(frame, std::string(folder) + "/" + name + ".png");
  }

  std::vector<uint32_t> loading, logo, bouncer, starA, trail;
  const uint32_t* pixels = nullptr;
  std::vector<FrameRecord> records;
  std::set<std::string> phasesSeen;
  float wobbleEndSeconds = 0, wobbleEndAmplitude = 0, previousWobbleAmplitude = 0;
};

TEST_F(TimelineTest, EmbeddedSongClockRunsEveryPhaseInOrderAndEndsAtOrder14) {
  ScriptedSongPosition position(40);  // 25 frames per second of audio
  RunShow(position, nullptr);

  // The show ended by itself, on the first frame of order 14, after presenting it.
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().order, FinalOrder);
  EXPECT_EQ(records[records.size() - 2].order, FinalOrder - 1);
  EXPECT_EQ(presenter.FrameCount(), static_cast<int>(records.size()));

  // Collapses the per-frame states into their distinct sequence, starting from the first frame's
  // stateBefore.
  std::vector<int32_t> states = {records.front().stateBefore};
  for (const FrameRecord& r : records) {
    if (r.stateAfter != states.back()) states.push_back(r.stateAfter);
  }
  const std::vector<int32_t> expected = {0x01, 0x06, 0x0A, 0x1A, 0x22};
  EXPECT_EQ(states, expected);
  const std::set<std::string> phases = {"1_loading", "2_logo_over_loading", "3_wobble_end", "4_bouncers",
                                        "5_stars",   "6_order10",           "7_last_frame"};
  EXPECT_EQ(phasesSeen, phases) << "every phase's frame was checked";

  // The wobble ends on the first frame whose clamped amplitude is above 240, near 16.2 s.
  EXPECT_GT(wobbleEndAmplitude, 240.0f);
  // The previous frame is at or below 240 and this one is above it, so the wobble ended on the
  // crossing frame.
  EXPECT_LE(previousWobbleAmplitude, 240.0f);
  EXPECT_GT(wobbleEndSeconds, 16.2f);
  EXPECT_LT(wobbleEndSeconds, 16.25f);
}

TEST_F(TimelineTest, EscapeEndsTheShowAfterThePresentedFrame) {
  ScriptedSongPosition position(40);
  // Escape pressed during index 300, which is the 301st frame, stops the show after that frame is
  // presented. At 40 ms per frame that is about 12.04 s of audio.
  presenter.SetFrameCallback([this](const OfflineFrameView& frame) {
    if (frame.index == 300) keyboard.SetKeyDown(EscapeKey, true);
  });
  RunShow(position, nullptr);
  EXPECT_EQ(presenter.FrameCount(), 301);
  EXPECT_EQ(ShowState, StateScroller | StateWobble);  // 12 s of audio: still the logo
}

TEST_F(TimelineTest, StopRequestEndsTheShowAfterAWholeFrame) {
  ScriptedSongPosition position(40);
  // The stop is already requested before the run, yet the first frame is still presented whole.
  std::atomic<bool> stop{true};
  RunShow(position, &stop);
  EXPECT_EQ(presenter.FrameCount(), 1);
}

TEST_F(TimelineTest, WithoutASongTheLoadingScreenStaysWithAnEmptyBar) {
  // Without a song the bar stays empty. Escape at index 20 gives 21 presented frames.
  PlayerSongPosition silence(nullptr);
  presenter.SetFrameCallback([this](const OfflineFrameView& frame) {
    pixels = frame.pixels;
    EXPECT_EQ(Pixel(234, 420), 0u);
    EXPECT_EQ(Pixel(231, 382), White);
    if (frame.index == 20) keyboard.SetKeyDown(EscapeKey, true);
  });
  RunShow(silence, nullptr);
  EXPECT_EQ(presenter.FrameCount(), 21);
  EXPECT_EQ(ShowState, StateLoading);
}

}  // namespace
