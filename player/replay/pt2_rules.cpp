// ProTracker 1/2's rules (the pt2 profile): a row and its ticks as the tracker plays them, read
// straight through. The channel keeps the tracker's own state (ProTrackerChannel): its period in
// Amiga units from one of 16 finetune tables, the sample start that 9xx moves, the oscillators and
// loop counters; at the end of every tick what the hardware would play (the heard period and
// volume) goes to the voice. The profile's flags (the ProTracker section of playback_flags.h) say
// where the tracker's quirks apply.
#include <algorithm>
#include <array>

#include "player/replay/effects.h"
#include "player/replay/periods.h"
#include "player/replay/replayer.h"
#include "player/replay/row.h"
#include "player/replay/sequencer.h"
#include "player/replay/voice.h"

namespace {

constexpr int TableNotes = 36;     // C-1..B-3 of the tracker's own notation
constexpr int TableRow = 37;       // each finetune's row: its 36 periods, then 0
constexpr int FinetuneRows = 16;   // finetune 0..7, then -8..-1, by the nibble as stored
// XM's note (one-based) of the tracker's C-1.
constexpr int FirstTableNote = 37;
constexpr int32_t PalClock = 3546895;  // Hz = clock / period
// The hardware counts period 0 as 65536.
constexpr int32_t PeriodZeroHeardAs = 65536;
constexpr int32_t LowestSlidePeriod = 113;  // B-3
constexpr int32_t HighestSlidePeriod = 856;  // C-1
constexpr int MaxVolume = 64;
constexpr int MaxSampleNumber = 31;
constexpr int Rows = 64;

// The tracker's period tables, one row per finetune, each followed by a 0; arpeggio reads on past a
// row's end into the next row, and past the last row into zeros.
constexpr std::array<uint16_t, FinetuneRows * TableRow + 15> PeriodTable = {
    856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453, 428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113, 0,
    850, 802, 757, 715, 674, 637, 601, 567, 535, 505, 477, 450, 425, 401, 379, 357, 337, 318, 300, 284, 268, 253, 239, 225, 213, 201, 189, 179, 169, 159, 150, 142, 134, 126, 119, 113, 0,
    844, 796, 752, 709, 670, 632, 597, 563, 532, 502, 474, 447, 422, 398, 376, 355, 335, 316, 298, 282, 266, 251, 237, 224, 211, 199, 188, 177, 167, 158, 149, 141, 133, 125, 118, 112, 0,
    838, 791, 746, 704, 665, 628, 592, 559, 528, 498, 470, 444, 419, 395, 373, 352, 332, 314, 296, 280, 264, 249, 235, 222, 209, 198, 187, 176, 166, 157, 148, 140, 132, 125, 118, 111, 0,
    832, 785, 741, 699, 660, 623, 588, 555, 524, 495, 467, 441, 416, 392, 370, 350, 330, 312, 294, 278, 262, 247, 233, 220, 208, 196, 185, 175, 165, 156, 147, 139, 131, 124, 117, 110, 0,
    826, 779, 736, 694, 655, 619, 584, 551, 520, 491, 463, 437, 413, 390, 368, 347, 328, 309, 292, 276, 260, 245, 232, 219, 206, 195, 184, 174, 164, 155, 146, 138, 130, 123, 116, 109, 0,
    820, 774, 730, 689, 651, 614, 580, 547, 516, 487, 460, 434, 410, 387, 365, 345, 325, 307, 290, 274, 258, 244, 230, 217, 205, 193, 183, 172, 163, 154, 145, 137, 129, 122, 115, 109, 0,
    814, 768, 725, 684, 646, 610, 575, 543, 513, 484, 457, 431, 407, 384, 363, 342, 323, 305, 288, 272, 256, 242, 228, 216, 204, 192, 181, 171, 161, 152, 144, 136, 128, 121, 114, 108, 0,
    907, 856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453, 428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 0,
    900, 850, 802, 757, 715, 675, 636, 601, 567, 535, 505, 477, 450, 425, 401, 379, 357, 337, 318, 300, 284, 268, 253, 238, 225, 212, 200, 189, 179, 169, 159, 150, 142, 134, 126, 119, 0,
    894, 844, 796, 752, 709, 670, 632, 597, 563, 532, 502, 474, 447, 422, 398, 376, 355, 335, 316, 298, 282, 266, 251, 237, 223, 211, 199, 188, 177, 167, 158, 149, 141, 133, 125, 118, 0,
    887, 838, 791, 746, 704, 665, 628, 592, 559, 528, 498, 470, 444, 419, 395, 373, 352, 332, 314, 296, 280, 264, 249, 235, 222, 209, 198, 187, 176, 166, 157, 148, 140, 132, 125, 118, 0,
    881, 832, 785, 741, 699, 660, 623, 588, 555, 524, 494, 467, 441, 416, 392, 370, 350, 330, 312, 294, 278, 262, 247, 233, 220, 208, 196, 185, 175, 165, 156, 147, 139, 131, 123, 117, 0,
    875, 826, 779, 736, 694, 655, 619, 584, 551, 520, 491, 463, 437, 413, 390, 368, 347, 328, 309, 292, 276, 260, 245, 232, 219, 206, 195, 184, 174, 164, 155, 146, 138, 130, 123, 116, 0,
    868, 820, 774, 730, 689, 651, 614, 580, 547, 516, 487, 460, 434, 410, 387, 365, 345, 325, 307, 290, 274, 258, 244, 230, 217, 205, 193, 183, 172, 163, 154, 145, 137, 129, 122, 115, 0,
    862, 814, 768, 725, 684, 646, 610, 575, 543, 513, 484, 457, 431, 407, 384, 363, 342, 323, 305, 288, 272, 256, 242, 228, 216, 203, 192, 181, 171, 161, 152, 144, 136, 128, 121, 114, 0,
};

// A quarter of the vibrato's sine, 32 steps of the half cycle.
constexpr std::array<uint8_t, 32> VibratoTable = {0,   24,  49,  74,  97,  120, 141, 161, 180, 197, 212,
                                                  224, 235, 244, 250, 253, 255, 253, 250, 244, 235, 224,
                                                  212, 197, 180, 161, 141, 120, 97,  74,  49,  24};

uint16_t TableAt(int finetune, int index) { return PeriodTable[static_cast<size_t>(finetune * TableRow + index)]; }

// The period of a note of the tracker's table (index 0..35) at a finetune; notes an octave or more
// beyond it, which other trackers write, take the table's periods doubled or halved.
int32_t NotePeriod(int index, int finetune) {
  int octaves = 0;
  while (index < 0) {
    index += 12;
    --octaves;
  }
  while (index >= TableNotes) {
    index -= 12;
    ++octaves;
  }
  const int32_t period = TableAt(finetune, index);
  return octaves < 0 ? period << -octaves : period >> octaves;
}

// The first entry of a finetune's row that is not above the period: where arpeggio and glissando
// find a note (the row's closing 0 at the latest).
int TableIndexOf(int32_t period, int finetune) {
  for (int i = 0; i < TableRow; ++i) {
    if (period >= TableAt(finetune, i)) return i;
  }
  return TableNotes - 1;
}

// One row's song flow, gathered as the channels' effects set it, in channel order.
struct Flow {
  int32_t breakRow = 0;   // where the next pattern, or a loop, goes on
  int32_t jumpOrder = -1;
  bool positionJump = false;  // Bxx or Dxx
  bool loopJump = false;      // E6x jumps back
};

struct Tick {
  Replayer& r;
  Channel& channel;
  ProTrackerChannel& pt;
  const NoteCell& cell;
  int32_t tick;  // within the row, starting over on each pattern-delay repetition
  Flow* flow;    // the row start's song flow; null on later ticks
  uint8_t param() const { return cell.param; }
  uint8_t x() const { return cell.param >> 4; }
  uint8_t y() const { return cell.param & 0x0F; }
  bool hasNote() const { return cell.note >= 1 && cell.note <= MaxCellNote; }
  bool noEffect() const { return cell.effect == 0 && cell.param == 0; }
};

const Sample& ChannelSample(const Replayer& r, const Channel& channel) {
  return *FindChannelInstrument(*r.song, channel).sample;
}

// ---- Notes ----

// The note starts again from the channel's sample start (where 9xx left it) at its period.
void RestartNote(Tick& t) {
  ProTrackerChannel& pt = t.pt;
  const Sample& sample = ChannelSample(t.r, t.channel);
  pt.heardPeriod = static_cast<uint16_t>(pt.period);
  pt.started = true;
  if (!pt.offsetPastEnd) {
    t.channel.voice->startOffset = static_cast<int32_t>(pt.start);
    t.channel.updateFlags |= TriggerNote;
  } else if (sample.loopMode == LoopForward) {
    // Past the sample, the hardware plays two bytes from its start and then the loop.
    t.channel.voice->startOffset = static_cast<int32_t>(sample.loopStart);
    t.channel.updateFlags |= TriggerNote;
  } else {
    t.channel.updateFlags |= CutVoice;
  }
}

int NoteIndexOf(const NoteCell& cell) { return cell.note - FirstTableNote; }

// The note's period at the channel's finetune; it sounds at once unless a note delay holds it.
void SetPeriod(Tick& t) {
  ProTrackerChannel& pt = t.pt;
  pt.period = NotePeriod(NoteIndexOf(t.cell), pt.finetune);
  if (t.cell.effect == EffectExtended && t.x() == ExtendedNoteDelay) return;
  if ((pt.waveControl & 0x04) == 0) pt.vibratoPosition = 0;
  if ((pt.waveControl & 0x40) == 0) pt.tremoloPosition = 0;
  RestartNote(t);
}

void AimTonePortamento(Tick& t) {
  ProTrackerChannel& pt = t.pt;
  pt.wantedPeriod = static_cast<uint16_t>(NotePeriod(NoteIndexOf(t.cell), pt.finetune));
  pt.portaTowardSmaller = 0;
  if (pt.period == pt.wantedPeriod) {
    pt.wantedPeriod = 0;
  } else if (pt.period > pt.wantedPeriod) {
    pt.portaTowardSmaller = 1;
  }
}

// An instrument number loads the sample's volume, finetune and start at once; the sounding voice
// takes up the new sample at its loop end (sampleSwapAtLoopEnd), or, when it has ended, at once if
// the new one loops.
void TakeInstrument(Tick& t, uint8_t number) {
  Channel& channel = t.channel;
  ProTrackerChannel& pt = t.pt;
  channel.instrument = static_cast<uint8_t>(number - 1);
  const Sample& sample = ChannelSample(t.r, channel);
  // A slot without a sample leaves volume and finetune as they are; the voice stops at its loop's
  // end (PTInstrSwap).
  if (sample.data == nullptr) {
    if (t.r.flags.sampleSwapAtLoopEnd && channel.voice->sample != nullptr) channel.updateFlags |= SwapSampleAtEnd;
    return;
  }
  pt.finetune = static_cast<uint8_t>((sample.finetune >> 4) & 0x0F);
  channel.volume = std::min<int32_t>(sample.volume, MaxVolume);
  pt.start = 0;
  pt.remaining = sample.loopMode == LoopForward ? sample.loopStart + sample.loopLength : sample.length;
  pt.offsetPastEnd = false;
  // A note that starts at once plays the new sample anyway.
  const bool noteStarts = t.hasNote() && t.cell.effect != EffectTonePortamento &&
                          t.cell.effect != EffectTonePortamentoVolumeSlide &&
                          !(t.cell.effect == EffectExtended && t.x() == ExtendedNoteDelay);
  if (!t.r.flags.sampleSwapAtLoopEnd || noteStarts) return;
  if (channel.voice->sample != nullptr) {
    channel.updateFlags |= SwapSampleAtEnd;
  } else if (pt.started && sample.loopMode == LoopForward) {
    channel.voice->startOffset = static_cast<int32_t>(sample.loopStart);
    channel.updateFlags |= TriggerNote;
  }
}

// ---- Effects that act at the row start ----

// 9xx: the sample start moves by the offset, which must lie inside what is left of the sample (a
// signed 16-bit comparison of words, so every offset counts as past the end of a sample of more
// than 64 KiB).
void SampleOffset(Tick& t) {
  ProTrackerChannel& pt = t.pt;
  if (t.param() != 0) pt.offsetMemory = t.param();
  const uint32_t offset = uint32_t{pt.offsetMemory} * 256;
  if (!t.r.flags.sampleOffsetAccumulates) {
    const Sample& sample = ChannelSample(t.r, t.channel);
    pt.remaining = (sample.loopMode == LoopForward ? sample.loopStart + sample.loopLength : sample.length);
    pt.start = 0;
  }
  const auto offsetWords = static_cast<int16_t>(static_cast<uint16_t>(offset / 2));
  const auto remainingWords = static_cast<int16_t>(static_cast<uint16_t>(pt.remaining / 2));
  if (offsetWords < remainingWords) {
    pt.remaining -= offset;
    pt.start += offset;
    pt.offsetPastEnd = false;
  } else {
    pt.offsetPastEnd = true;
  }
}

void PositionJump(Tick& t) {
  t.flow->jumpOrder = t.param() & 0x7F;
  t.flow->breakRow = 0;
  t.flow->positionJump = true;
}

void PatternBreak(Tick& t) {
  const int32_t row = 10 * t.x() + t.y();
  t.flow->breakRow = row >= Rows ? 0 : row;
  t.flow->positionJump = true;
}

void SetSpeedOrTempo(Tick& t) {
  // F00 stops the tracker; the player plays on at the speed there was.
  if (t.param() == 0) return;
  if (t.param() < 32) {
    t.r.speed = t.param();
  } else if (t.r.flags.tempoChangeWaitsATick) {
    t.r.pendingBpm = t.param();  // TempoChange
  } else {
    SetSongBpm(t.r, t.param());
  }
}

void SetVolume(Tick& t) { t.channel.volume = std::min<int32_t>(t.param(), MaxVolume); }

// ---- Pitch ----

void SlideUp(Tick& t, int32_t amount) {
  ProTrackerChannel& pt = t.pt;
  pt.period = static_cast<int16_t>(pt.period - amount);
  if (t.r.flags.amigaSlideLimits) {
    // The tracker compares without the top bits, so a period slid below 0 is not caught.
    if ((pt.period & 0xFFF) < LowestSlidePeriod) pt.period = (pt.period & 0xF000) | LowestSlidePeriod;
  } else {
    pt.period = std::max(pt.period, 1);
  }
  pt.heardPeriod = static_cast<uint16_t>(pt.period & 0xFFF);
}

void SlideDown(Tick& t, int32_t amount) {
  ProTrackerChannel& pt = t.pt;
  pt.period = static_cast<int16_t>(pt.period + amount);
  if (t.r.flags.amigaSlideLimits && (pt.period & 0xFFF) > HighestSlidePeriod) {
    pt.period = (pt.period & 0xF000) | HighestSlidePeriod;
  }
  pt.heardPeriod = static_cast<uint16_t>(pt.period & 0xFFF);
}

void TonePortamentoStep(Tick& t) {
  ProTrackerChannel& pt = t.pt;
  if (pt.wantedPeriod == 0) return;
  if (pt.portaTowardSmaller) {
    pt.period -= pt.portaSpeed;
    if (pt.period <= pt.wantedPeriod) {
      pt.period = pt.wantedPeriod;
      pt.wantedPeriod = 0;
    }
  } else {
    pt.period += pt.portaSpeed;
    if (pt.period >= pt.wantedPeriod) {
      pt.period = pt.wantedPeriod;
      pt.wantedPeriod = 0;
    }
  }
  // With glissando the slide is heard on the table's notes.
  pt.heardPeriod = pt.glissando ? TableAt(pt.finetune, TableIndexOf(pt.period, pt.finetune))
                                : static_cast<uint16_t>(pt.period);
}

void TonePortamento(Tick& t) {
  if (t.param() != 0) t.pt.portaSpeed = t.param();
  TonePortamentoStep(t);
}

int32_t OscillatorValue(uint8_t waveform, uint8_t position, uint8_t rampPosition) {
  const int index = (position >> 2) & 0x1F;
  switch (waveform & 3) {
    case 0: return VibratoTable[static_cast<size_t>(index)];
    case 1: return rampPosition < 128 ? index << 3 : 255 - (index << 3);
    default: return 255;
  }
}

// The vibrato's offset lowers the pitch on its first half cycle.
void VibratoStep(Tick& t) {
  ProTrackerChannel& pt = t.pt;
  const int32_t value = (OscillatorValue(pt.waveControl, pt.vibratoPosition, pt.vibratoPosition) * (pt.vibratoCommand & 0x0F)) >> 7;
  pt.heardPeriod = static_cast<uint16_t>(pt.vibratoPosition < 128 ? pt.period + value : pt.period - value);
  pt.vibratoPosition = static_cast<uint8_t>(pt.vibratoPosition + ((pt.vibratoCommand >> 2) & 0x3C));
}

void Vibrato(Tick& t) {
  ProTrackerChannel& pt = t.pt;
  if (t.y() != 0) pt.vibratoCommand = static_cast<uint8_t>((pt.vibratoCommand & 0xF0) | t.y());
  if (t.x() != 0) pt.vibratoCommand = static_cast<uint8_t>((t.param() & 0xF0) | (pt.vibratoCommand & 0x0F));
  VibratoStep(t);
}

// The arpeggio's notes come from the finetune's table, found from the channel's period; steps past
// the table's end read on (arpeggioReadsPastTable: ArpWraparound), or hold at its top.
void Arpeggio(Tick& t) {
  ProTrackerChannel& pt = t.pt;
  const int32_t phase = t.tick % 3;
  if (phase == 0) {
    pt.heardPeriod = static_cast<uint16_t>(pt.period);
    return;
  }
  const int semitones = phase == 1 ? t.x() : t.y();
  const int index = TableIndexOf(pt.period, pt.finetune);
  if (t.r.flags.arpeggioReadsPastTable) {
    pt.heardPeriod = TableAt(pt.finetune, index + semitones);
  } else {
    pt.heardPeriod = TableAt(pt.finetune, std::min(index + semitones, TableNotes - 1));
  }
}

// ---- Volume ----

void VolumeSlide(Tick& t) {
  Channel& channel = t.channel;
  if (t.x() == 0) {
    channel.volume = std::max(channel.volume - t.y(), 0);
  } else {
    channel.volume = std::min(channel.volume + t.x(), MaxVolume);
  }
}

// The tremolo's ramp follows the vibrato's phase, as the tracker's does.
void Tremolo(Tick& t) {
  ProTrackerChannel& pt = t.pt;
  if (t.y() != 0) pt.tremoloCommand = static_cast<uint8_t>((pt.tremoloCommand & 0xF0) | t.y());
  if (t.x() != 0) pt.tremoloCommand = static_cast<uint8_t>((t.param() & 0xF0) | (pt.tremoloCommand & 0x0F));
  const int32_t value = (OscillatorValue(pt.waveControl >> 4, pt.tremoloPosition, pt.vibratoPosition) * (pt.tremoloCommand & 0x0F)) >> 6;
  const int32_t volume = t.channel.volume;
  pt.heardVolume = static_cast<uint8_t>(pt.tremoloPosition < 128 ? std::min(volume + value, MaxVolume) : std::max(volume - value, 0));
  pt.tremoloPosition = static_cast<uint8_t>(pt.tremoloPosition + ((pt.tremoloCommand >> 2) & 0x3C));
}

// ---- E commands, at the row start and on later ticks alike ----

void PatternLoop(Tick& t) {
  ProTrackerChannel& pt = t.pt;
  if (t.tick != 0 || t.flow == nullptr) return;
  if (t.y() == 0) {
    pt.loopRow = static_cast<uint8_t>(t.r.row);
    return;
  }
  if (pt.loopCount == 0) {
    pt.loopCount = t.y();
  } else if (--pt.loopCount == 0) {
    return;
  }
  t.flow->breakRow = pt.loopRow;
  t.flow->loopJump = true;
}

// E9x: on every tick that is a multiple of x; on the row's first only when it has no note, which
// started there anyway (PTRetrigger).
void Retrigger(Tick& t) {
  if (t.y() == 0) return;
  if (t.tick == 0 && (t.hasNote() || !t.r.flags.retriggerOnRowStart)) return;
  if (t.tick % t.y() == 0) RestartNote(t);
}

void ExtendedEffect(Tick& t) {
  ProTrackerChannel& pt = t.pt;
  Channel& channel = t.channel;
  switch (t.x()) {
    case ExtendedFinePortamentoUp:
      if (t.tick == 0) SlideUp(t, t.y());
      break;
    case ExtendedFinePortamentoDown:
      if (t.tick == 0) SlideDown(t, t.y());
      break;
    case ExtendedGlissando: pt.glissando = t.y(); break;
    case ExtendedVibratoWaveform: pt.waveControl = static_cast<uint8_t>((pt.waveControl & 0xF0) | t.y()); break;
    case ExtendedSetFinetune: pt.finetune = t.y(); break;
    case ExtendedPatternLoop: PatternLoop(t); break;
    case ExtendedTremoloWaveform: pt.waveControl = static_cast<uint8_t>((t.y() << 4) | (pt.waveControl & 0x0F)); break;
    case ExtendedRetrigger: Retrigger(t); break;
    case ExtendedFineVolumeSlideUp:
      if (t.tick == 0) channel.volume = std::min(channel.volume + t.y(), MaxVolume);
      break;
    case ExtendedFineVolumeSlideDown:
      if (t.tick == 0) channel.volume = std::max(channel.volume - t.y(), 0);
      break;
    case ExtendedNoteCut:
      if (t.tick == t.y()) channel.volume = 0;
      break;
    case ExtendedNoteDelay:
      if (t.tick == t.y() && t.hasNote()) RestartNote(t);
      break;
    case ExtendedPatternDelay:
      // Set by the row's first tick only, not by its repetitions; the last channel's wins.
      if (t.flow != nullptr) t.r.patternDelayRows = t.y();
      break;
    default: break;  // E0x (the Amiga's filter), E8x and EFx (which rewrite sample data) do nothing here
  }
}

// What the row start does with the cell's effect beside its note.
void RowStartEffect(Tick& t) {
  switch (t.cell.effect) {
    case EffectSampleOffset: SampleOffset(t); return;
    case EffectPositionJump: PositionJump(t); return;
    case EffectPatternBreak: PatternBreak(t); return;
    case EffectExtended: ExtendedEffect(t); return;
    case EffectSetSpeedTempo: SetSpeedOrTempo(t); return;
    case EffectSetVolume: SetVolume(t); return;
    case EffectVibrato:
    case EffectVibratoVolumeSlide:
      // The row start plays the plain period, between two rows of vibrato too (VibratoReset).
      if (!t.r.flags.oscillatorsRestAtRowStart) return;
      break;
    default: break;
  }
  t.pt.heardPeriod = static_cast<uint16_t>(t.pt.period);
}

void PlayCell(Tick& t) {
  ProTrackerChannel& pt = t.pt;
  const NoteCell& cell = t.cell;
  pt.cellPeriod = t.hasNote() ? static_cast<uint16_t>(NotePeriod(NoteIndexOf(cell), 0)) : 0;
  if (cell.instrument >= 1 && cell.instrument <= MaxSampleNumber) TakeInstrument(t, cell.instrument);
  if (!t.hasNote()) {
    RowStartEffect(t);
    return;
  }
  if (cell.effect == EffectExtended && t.x() == ExtendedSetFinetune) {
    pt.finetune = t.y();
    SetPeriod(t);
  } else if (cell.effect == EffectTonePortamento || cell.effect == EffectTonePortamentoVolumeSlide) {
    AimTonePortamento(t);
  } else if (cell.effect == EffectSampleOffset) {
    SampleOffset(t);  // before the note starts, and once more after it (sampleOffsetAccumulates)
    SetPeriod(t);
  } else {
    SetPeriod(t);
  }
  RowStartEffect(t);
}

// The tick's effect on a later tick (or a pattern-delay repetition's first).
void TickEffect(Tick& t) {
  if (t.noEffect()) return;
  switch (t.cell.effect) {
    case EffectArpeggio: Arpeggio(t); return;
    case EffectPortamentoUp: SlideUp(t, t.param()); return;
    case EffectPortamentoDown: SlideDown(t, t.param()); return;
    case EffectTonePortamento: TonePortamento(t); return;
    case EffectVibrato: Vibrato(t); return;
    case EffectTonePortamentoVolumeSlide:
      TonePortamentoStep(t);
      VolumeSlide(t);
      return;
    case EffectVibratoVolumeSlide:
      VibratoStep(t);
      VolumeSlide(t);
      return;
    case EffectExtended: ExtendedEffect(t); return;
    default: break;
  }
  t.pt.heardPeriod = static_cast<uint16_t>(t.pt.period);
  if (t.cell.effect == EffectTremolo) Tremolo(t);
  if (t.cell.effect == EffectVolumeSlide) VolumeSlide(t);
}

// The tick's last step: the registers the hardware plays from go to the voice.
void HandToVoice(Replayer& r, Channel& channel) {
  const ProTrackerChannel& pt = channel.protracker;
  channel.period = pt.period;
  channel.periodDelta = 0;
  channel.volumeDelta = pt.heardVolume - channel.volume;
  channel.updateFlags |= UpdateFrequency | UpdateVolume | UpdatePanning;
  UpdateVoice(r, channel, FindChannelInstrument(*r.song, channel).sample);
}

const NoteCell EmptyRow[MaxChannels] = {};

const NoteCell* RowCells(const Replayer& r) {
  const NoteCell* cells = CurrentRowCells(r);
  return cells != nullptr ? cells : EmptyRow;
}

// Where the song goes after the row, as the tracker works it out once its channels are done.
void SettleFlow(Replayer& r, const Flow& flow) {
  int32_t row = r.row + 1;
  int32_t breakRow = flow.breakRow;
  if (flow.loopJump) {
    row = breakRow;
    breakRow = 0;
  }
  const int32_t rows = r.song->patterns[r.song->orderTable[r.orderPosition]].rowCount;
  if (row >= rows || flow.positionJump) {
    int32_t order = flow.jumpOrder >= 0 ? flow.jumpOrder : r.orderPosition + 1;
    if (order >= r.song->songLength) order = 0;
    r.nextOrderPosition = order;
    r.nextRow = breakRow;
  } else if (flow.loopJump) {
    r.nextRow = row;
  }
}

void StartProTrackerRow(Replayer& r) {
  r.nextOrderPosition = -1;
  r.nextRow = -1;
  const NoteCell* cells = RowCells(r);
  Flow flow;
  const int channels = std::min<int>(r.song->channelCount, MaxChannels);
  for (int i = 0; i < channels; ++i) {
    Channel& channel = r.channels[i];
    ProTrackerChannel& pt = channel.protracker;
    channel.updateFlags = 0;
    // After a row with neither note nor effect the hardware plays the channel's own period again.
    if (pt.cellPeriod == 0 && pt.command == 0) pt.heardPeriod = static_cast<uint16_t>(pt.period);
    const NoteCell& cell = cells[i];
    Tick t{r, channel, pt, cell, 0, &flow};
    PlayCell(t);
    pt.command = static_cast<uint16_t>((cell.effect << 8) | cell.param);
    channel.lastEffect = cell.effect;
    if (r.flags.oscillatorsRestAtRowStart || cell.effect != EffectTremolo) pt.heardVolume = static_cast<uint8_t>(channel.volume);
  }
  SettleFlow(r, flow);
  for (int i = 0; i < channels; ++i) HandToVoice(r, r.channels[i]);
}

void ProTrackerTick(Replayer& r) {
  const NoteCell* cells = RowCells(r);
  const int32_t tick = EffectTickOf(r);
  const int channels = std::min<int>(r.song->channelCount, MaxChannels);
  for (int i = 0; i < channels; ++i) {
    Channel& channel = r.channels[i];
    channel.updateFlags = 0;
    Tick t{r, channel, channel.protracker, cells[i], tick, nullptr};
    TickEffect(t);
    if (cells[i].effect != EffectTremolo || t.noEffect()) channel.protracker.heardVolume = static_cast<uint8_t>(channel.volume);
    HandToVoice(r, channel);
  }
}

// Channels start at the Amiga's panning, full envelopes (which MOD has not) and no fade-out.
void StartProTrackerChannels(Replayer& r) {
  for (int i = 0; i < MaxChannels; ++i) {
    Channel& channel = r.channels[i];
    channel.panning = r.song->channelPanning[i];
    channel.volumeEnvelope.output = 64;
    channel.panningEnvelope.output = 32;
    channel.fadeoutVolume = 65536;
  }
}

// The hardware's pitch: the colour clock divided by the period, 0 counting as 65536. Periods
// below the table's 113 play as written: finetuned notes reach 108 (AmigaLimitsFinetune).
int64_t ProTrackerFrequency(const Replayer&, const Channel& channel) {
  const int32_t period = channel.protracker.heardPeriod;
  // The Amiga's sound chip plays at the clock over the period, fraction and all.
  return (int64_t{PalClock} << TrackerFrequencyFractionBits) / (period == 0 ? PeriodZeroHeardAs : period);
}

// Each channel keeps its own E6x loop (loop memory per channel).
int32_t ProTrackerLoopCounter(const Replayer& r, int channel) { return r.channels[channel].protracker.loopCount; }

}  // namespace

const ReplayRules Pt2Rules{StartProTrackerRow, ProTrackerTick, StartProTrackerChannels, ProTrackerFrequency,
                           ProTrackerLoopCounter};
