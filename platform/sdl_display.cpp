// SdlPresenter: opens the window, uploads each frame into a streaming texture and presents it. When
// presentation does not wait for the retrace (no vsync, as with a software renderer on a virtual X
// server), frames are paced to the refresh rate against absolute deadlines, so the show neither
// spins nor drifts.
#include "platform/sdl_display.h"

#include <SDL.h>

#include <cstdlib>
#include <thread>

namespace {

constexpr int FallbackRefreshRate = 60;
// A swap chain may take a few frames without blocking before vsync holds presents back; this many
// presents in a row at more than twice the refresh rate mean that vsync does not work here.
constexpr int VsyncIgnoredAfter = 8;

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
  // The window is made at the desktop's size: where no window manager grows a full-screen window
  // (a bare X server), a 640 x 480 one would stay small while SDL renders for the whole screen.
  SDL_DisplayMode desktop;
  int windowWidth = width, windowHeight = height;
  if (SDL_GetDesktopDisplayMode(0, &desktop) == 0 && desktop.w > 0 && desktop.h > 0) {
    windowWidth = desktop.w;
    windowHeight = desktop.h;
  }
  window_ = SDL_CreateWindow(title != nullptr ? title : "", SDL_WINDOWPOS_CENTERED_DISPLAY(0),
                             SDL_WINDOWPOS_CENTERED_DISPLAY(0), windowWidth, windowHeight, SDL_WINDOW_FULLSCREEN_DESKTOP);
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
  SDL_RendererInfo info;
  paceByDeadline_ = SDL_GetRendererInfo(renderer_, &info) != 0 || (info.flags & SDL_RENDERER_PRESENTVSYNC) == 0;
  fastPresents_ = 0;
  lastPresent_ = std::chrono::steady_clock::now();
  nextDeadline_ = lastPresent_ + framePeriod_;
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

// With vsync the present above waited for the retrace, which paces the show; should presents keep
// coming back far sooner than a frame (vsync ignored, as some window systems do), pacing falls back
// to deadlines. Without vsync the present returned at once and a sleep to the next deadline follows.
// Deadlines advance by whole periods from the last one, so sleeps do not add up to drift, and a
// frame that is more than a period late starts the count afresh instead of rushing to catch up.
void SdlPresenter::PaceFrame() {
  const auto now = std::chrono::steady_clock::now();
  if (!paceByDeadline_) {
    const bool early = now - lastPresent_ < framePeriod_ / 2;
    fastPresents_ = early ? fastPresents_ + 1 : 0;
    lastPresent_ = now;
    if (fastPresents_ < VsyncIgnoredAfter) return;
    paceByDeadline_ = true;
    nextDeadline_ = now;
  }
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
