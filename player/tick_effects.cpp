// Tick effects: ticks 1 and up of a row walk the channels over the same cells again.
#include "player/tick_effects.h"

#include "player/channel.h"
#include "player/row.h"
#include "player/song.h"

void ProcessTickEffects(Song* song) {
  const NoteCell* cells = CurrentRowCells(song);
  if (cells == nullptr) return;
  for (int i = 0; i < song->channelCount; ++i) {
    (void)cells[i];
  }
}
