// The replayer's clock. The block filler calls SongTick through the replayer's tickHandler whenever
// the frames of the current tick are used up; the row and tick work is the rules' of the replayer's
// profile (rules.h): row.cpp and tick_effects.cpp for XM, pt2_rules.cpp, st3_rules.cpp.
#include "player/replay/sequencer.h"

#include <algorithm>
#include <cmath>

#include "player/replay/replayer.h"
#include "pelvoxa/song.h"

void SetSongBpm(Replayer& r, int32_t bpm) {
  r.bpm = bpm;
  if (bpm <= 0) {
    // Only a file header can ask for this (the tempo effect sets 32..255); the loader rejects it,
    // and a tick is kept finite should a caller pass it anyway.
    r.framesPerTick = r.mixRate * 5 / 2;
    return;
  }
  // The historic formula with its single-precision constants, evaluated in double precision: for
  // every bpm 1..255 it equals floor(mixRate * 2.5 / bpm) (110250 / bpm at 44100 Hz).
  const double quarter = static_cast<double>(0.4f);
  const double thousand = static_cast<double>(1000.0f);
  const double milli = static_cast<double>(0.001f);
  r.framesPerTick = static_cast<int32_t>(r.mixRate * (thousand / (bpm * quarter)) * milli);
  // The host's tempo factor shortens or lengthens the tick the song asks for (never below a frame).
  if (r.tempoFactor != 1.0) {
    r.framesPerTick = std::max(1, static_cast<int32_t>(std::lround(r.framesPerTick / r.tempoFactor)));
  }
}

void ResetReplayer(Replayer& r, const Song* song) {
  static_cast<PlayState&>(r) = PlayState{};
  r.song = song;
  r.tempoFactor = 1.0;
  r.pitchFactor = 1.0;
  ClearVoices(r.voices);
  r.globalVolume = song->initialGlobalVolume;
  r.speed = song->defaultSpeed;
  r.rowHasPositionJump = false;
  r.nextPatternRow = 0;
  r.patternDelayRows = 0;
  r.pendingBpm = 0;
  SetSongBpm(r, song->defaultBpm);
  for (int i = 0; i < MaxChannels; ++i) {
    r.channels[i] = Channel{};
    r.channels[i].voice = &r.voices[i];
  }
  if (r.rules->startChannels != nullptr) r.rules->startChannels(r);
  r.finetunes.assign(static_cast<size_t>(std::max(song->sampleCount, 0)), 0);
  for (int i = 0; i < song->instrumentCount; ++i) {
    const Instrument& instrument = song->instruments[i];
    for (int j = 0; j < instrument.sampleCount; ++j) {
      const Sample* sample = instrument.samples[j];
      if (sample != nullptr && sample->index >= 0 && sample->index < song->sampleCount)
        r.finetunes[static_cast<size_t>(sample->index)] = sample->finetune;
    }
  }
}

namespace {

// A restart position outside the order list would name a pattern that may not exist: restart at 0.
int32_t RestartOrder(const Song& song) {
  if (song.restartPosition < 0 || song.restartPosition >= song.songLength) return 0;
  return song.restartPosition;
}

// Where the row after this one is, when no jump, break or loop of this row said so.
void FindNextRow(Replayer& r, const Song& song) {
  r.nextRow = r.row + 1;
  const Pattern& pattern = song.patterns[song.orderTable[r.orderPosition]];
  if (r.nextRow >= pattern.rowCount) {
    r.nextOrderPosition = r.orderPosition + 1;
    if (r.nextOrderPosition >= song.songLength) r.nextOrderPosition = RestartOrder(song);
    // After a pattern loop the tracker starts the next pattern at the loop's start row (roadblas,
    // PatLoop-Break, PatLoop-Overflow).
    r.nextRow = r.flags.patternLoopCarriesRow ? r.nextPatternRow : 0;
  }
}

// A pattern delay on a row that also jumps, breaks or loops (patternDelayPassesJumpTarget): the
// tracker goes to the target after the row's first pass and plays the repetitions there, reading
// no cells, and the end of each repetition steps the row on. The target row is thus passed over:
// playback goes on from the row after it, or from the next order position when that row lies past
// the target pattern's end (at the loop's start row after a loop, as patternLoopCarriesRow has it).
void PassJumpTarget(Replayer& r, const Song& song) {
  const bool orderChanges = r.nextOrderPosition >= 0;
  const int32_t order = orderChanges ? r.nextOrderPosition : r.orderPosition;
  ++r.nextRow;
  if (r.nextRow < song.patterns[song.orderTable[order]].rowCount) return;
  r.nextOrderPosition = order + 1 >= song.songLength ? RestartOrder(song) : order + 1;
  r.nextRow = !orderChanges && r.flags.patternLoopCarriesRow ? r.nextPatternRow : 0;
}

// Tick 0 of a row: the pending position takes effect, the row is processed and the next one found.
void StartRow(Replayer& r, const Song& song) {
  if (r.nextOrderPosition >= 0) {
    r.orderPosition = r.nextOrderPosition;
    r.nextPatternRow = 0;
  }
  if (r.nextRow >= 0) r.row = r.nextRow;
  r.patternDelayRows = 0;
  r.rules->startRow(r);
  // The repetitions last as long as the row at the speed it ends up with (PatternDelay-NoteDelay).
  if (r.flags.patternDelayRepeatsRow) r.patternDelayTicks = r.patternDelayRows * r.speed;
  if (r.nextRow == -1) {
    FindNextRow(r, song);
  } else if (r.flags.patternDelayPassesJumpTarget && r.patternDelayRows > 0) {
    PassJumpTarget(r, song);
  }
}

}  // namespace

void SongTick(Replayer& r) {
  const Song& song = *r.song;
  // A tempo set on the tick before takes effect now (tempoChangeWaitsATick).
  if (r.pendingBpm != 0) {
    SetSongBpm(r, r.pendingBpm);
    r.pendingBpm = 0;
  }
  if (r.tick == 0) {
    StartRow(r, song);
  } else {
    r.rules->laterTick(r);
  }
  ++r.tick;
  if (r.tick >= r.speed + r.patternDelayTicks) {
    r.patternDelayTicks = 0;
    r.tick = 0;
  }
}

void RunSongTick(Replayer& r) {
  if (r.tickHandler != nullptr) {
    r.tickHandler(r);
  } else {
    SongTick(r);
  }
}
