// Row processing: on the first tick of every row each channel reads its cell. This file owns the
// row-start part of every effect; the song-flow effects (jumps, breaks, loops, delays, speed and
// tempo) decide which row comes next.
#include "player/row.h"

#include "player/channel.h"
#include "player/effects.h"
#include "player/sequencer.h"
#include "player/song.h"

namespace {

const NoteCell EmptyRow[MaxChannels] = {};

// Set by a position jump, read by a pattern break later in the same row.
bool rowHasPositionJump = false;

void PositionJump(Song* song, uint8_t param) {
  song->nextRow = 0;
  song->nextOrderPosition = param >= song->songLength ? 0 : param;
  rowHasPositionJump = true;
}

void PatternBreak(Song* song, uint8_t param) {
  const int32_t row = 10 * (param >> 4) + (param & 0x0F);
  song->nextRow = row > 63 ? 0 : row;
  if (!rowHasPositionJump) {
    song->nextOrderPosition = song->orderPosition + 1;
    if (song->nextOrderPosition >= song->songLength) song->nextOrderPosition = 0;
  }
}

void SetSpeedTempo(Song* song, uint8_t param) {
  if (param < 32) {
    song->speed = param;
  } else {
    SetSongBpm(song, param);
  }
}

// E6y: y = 0 marks the loop start; y > 0 plays the rows from there y + 1 times in all.
void PatternLoop(Song* song, Channel& channel, uint8_t y) {
  if (y == 0) {
    channel.loopStartRow = song->row;
    return;
  }
  channel.loopCounter = channel.loopCounter == 0 ? y : channel.loopCounter - 1;
  if (channel.loopCounter != 0) song->nextRow = channel.loopStartRow;
}

// EEy: the row lasts y more rows' worth of ticks, at the speed in force now.
void PatternDelay(Song* song, uint8_t y) { song->patternDelayTicks = y * song->speed; }

void ExtendedRowStart(Song* song, Channel& channel, uint8_t param) {
  const uint8_t y = param & 0x0F;
  switch (param >> 4) {
    case ExtendedPatternLoop: PatternLoop(song, channel, y); break;
    case ExtendedPatternDelay: PatternDelay(song, y); break;
    default: break;
  }
}

void EffectRowStart(Song* song, Channel& channel, const NoteCell& cell) {
  switch (cell.effect) {
    case EffectPositionJump: PositionJump(song, cell.param); break;
    case EffectPatternBreak: PatternBreak(song, cell.param); break;
    case EffectExtended: ExtendedRowStart(song, channel, cell.param); break;
    case EffectSetSpeedTempo: SetSpeedTempo(song, cell.param); break;
    default: break;
  }
}

}  // namespace

const NoteCell* CurrentRowCells(const Song* song) {
  const Pattern& pattern = song->patterns[song->orderTable[song->orderPosition]];
  if (pattern.cells == nullptr) return nullptr;
  if (song->row < 0 || song->row >= pattern.rowCount) return EmptyRow;
  return pattern.cells + static_cast<int64_t>(song->row) * song->channelCount;
}

void ProcessRow(Song* song) {
  song->nextOrderPosition = -1;
  song->nextRow = -1;
  rowHasPositionJump = false;
  const NoteCell* cells = CurrentRowCells(song);
  if (cells == nullptr) return;
  for (int i = 0; i < song->channelCount; ++i) {
    EffectRowStart(song, ChannelTable[i], cells[i]);
  }
}
