// The offline presenter's keep modes, callback and PNG output; the scripted keyboard's snapshot as
// seen through the show's keyboard service.
#include <cstdio>

#include "tests/show/display_fixture.h"

namespace {

// Builds a full-screen buffer of one colour. It is a temporary, so the pointer passed to Present
// is valid only until the end of that statement.
std::vector<uint32_t> Frame(uint32_t colour) { return std::vector<uint32_t>(ScreenWidth * ScreenHeight, colour); }

TEST(OfflinePresenterTest, KeepsAllTheLastOrNoFramesAndCallsBackForEach) {
  // The same three frames go through each keep mode, so the callback checks below must hold
  // whatever the presenter stores.
  for (const auto keep : {OfflinePresenter::Keep::All, OfflinePresenter::Keep::Last, OfflinePresenter::Keep::None}) {
    OfflinePresenter presenter(keep);
    std::vector<uint32_t> seen;
    // The callback must see the indices 0, 1 and 2 in call order. It records the bottom-right
    // pixel, the last element of each frame, so seen ends as the colours presented.
    presenter.SetFrameCallback([&](const OfflineFrameView& frame) {
      EXPECT_EQ(frame.index, static_cast<int>(seen.size()));
      seen.push_back(frame.pixels[frame.width * frame.height - 1]);
    });
    ASSERT_TRUE(presenter.Open(ScreenWidth, ScreenHeight, "t"));
    for (const uint32_t colour : {1u, 2u, 3u}) presenter.Present(Frame(colour).data());
    presenter.Close();
    // After Close, a Present adds no frame and does not run the callback: seen stays at three
    // colours and FrameCount at 3.
    presenter.Present(Frame(4).data());  // closed: not a frame
    EXPECT_EQ(seen, (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(presenter.FrameCount(), 3);
    const auto& frames = presenter.Frames();
    // Only the stored frames differ by mode. All keeps three, the first filled with colour 1. Last
    // keeps one, with index 2 and colour 3 at the far corner (639, 479). None keeps nothing, so
    // LastFrame is null.
    switch (keep) {
      case OfflinePresenter::Keep::All:
        ASSERT_EQ(frames.size(), 3u);
        EXPECT_EQ(frames[0].Pixel(5, 5), 1u);
        break;
      case OfflinePresenter::Keep::Last:
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].index, 2);
        EXPECT_EQ(presenter.LastFrame()->Pixel(639, 479), 3u);
        break;
      case OfflinePresenter::Keep::None: EXPECT_EQ(presenter.LastFrame(), nullptr); break;
    }
  }
}

TEST_F(DisplayTest, PresentedFrameWrittenAsPngLoadsBackUnchanged) {
  std::vector<uint32_t> picture;
  for (int i = 0; i < ScreenWidth * ScreenHeight; ++i) picture.push_back(static_cast<uint32_t>(i * 2654435761u) & 0xFFFFFF);
  ASSERT_TRUE(LoadSpritePixels(1, ScreenWidth, ScreenHeight, picture));
  DrawSpriteOpaque(1, 0, 0);
  PresentFrame();
  const std::string path = std::string(PELVOXA_BINARY_DIR) + "/offline_presenter_frame.png";
  ASSERT_NE(presenter.LastFrame(), nullptr);
  ASSERT_TRUE(OfflinePresenter::WriteFramePng(*presenter.LastFrame(), path));
  std::vector<uint8_t> bytes;
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    uint8_t buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(file);
  }
  std::remove(path.c_str());
  FillScreen(0, 0, 0);
  ASSERT_EQ(LoadSpritePng(2, bytes.data(), bytes.size()), 1);
  DrawSpriteOpaque(2, 0, 0);
  EXPECT_EQ(ScreenCopy(), picture);
  EXPECT_FALSE(OfflinePresenter::WriteFramePng(*presenter.LastFrame(), "/nonexistent-folder/frame.png"));
}

TEST(ScriptedKeyboardTest, KeysChangeOnlyAtPoll) {
  CloseDisplay();
  ScriptedKeyboard keyboard;
  EXPECT_FALSE(IsKeyDown(EscapeKey));  // no keyboard open
  OpenKeyboard(keyboard);
  keyboard.SetKeyDown(EscapeKey, true);
  EXPECT_FALSE(IsKeyDown(EscapeKey));
  PollKeyboard();
  EXPECT_TRUE(IsKeyDown(EscapeKey));
  EXPECT_FALSE(IsKeyDown(2));
  keyboard.SetKeyDown(EscapeKey, false);
  EXPECT_TRUE(IsKeyDown(EscapeKey));
  PollKeyboard();
  EXPECT_FALSE(IsKeyDown(EscapeKey));
  EXPECT_EQ(keyboard.PollCount(), 2);
  keyboard.SetKeyDown(-3, true);
  keyboard.SetKeyDown(100000, true);
  PollKeyboard();
  EXPECT_FALSE(IsKeyDown(-3));
  EXPECT_FALSE(IsKeyDown(100000));
  // CloseDisplay lets go of the keyboard.
  keyboard.SetKeyDown(EscapeKey, true);
  PollKeyboard();
  CloseDisplay();
  EXPECT_FALSE(IsKeyDown(EscapeKey));
}

}  // namespace
