// The intro's entry: opens the display, prepares the show, starts the embedded song, runs the frame
// loop until Escape, the song's last order position, Ctrl+C or SIGTERM, and shuts down in order.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/backends.h"
#include "platform/sdl_display.h"
#include "pelvoxa/default_player.h"
#include "show/display.h"
#include "show/embedded_song.h"
#include "show/frame_loop.h"

namespace {

std::atomic<bool> stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the stop flag is set from a signal handler");

extern "C" void RequestStop(int) { stopRequested.store(true); }

// Installed after the display is open, so that the display's own handlers cannot take the signals:
// the loop sees the flag after its current frame and the song and display are shut down as usual.
void InstallStopHandlers() {
  struct sigaction action = {};
  action.sa_handler = RequestStop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

int main() {
  std::unique_ptr<Presenter> presenter = MakePresenter();
  std::unique_ptr<Keyboard> keyboard = MakeKeyboard();
  if (!presenter || !keyboard) {
    std::fprintf(stderr, "intro: cannot open the display: PELVOXA_DISPLAY names no known display backend\n");
    return 1;
  }
  if (!OpenShowDisplay(*presenter, *keyboard)) {
    const auto* window = dynamic_cast<const SdlPresenter*>(presenter.get());
    const std::string reason = window != nullptr && !window->LastError().empty() ? window->LastError()
                                                                                 : "no 640x480 screen could be set up";
    std::fprintf(stderr, "intro: cannot open the display: %s\n", reason.c_str());
    return 1;
  }
  InstallStopHandlers();
  PrepareShow();

  // The timeline starts with playback, once every image and the font are ready. A song that does
  // not load or play leaves the position at 0: the loading screen stays until Escape.
  InstallAudioBackend();
  Song* song = LoadEmbeddedSong();
  PlaySong(song);

  PlayerSongPosition position(song);
  RunShow(position, &stopRequested);

  FreeSong(song);
  CloseDisplay();
  return 0;
}
