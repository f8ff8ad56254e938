// SdlPresenter: opens the window, uploads each frame into a streaming texture and presents it. When
// presentation does not wait for the retrace (no vsync, as under a virtual X server), frames are
// paced to the refresh rate against absolute deadlines so that the show neither spins nor drifts.
#include "platform/sdl_display.h"

#include <SDL.h>

#include <cstdlib>
#include <thread>

namespace {

constexpr int FallbackRefreshRate = 60;

bool EnvironmentSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0';
}

}  // namespace

SdlPresenter::~SdlPresenter() { Close(); }

bool SdlPresenter::Fail(const std::string& what) {
  lastError_ = what;
  Close();
  return false;
}

bool SdlPresenter::Open(int width, int height, const char* title) {
  Close();
  lastError_.clear();
#if defined(__linux__)
  // Without a display server SDL could fall through to the console's own video driver and take the
  // screen from under a terminal; that happens only when SDL_VIDEODRIVER asks for it.
  if (!EnvironmentSet("SDL_VIDEODRIVER") && !EnvironmentSet("DISPLAY") && !EnvironmentSet("WAYLAND_DISPLAY")) {
    return Fail("no display: neither DISPLAY nor WAYLAND_DISPLAY is set (SDL_VIDEODRIVER can name a video driver)");
  }
#endif
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return Fail(std::string("cannot start SDL video: ") + SDL_GetError());
  videoStarted_ = true;

  // Losing the focus must not minimise the window: the show and the song run on regardless.
  SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
  window_ = SDL_CreateWindow(title != nullptr ? title : "", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width,
                             height, SDL_WINDOW_FULLSCREEN_DESKTOP);
  if (window_ == nullptr) return Fail(std::string("cannot create the window: ") + SDL_GetError());

  renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
  if (renderer_ == nullptr) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
  if (renderer_ == nullptr) return Fail(std::string("cannot create a renderer: ") + SDL_GetError());
  if (SDL_RenderSetLogicalSize(renderer_, width, height) != 0) {
    return Fail(std::string("cannot set the logical size: ") + SDL_GetError());
  }

  texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, width, height);
  if (texture_ == nullptr) return Fail(std::string("cannot create the frame texture: ") + SDL_GetError());
  // The frames' top byte is 0: as alpha it would make every pixel see-through.
  SDL_SetTextureBlendMode(texture_, SDL_BLENDMODE_NONE);
  width_ = width;

  SDL_ShowCursor(SDL_DISABLE);
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  SDL_RenderPresent(renderer_);

  SDL_DisplayMode mode;
  int refreshRate = FallbackRefreshRate;
  const int display = SDL_GetWindowDisplayIndex(window_);
  if (display >= 0 && SDL_GetDesktopDisplayMode(display, &mode) == 0 && mode.refresh_rate > 0) {
    refreshRate = mode.refresh_rate;
  }
  framePeriod_ = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::seconds(1)) / refreshRate;
  nextDeadline_ = std::chrono::steady_clock::now() + framePeriod_;
  return true;
}

void SdlPresenter::Present(const uint32_t* pixels) {
  if (renderer_ == nullptr || pixels == nullptr) return;
  SDL_UpdateTexture(texture_, nullptr, pixels, width_ * static_cast<int>(sizeof(uint32_t)));
  SDL_RenderClear(renderer_);
  SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
  SDL_RenderPresent(renderer_);
  HandlePendingEvents();
  PaceFrame();
}

// The keyboard reads SDL's key state, which pumping the queue keeps current; the events themselves
// are not needed. A request to close the window is ignored: the show ends only by its own rules.
void SdlPresenter::HandlePendingEvents() {
  SDL_Event event;
  while (SDL_PollEvent(&event) != 0) {
  }
}

// With vsync the present above already waited for the retrace and the deadline has passed; without
// it this sleeps to the next deadline. Deadlines advance by whole periods from the last one, and a
// frame that is more than a period late starts the count afresh instead of rushing to catch up.
void SdlPresenter::PaceFrame() {
  const auto now = std::chrono::steady_clock::now();
  if (now < nextDeadline_) {
    std::this_thread::sleep_until(nextDeadline_);
    nextDeadline_ += framePeriod_;
  } else if (now - nextDeadline_ > framePeriod_) {
    nextDeadline_ = now + framePeriod_;
  } else {
    nextDeadline_ += framePeriod_;
  }
}

void SdlPresenter::Close() {
  if (texture_ != nullptr) SDL_DestroyTexture(texture_);
  texture_ = nullptr;
  if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
  renderer_ = nullptr;
  if (window_ != nullptr) {
    SDL_ShowCursor(SDL_ENABLE);
    SDL_DestroyWindow(window_);
  }
  window_ = nullptr;
  if (videoStarted_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  videoStarted_ = false;
}
