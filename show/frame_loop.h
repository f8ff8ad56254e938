// The show's start-up around an open display and its frame loop: one frame per pass, the effects
// run in a fixed order under ShowState, and the timeline switches them by the song position.
//
//   OpenShowDisplay(presenter, keyboard);   // false: no display, nothing else to do
//   PrepareShow();                          // sprites, logo lines, font, random seed, swarms
//   ... start the song ...
//   PlayerSongPosition position(song);
//   RunShow(position, &stopRequested);     // or BeginShow() and RunFrame(position) once per frame
#pragma once

#include <atomic>
#include <cstdint>

#include "show/display.h"

struct Song;

// Where the show learns what is being heard: order position, row and song time in milliseconds.
class SongPosition {
 public:
  virtual ~SongPosition() = default;
  virtual int Order() = 0;
  virtual int Row() = 0;
  virtual int32_t TimeMilliseconds() = 0;
};

// The position of a playing song, from the player's block stamps (0, 0, 0 for a null song).
class PlayerSongPosition final : public SongPosition {
 public:
  explicit PlayerSongPosition(Song* song) : song_(song) {}
  int Order() override;
  int Row() override;
  int32_t TimeMilliseconds() override;

 private:
  Song* song_;
};

// The order position at which the show ends by itself, after presenting that frame.
constexpr int FinalOrder = 14;

// Zeroes the show's variables, opens the 640 x 480 x 32 display on the presenter with the window
// title and binds the keyboard. False when the display cannot be opened.
bool OpenShowDisplay(Presenter& presenter, Keyboard& keyboard);
// Everything between an open display and the song's start: images, logo lines, font, the seeded
// random generator and the sprites' start places.
void PrepareShow();
// One frame: reads the position, draws the active effects, presents, sleeps 1 ms and polls the
// keyboard. Returns false when the show is over (Escape down, or the order read was FinalOrder).
bool RunFrame(SongPosition& position);
// Puts the timeline at its start (the loading screen), ready for the first RunFrame.
void BeginShow();
// BeginShow, then runs frames until RunFrame ends the show or
// *stopRequested (may be null) becomes true; a stop request is seen after a whole frame.
void RunShow(SongPosition& position, const std::atomic<bool>* stopRequested);
