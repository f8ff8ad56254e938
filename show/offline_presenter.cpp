// The offline presenter and the scripted keyboard: frames go to memory (and PNG files on request),
// keys come from the test or tool that drives the show.
#include "show/offline_presenter.h"

#include "show/png_writer.h"

bool OfflinePresenter::Open(int width, int height, const char* title) {
  if (openFails_ || width <= 0 || height <= 0) return false;
  open_ = true;
  title_ = title != nullptr ? title : "";
  width_ = width;
  height_ = height;
  frameCount_ = 0;
  frames_.clear();
  return true;
}

void OfflinePresenter::Present(const uint32_t* pixels) {
  if (!open_ || pixels == nullptr) return;
  const int index = frameCount_++;
  if (callback_) callback_(OfflineFrameView{index, width_, height_, pixels});
  if (keep_ == Keep::None) return;
  if (keep_ == Keep::Last) frames_.clear();
  OfflineFrame& frame = frames_.emplace_back();
  frame.index = index;
  frame.width = width_;
  frame.height = height_;
  frame.pixels.assign(pixels, pixels + static_cast<std::size_t>(width_) * height_);
}

// The kept frames stay readable after Close, so a test can look at them once the show has ended.
void OfflinePresenter::Close() { open_ = false; }

bool OfflinePresenter::WriteFramePng(const OfflineFrame& frame, const std::string& path) {
  if (frame.pixels.size() != static_cast<std::size_t>(frame.width) * frame.height) return false;
  return WritePngRgb(path, frame.pixels.data(), frame.width, frame.height);
}

void ScriptedKeyboard::SetKeyDown(int scanCode, bool down) {
  if (scanCode >= 0 && scanCode < KeyCount) pending_[scanCode] = down;
}

void ScriptedKeyboard::Poll() {
  snapshot_ = pending_;
  ++pollCount_;
}

bool ScriptedKeyboard::IsDown(int scanCode) const {
  return scanCode >= 0 && scanCode < KeyCount && snapshot_[scanCode];
}
