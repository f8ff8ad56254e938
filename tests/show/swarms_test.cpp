// The sprite swarms: the order of the start-up random draws, motion by song time, the bounces at
// the bounds, stars put back only while the order is below 9, and the trail's history.
#include <vector>

#include "show/effects.h"
#include "show/resources.h"
#include "tests/show/show_fixture.h"

namespace {

TEST(ScreenCoordinateTest, RoundsHalvesToEvenAndStaysInRange) {
  struct Case {
    float value;
    int expected;
  };
  const Case cases[] = {{0.5f, 0}, {1.5f, 2}, {2.5f, 2}, {-0.5f, 0}, {-1.5f, -2}, {10.49f, 10}, {-3.0f, -3}};
  for (const Case& c : cases) EXPECT_EQ(ScreenCoordinate(c.value), c.expected) << c.value;
  EXPECT_LE(ScreenCoordinate(-1e30f), -ScreenWidth);
  EXPECT_GE(ScreenCoordinate(1e30f), ScreenWidth);
}

// The draws InitBouncers and InitStars must make, in their order, from a fresh seed.
TEST(SwarmStartTest, RandomDrawsComeInTheirFixedOrder) {
  SeedRandom(ShowSeed);
  std::vector<float> expected;
  for (int i = 0; i < BouncerCount; ++i) {
    expected.push_back(static_cast<float>(100 - RandomUpTo(200)) / 50.0f);
    expected.push_back(static_cast<float>(100 - RandomUpTo(200)) / 50.0f);
    expected.push_back(static_cast<float>(RandomUpTo(550)));
    expected.push_back(static_cast<float>(RandomUpTo(380)));
  }
  for (int i = 0; i < StarCount; ++i) {
    for (int layer = 0; layer < 2; ++layer) {
      expected.push_back(-(static_cast<float>(RandomUpTo(200)) / 50.0f + 4.0f));
      expected.push_back(static_cast<float>(RandomUpTo(640) + 640));
      expected.push_back(static_cast<float>(RandomUpTo(480)));
    }
  }
  ResetShowVariables();
  SeedRandom(ShowSeed);
  InitBouncers();
  InitStars();
  std::vector<float> actual;
  for (int i = 0; i < BouncerCount; ++i) {
    for (float v : {bouncerVelocityX[i], bouncerVelocityY[i], bouncerX[i], bouncerY[i]}) actual.push_back(v);
  }
  for (int i = 0; i < StarCount; ++i) {
    for (float v : {starASpeed[i], starAX[i], starAY[i], starBSpeed[i], starBX[i], starBY[i]}) actual.push_back(v);
  }
  EXPECT_EQ(actual, expected);
  for (int i = 0; i < StarCount; ++i) {
    EXPECT_GE(starAX[i], 640.0f);  // every star starts to the right of the screen
    EXPECT_GE(starBSpeed[i], -8.0f);
    EXPECT_LE(starBSpeed[i], -4.0f);
  }
}

class SwarmTest : public ShowTest {
 protected:
  // frameStep = (songSeconds - lastStepSeconds) x 100; steps here are exact in binary (12.5, 25, 100).
  void SetFrameStep(float hundredths) {
    lastStepSeconds = 20.0f;
    songSeconds = 20.0f + hundredths / 100.0f;
  }
  void PlaceBouncer(float x, float y, float vx, float vy) {
    bouncerX[0] = x;
    bouncerY[0] = y;
    bouncerVelocityX[0] = vx;
    bouncerVelocityY[0] = vy;
  }
};

TEST_F(SwarmTest, BouncersSetOntoTheBoundWhenTheyCrossIt) {
  struct Case {
    const char* what;
    float x, y, vx, vy, step;
    float endX, endY, endVX, endVY;
  };
  const Case cases[] = {
      {"no time passed", 300, 200, 1.5f, -2, 0, 300, 200, 1.5f, -2},
      {"500 to 700 in one step", 500, 200, 2, 0, 100, 550, 200, -2, 0},
      {"exactly on the right and bottom bounds", 537.5f, 377.5f, 0.5f, 0.5f, 25, 550, 390, 0.5f, 0.5f},
      {"past the bottom: 390, not 379", 100, 385, 0, 1, 12.5f, 100, 390, 0, -1},
      {"past the left and top", 5, 3, -1, -1, 12.5f, 0, 0, 1, 1},
      {"exactly on the left and top bounds", 6.25f, 6.25f, -0.5f, -0.5f, 12.5f, 0, 0, -0.5f, -0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlaceBouncer(c.x, c.y, c.vx, c.vy);
    SetFrameStep(c.step);
    StepBouncers();
    EXPECT_FLOAT_EQ(bouncerX[0], c.endX);
    EXPECT_FLOAT_EQ(bouncerY[0], c.endY);
    EXPECT_FLOAT_EQ(bouncerVelocityX[0], c.endVX);
    EXPECT_FLOAT_EQ(bouncerVelocityY[0], c.endVY);
  }
}

TEST_F(SwarmTest, BouncerIsDrawnKeyedAtItsRoundedPosition) {
  int width = 0, height = 0;
  const std::vector<uint32_t> sprite = SpritePixels(BouncerSprite, &width, &height);
  for (int i = 1; i < BouncerCount; ++i) bouncerX[i] = bouncerY[i] = -500.0f;
  PlaceBouncer(100.5f, 390, 0, 0);  // x rounds to 100 (halves to even); 11 rows below the screen
  SetFrameStep(0);
  FillScreen(0, 0, 0);
  StepBouncers();
  const int middle = (height / 2) * width + width / 2;
  EXPECT_EQ(ScreenPixel(100 + width / 2, 390 + height / 2), sprite[middle]);
  EXPECT_EQ(ScreenPixel(100, 390), sprite[0]);  // the corner is see-through black
}

TEST_F(SwarmTest, StarsArePutBackOnlyAfterLeavingAndBeforeOrderNine) {
  SetFrameStep(0);
  songOrder = 5;
  starAX[0] = 0.0f;  // on the edge: not gone yet
  starAY[0] = 100.0f;
  starBX[0] = -3.0f;  // gone in the last step: put back now
  starBY[0] = 100.0f;
  StepStars();
  EXPECT_EQ(starAX[0], 0.0f);
  EXPECT_EQ(starAY[0], 100.0f);
  EXPECT_GE(starBX[0], 640.0f);
  EXPECT_LE(starBX[0], 1280.0f);

  // From order 9 on nothing is put back and no random number is drawn.
  for (int i = 0; i < StarCount; ++i) starAX[i] = starBX[i] = -50.0f;
  SeedRandom(99);
  const int firstDraw = RandomUpTo(1000000);
  SeedRandom(99);
  songOrder = 9;
  SetFrameStep(12.5f);
  StepStars();
  EXPECT_EQ(RandomUpTo(1000000), firstDraw);
  EXPECT_FLOAT_EQ(starAX[0], -50.0f + starASpeed[0] * 12.5f);
}

TEST_F(SwarmTest, StarsMoveBySongTimeAndKeepTheirHeight) {
  songOrder = 6;
  const float x = starAX[3], y = starAY[3], bx = starBX[3];
  SetFrameStep(0);
  StepStars();
  EXPECT_EQ(starAX[3], x);
  SetFrameStep(25);
  StepStars();
  EXPECT_FLOAT_EQ(starAX[3], x + starASpeed[3] * 25.0f);
  EXPECT_FLOAT_EQ(starBX[3], bx + starBSpeed[3] * 25.0f);
  EXPECT_EQ(starAY[3], y);
}

TEST_F(SwarmTest, TrailGrowsOneElementPerFrameBehindItsHead) {
  int width = 0, height = 0;
  const std::vector<uint32_t> sprite = SpritePixels(TrailSprite, &width, &height);
  songSeconds = 50.0f;
  FillScreen(0, 0, 0);
  StepTrail();
  for (int i = 1; i < TrailLength; ++i) {
    EXPECT_EQ(trailX[i], -100.0f);
    EXPECT_EQ(trailY[i], -100.0f);
  }
  // Only the head is on the screen, wholly inside it.
  EXPECT_GE(trailX[0], 120.0f);
  EXPECT_LE(trailX[0], 520.0f);
  EXPECT_GE(trailY[0], 10.0f);
  EXPECT_LE(trailY[0], 410.0f);
  const int headX = ScreenCoordinate(trailX[0]), headY = ScreenCoordinate(trailY[0]);
  int lit = 0;
  for (const uint32_t p : ScreenCopy()) lit += p != 0;
  int spriteLit = 0;
  for (const uint32_t p : sprite) spriteLit += p != 0;
  EXPECT_EQ(lit, spriteLit);
  EXPECT_EQ(ScreenPixel(headX + 16, headY + 16), sprite[16 * width + 16]);

  std::vector<float> heads = {trailX[0]};
  for (int frame = 1; frame < TrailLength; ++frame) {
    songSeconds += 0.02f;
    StepTrail();
    heads.push_back(trailX[0]);
  }
  // Element i holds the head of i frames ago.
  for (int i = 0; i < TrailLength; ++i) EXPECT_EQ(trailX[i], heads[TrailLength - 1 - i]) << i;
}

}  // namespace
