// Presenter and keyboard without a screen: the OfflinePresenter keeps presented frames in memory
// (all of them, the last one, or none, with an optional callback per frame) and writes them as PNG;
// the ScriptedKeyboard reports the keys a test or a capture tool sets.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "show/display.h"

struct OfflineFrame {
  int index = 0;  // 0 for the first frame presented after Open
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;  // 0x00RRGGBB, rows top to bottom

  uint32_t Pixel(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// What the callback sees of a frame while it is being presented; the pixels are valid only during
// the call.
struct OfflineFrameView {
  int index;
  int width;
  int height;
  const uint32_t* pixels;
};

class OfflinePresenter final : public Presenter {
 public:
  enum class Keep { All, Last, None };
  using FrameCallback = std::function<void(const OfflineFrameView&)>;

  explicit OfflinePresenter(Keep keep = Keep::Last) : keep_(keep) {}

  // Called for every presented frame, whatever is kept.
  void SetFrameCallback(FrameCallback callback) { callback_ = std::move(callback); }
  // Makes the next Open fail, to test what callers do without a display.
  void SetOpenFails(bool fails) { openFails_ = fails; }

  bool Open(int width, int height, const char* title) override;
  void Present(const uint32_t* pixels) override;
  void Close() override;

  bool IsOpen() const { return open_; }
  const std::string& Title() const { return title_; }
  // Frames presented since the last Open.
  int FrameCount() const { return frameCount_; }
  // The kept frames, oldest first (one at most with Keep::Last).
  const std::vector<OfflineFrame>& Frames() const { return frames_; }
  // The newest kept frame, null when none is kept.
  const OfflineFrame* LastFrame() const { return frames_.empty() ? nullptr : &frames_.back(); }

  // Writes a frame as an RGB PNG file; false when it cannot.
  static bool WriteFramePng(const OfflineFrame& frame, const std::string& path);

 private:
  Keep keep_;
  FrameCallback callback_;
  bool openFails_ = false;
  bool open_ = false;
  std::string title_;
  int width_ = 0;
  int height_ = 0;
  int frameCount_ = 0;
  std::vector<OfflineFrame> frames_;
};

// Keys set with SetKeyDown become visible at the next Poll, as with a real keyboard snapshot.
class ScriptedKeyboard final : public Keyboard {
 public:
  static constexpr int KeyCount = 512;

  void SetKeyDown(int scanCode, bool down);
  void Poll() override;
  bool IsDown(int scanCode) const override;
  int PollCount() const { return pollCount_; }

 private:
  std::array<bool, KeyCount> pending_{};
  std::array<bool, KeyCount> snapshot_{};
  int pollCount_ = 0;
};
