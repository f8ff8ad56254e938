// S3M patterns: 64 packed rows, each a run of entries that name their channel and carry what they
// change (note and instrument, volume, command and parameter), ended by a 0 byte. Each field becomes
// the shared cell vocabulary here: notes counted as XM counts them, the volume in the volume
// column's set-volume form, the commands as effects of the same meaning with S3M's own parameters.
#include <algorithm>

#include "player/replay/effects.h"
#include "player/s3m/s3m_format.h"

namespace {

constexpr uint8_t VolumeColumnVolume = 0x10;   // + 0..64
constexpr uint8_t VolumeColumnPanning = 0xC0;  // + 0..15
constexpr uint8_t MaxVolume = 64;
// Volumes 128..192 of later trackers pan the channel 0..64.
constexpr uint8_t FirstPanningVolume = 128;
constexpr uint8_t LastPanningVolume = 192;
constexpr int NotesPerOctave = 12;
constexpr int MaxOctave = 9;

uint8_t NoteOf(uint8_t stored) {
  if (stored == S3mNoteCut) return NoteCutNote;
  const int octave = stored >> 4;
  const int semitone = stored & 0x0F;
  if (stored == S3mNoteEmpty || semitone >= NotesPerOctave || octave > MaxOctave) return 0;
  return static_cast<uint8_t>(1 + octave * NotesPerOctave + semitone);
}

uint8_t VolumeColumnOf(uint8_t stored) {
  if (stored >= FirstPanningVolume && stored <= LastPanningVolume) {
    return static_cast<uint8_t>(VolumeColumnPanning | std::min((stored - FirstPanningVolume) / 4, 15));
  }
  return static_cast<uint8_t>(VolumeColumnVolume + std::min(stored, MaxVolume));
}

// The command letter (1 = A) as an effect; commands Scream Tracker 3 does not have (M, N, P, W, Y,
// Z and beyond) are dropped, as it drops them. X, panning 0..0x80, is kept as the common extension.
void TakeCommand(uint8_t command, uint8_t param, const S3mOrderMap& orders, NoteCell& cell) {
  auto set = [&cell](uint8_t effect, uint8_t value) {
    cell.effect = effect;
    cell.param = value;
  };
  switch (command) {
    case 'A' - '@': set(EffectSetSpeed, param); break;
    case 'B' - '@': set(EffectPositionJump, orders[param]); break;
    case 'C' - '@': set(EffectPatternBreak, param); break;
    case 'D' - '@': set(EffectVolumeSlide, param); break;
    case 'E' - '@': set(EffectPortamentoDown, param); break;
    case 'F' - '@': set(EffectPortamentoUp, param); break;
    case 'G' - '@': set(EffectTonePortamento, param); break;
    case 'H' - '@': set(EffectVibrato, param); break;
    case 'I' - '@': set(EffectTremor, param); break;
    case 'J' - '@': set(param != 0 ? EffectArpeggio : EffectArpeggioRecall, param); break;
    case 'K' - '@': set(EffectVibratoVolumeSlide, param); break;
    case 'L' - '@': set(EffectTonePortamentoVolumeSlide, param); break;
    case 'O' - '@': set(EffectSampleOffset, param); break;
    case 'Q' - '@': set(EffectMultiRetrigger, param); break;
    case 'R' - '@': set(EffectTremolo, param); break;
    case 'S' - '@': set(EffectSpecial, param); break;
    case 'T' - '@': set(EffectSetTempo, param); break;
    case 'U' - '@': set(EffectFineVibrato, param); break;
    case 'V' - '@': set(EffectSetGlobalVolume, param); break;
    case 'X' - '@':
      if (param <= 0x80) set(EffectSetPanning, static_cast<uint8_t>(std::min(param * 2, 255)));
      if (param == 0xA4) set(EffectSetPanning, 128);  // surround, heard centred
      break;
    default: break;
  }
}

bool Plays(const Song& song, int channel) {
  return channel < song.channelCount && (song.channelFlags[channel] & ChannelDisabled) == 0;
}

}  // namespace

bool DecodeS3mPattern(const ByteReader& reader, int64_t at, const Song& song, const S3mOrderMap& orders,
                      NoteCell* cells) {
  int64_t p = at + 2;  // past the packed size, which the tracker itself does not rely on
  for (int row = 0; row < S3mRows; ++row) {
    while (true) {
      if (!reader.Has(p, 1)) return false;
      const uint8_t what = reader.U8(p++);
      if (what == 0) break;
      const int channel = what & S3mEntryChannelMask;
      const int64_t size = ((what & S3mEntryNote) ? 2 : 0) + ((what & S3mEntryVolume) ? 1 : 0) +
                           ((what & S3mEntryCommand) ? 2 : 0);
      if (!reader.Has(p, size)) return false;
      if (!Plays(song, channel)) {
        p += size;
        continue;
      }
      NoteCell& cell = cells[row * song.channelCount + channel];
      if (what & S3mEntryNote) {
        cell.note = NoteOf(reader.U8(p));
        cell.instrument = reader.U8(p + 1);
        p += 2;
      }
      if (what & S3mEntryVolume) cell.volumeColumn = VolumeColumnOf(reader.U8(p++));
      if (what & S3mEntryCommand) {
        TakeCommand(reader.U8(p), reader.U8(p + 1), orders, cell);
        p += 2;
      }
    }
  }
  return true;
}
