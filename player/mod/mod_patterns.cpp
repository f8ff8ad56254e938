// MOD pattern cells: each 4 bytes hold a sample number split over two nibbles, a 12-bit Amiga period
// and the effect with its parameter. Periods become notes by ProTracker's table, which covers
// C-1..B-3 of its own notation (XM's C-3..B-5), widened by an octave either side for the files of
// trackers that reach past it.
#include <array>
#include <cstdlib>

#include "player/mod/mod_format.h"
#include "player/replay/effects.h"

namespace {

// ProTracker's periods for finetune 0, C-1..B-3.
constexpr std::array<uint16_t, 36> ProTrackerPeriods = {
    856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,  //
    428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,  //
    214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113};
// The octave below and the one above, as the trackers that write them use them.
constexpr std::array<uint16_t, 12> OctaveBelow = {1712, 1616, 1525, 1440, 1357, 1281, 1209, 1141, 1077, 1017, 961, 907};
constexpr std::array<uint16_t, 12> OctaveAbove = {107, 101, 95, 90, 85, 80, 76, 71, 67, 64, 60, 57};
// XM's note (one-based) of the octave below's C: ProTracker's C-1 is XM's C-3.
constexpr int FirstNote = 25;

uint16_t WidenedPeriod(int index) {
  if (index < 12) return OctaveBelow[static_cast<size_t>(index)];
  if (index < 48) return ProTrackerPeriods[static_cast<size_t>(index - 12)];
  return OctaveAbove[static_cast<size_t>(index - 48)];
}

}  // namespace

uint8_t ModNoteOfPeriod(uint16_t period) {
  if (period == 0) return 0;
  // The table's own periods map exactly; a period between two (a finetuned one written by another
  // tracker) takes the nearer note.
  int best = 0;
  int bestDistance = std::abs(period - WidenedPeriod(0));
  for (int i = 1; i < 60; ++i) {
    const int distance = std::abs(period - WidenedPeriod(i));
    if (distance < bestDistance) {
      best = i;
      bestDistance = distance;
    }
  }
  return static_cast<uint8_t>(FirstNote + best);
}

void DecodeModPattern(std::span<const uint8_t> stored, int channels, NoteCell* cells, int channelCount,
                      int firstChannel, bool extendedEffects) {
  for (int row = 0; row < ModRows; ++row) {
    for (int c = 0; c < channels; ++c) {
      const size_t at = (static_cast<size_t>(row) * static_cast<size_t>(channels) + static_cast<size_t>(c)) * ModCellBytes;
      if (at + ModCellBytes > stored.size()) return;  // the rest stays empty
      const uint8_t* bytes = stored.data() + at;
      NoteCell& cell = cells[row * channelCount + firstChannel + c];
      cell.note = ModNoteOfPeriod(static_cast<uint16_t>(((bytes[0] & 0x0F) << 8) | bytes[1]));
      cell.instrument = static_cast<uint8_t>((bytes[0] & 0xF0) | (bytes[2] >> 4));
      cell.effect = bytes[2] & 0x0F;
      cell.param = bytes[3];
      if (cell.effect == EffectExtended && !extendedEffects) cell.effect = cell.param = 0;
    }
  }
}
