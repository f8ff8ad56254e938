// IT's packed patterns into rows of cells: each row is a run of channel entries ended by a 0 byte;
// an entry names its channel, may give a new mask of what follows, and may repeat the channel's last
// note, instrument, volume or command. Notes, volume column and commands become the song model's
// (effects.h): a command's parameter stays IT's own, only Bxx is renumbered to the order list
// without its skip markers.
#include <algorithm>

#include "player/it/it_format.h"
#include "player/replay/effects.h"

namespace {

constexpr uint8_t EntryMaskFollows = 0x80;
constexpr int EntryChannelMask = 63;

// The last values an entry may repeat, per channel, within one pattern.
struct ChannelMemory {
  uint8_t mask = 0;
  uint8_t note = 0;
  uint8_t instrument = 0;
  uint8_t volume = 0;
  uint8_t command = 0;
  uint8_t param = 0;
};

uint8_t CellNote(uint8_t note) {
  if (note <= ItHighestNote) return static_cast<uint8_t>(note + 1);
  if (note == ItNoteOff) return KeyOffNote;
  if (note == ItNoteCut) return NoteCutNote;
  return NoteFadeNote;  // the tracker fades every other note byte out
}

uint8_t CellVolume(uint8_t volume) {
  // Values the tracker has no command for (125..127, 213 and above) do nothing.
  if (volume > ItHighestVolumeColumn || (volume > 124 && volume < 128)) return 0;
  return static_cast<uint8_t>(volume + ItVolumeColumnBase);
}

// A command letter (1 = A) and its parameter as the song model's effect.
void SetCommand(NoteCell& cell, uint8_t command, uint8_t param, const ItOrderMap& orders) {
  static constexpr uint8_t Effects[ItLastCommand + 1] = {
      0,                                // no command
      EffectSetSpeed,                   // A
      EffectPositionJump,               // B
      EffectPatternBreak,               // C
      EffectVolumeSlide,                // D
      EffectPortamentoDown,             // E
      EffectPortamentoUp,               // F
      EffectTonePortamento,             // G
      EffectVibrato,                    // H
      EffectTremor,                     // I
      EffectArpeggio,                   // J
      EffectVibratoVolumeSlide,         // K
      EffectTonePortamentoVolumeSlide,  // L
      EffectChannelVolume,              // M
      EffectChannelVolumeSlide,         // N
      EffectSampleOffset,               // O
      EffectPanningSlide,               // P
      EffectMultiRetrigger,             // Q
      EffectTremolo,                    // R
      EffectSpecial,                    // S
      EffectSetTempo,                   // T
      EffectFineVibrato,                // U
      EffectSetGlobalVolume,            // V
      EffectGlobalVolumeSlide,          // W
      EffectSetPanning,                 // X
      EffectPanbrello,                  // Y
      EffectMidiMacro,                  // Z
  };
  cell.effect = 0;
  cell.param = 0;
  if (command == 0 || command > ItLastCommand) return;  // later trackers' own commands are not played
  cell.effect = Effects[command];
  cell.param = param;
  if (cell.effect == EffectArpeggio && param == 0) cell.effect = EffectArpeggioRecall;
  if (cell.effect == EffectPositionJump) cell.param = param < orders.size() ? orders[param] : 0;
}

// Walks the entries of `rows` rows; each entry's channel and values go to `take`. False when the
// data runs past end.
template <typename Take>
bool WalkEntries(const ByteReader& reader, int64_t at, int64_t end, int rows, Take take) {
  ChannelMemory memory[ItChannelSlots];
  for (int row = 0; row < rows; ++row) {
    while (true) {
      if (at >= end) return false;
      const uint8_t marker = reader.U8(at++);
      if (marker == 0) break;
      const int channel = (marker - 1) & EntryChannelMask;
      ChannelMemory& last = memory[channel];
      if (marker & EntryMaskFollows) {
        if (at >= end) return false;
        last.mask = reader.U8(at++);
      }
      const uint8_t mask = last.mask;
      const int64_t need = ((mask & ItMaskNote) != 0) + ((mask & ItMaskInstrument) != 0) +
                           ((mask & ItMaskVolume) != 0) + 2 * ((mask & ItMaskCommand) != 0);
      if (at + need > end) return false;
      if (mask & ItMaskNote) last.note = reader.U8(at++);
      if (mask & ItMaskInstrument) last.instrument = reader.U8(at++);
      if (mask & ItMaskVolume) last.volume = reader.U8(at++);
      if (mask & ItMaskCommand) {
        last.command = reader.U8(at++);
        last.param = reader.U8(at++);
      }
      take(row, channel, mask, last);
    }
  }
  return true;
}

}  // namespace

int HighestItPatternChannel(const ByteReader& reader, int64_t at, int64_t end, int rows) {
  int highest = -1;
  WalkEntries(reader, at, end, rows, [&](int, int channel, uint8_t mask, const ChannelMemory&) {
    if (mask != 0) highest = std::max(highest, channel);
  });
  return highest;
}

bool DecodeItPattern(const ByteReader& reader, int64_t at, int64_t end, int rows, const Song& song,
                     const ItOrderMap& orders, NoteCell* cells) {
  return WalkEntries(reader, at, end, rows, [&](int row, int channel, uint8_t mask, const ChannelMemory& last) {
    if (channel >= song.channelCount) return;
    NoteCell& cell = cells[static_cast<int64_t>(row) * song.channelCount + channel];
    if (mask & (ItMaskNote | ItMaskLastNote)) cell.note = CellNote(last.note);
    if (mask & (ItMaskInstrument | ItMaskLastInstrument)) cell.instrument = last.instrument;
    if (mask & (ItMaskVolume | ItMaskLastVolume)) cell.volumeColumn = CellVolume(last.volume);
    if (mask & (ItMaskCommand | ItMaskLastCommand)) SetCommand(cell, last.command, last.param, orders);
  });
}
