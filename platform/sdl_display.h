// The SDL presenter: a desktop-full-screen window that shows the show's 640 x 480 frames scaled to
// the screen with the aspect kept (black borders), at the display's refresh rate.
#pragma once

#include <chrono>
#include <string>

#include "show/display.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

class SdlPresenter final : public Presenter {
 public:
  ~SdlPresenter() override;

  // False, with LastError() saying why, when there is no display or SDL cannot make the window.
  bool Open(int width, int height, const char* title) override;
  void Present(const uint32_t* pixels) override;
  void Close() override;

  const std::string& LastError() const { return lastError_; }

 private:
  bool Fail(const std::string& what);
  void HandlePendingEvents();
  void PaceFrame();

  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  bool videoStarted_ = false;
  int width_ = 0;
  std::string lastError_;
  std::chrono::steady_clock::duration framePeriod_{};
  bool paceByDeadline_ = true;  // no vsync, or vsync found not to hold presents back
  int fastPresents_ = 0;
  std::chrono::steady_clock::time_point lastPresent_{};
  std::chrono::steady_clock::time_point nextDeadline_{};
};
