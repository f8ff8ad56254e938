// Scream Tracker 3's rules (the st3 profile): a row and its ticks as the tracker plays them, read
// straight through. The row start reads each cell (note, instrument, volume; a delayed cell waits
// for its tick) and runs the effects' first-tick part; the later ticks run the rest. Most effects
// share one parameter memory, pitch is a period the tracker scales by the sample's middle-C speed,
// and the song's loop and pending break are the song's own (ScreamTrackerSong). The profile's flags
// (the Scream Tracker 3 section of playback_flags.h) say where the tracker's quirks apply.
#include <algorithm>
#include <array>

#include "player/replay/effects.h"
#include "player/replay/periods.h"
#include "player/replay/replayer.h"
#include "player/replay/row.h"
#include "player/replay/sequencer.h"
#include "player/replay/voice.h"

namespace {

constexpr int MaxVolume = 63;
constexpr int MaxGlobalVolume = 64;
constexpr uint32_t MiddleCSpeed = 8363;
constexpr int32_t PeriodClock = 14317056;  // Hz = clock / period
constexpr int32_t LowestPeriod = 64;       // the output's limits
constexpr int32_t HighestPeriod = 32767;
constexpr int32_t AmigaLowestPeriod = 453;  // FormatFlagAmigaLimits
constexpr int32_t AmigaHighestPeriod = 3424;
constexpr int32_t CutTarget = 65535;  // where a tone portamento heads after ^^, as the tracker leaves it
constexpr int PanningSteps = 17;      // panning 0..15 as 0..255
constexpr uint8_t VolumeColumnPanning = 0xC0;
constexpr int MinTempo = 33;

// The periods of octave 0, C..B, 16 times ProTracker's; each octave up halves them.
constexpr std::array<int32_t, 12> OctaveZeroPeriods = {27392, 25856, 24384, 23040, 21696, 20480,
                                                       19328, 18240, 17216, 16256, 15360, 14512};
// S2x: the middle-C speeds of the 16 finetunes, -8..7 by x ^ 8.
constexpr std::array<uint16_t, 16> FinetuneSpeeds = {7895, 7941, 7985, 8046, 8107, 8169, 8232, 8280,
                                                     8363, 8413, 8463, 8529, 8581, 8651, 8723, 8757};
// Qxy's volume changes by x: added, or (where the second table has a factor) times factor / 16.
constexpr std::array<int8_t, 16> RetrigAdd = {0, -1, -2, -4, -8, -16, 0, 0, 0, 1, 2, 4, 8, 16, 0, 0};
constexpr std::array<uint8_t, 16> RetrigFactor = {0, 0, 0, 0, 0, 0, 10, 8, 0, 0, 0, 0, 0, 0, 24, 32};

// The oscillators over 64 steps: sine, ramp and square.
constexpr std::array<int16_t, 64> Sine = {
    0,    24,   49,   74,   97,   120,  141,  161,  180,  197,  212,  224,  235,  244,  250,  253,
    255,  253,  250,  244,  235,  224,  212,  197,  180,  161,  141,  120,  97,   74,   49,   24,
    0,    -24,  -49,  -74,  -97,  -120, -141, -161, -180, -197, -212, -224, -235, -244, -250, -253,
    -255, -253, -250, -244, -235, -224, -212, -197, -180, -161, -141, -120, -97,  -74,  -49,  -24};
constexpr std::array<int16_t, 64> Ramp = {
    0,   -248, -240, -232, -224, -216, -208, -200, -192, -184, -176, -168, -160, -152, -144, -136,
    -128, -120, -112, -104, -96, -88,  -80,  -72,  -64,  -56,  -48,  -40,  -32,  -24,  -16,  -8,
    0,   8,    16,   24,   32,   40,   48,   56,   64,   72,   80,   88,   96,   104,  112,  120,
    128, 136,  144,  152,  160,  168,  176,  184,  192,  200,  208,  216,  224,  232,  240,  248};

struct Tick {
  Replayer& r;
  Channel& channel;
  ScreamTrackerChannel& st;
  const NoteCell& cell;
  int32_t tick;  // within the row, starting over on each pattern-delay repetition
  bool firstPass;  // the row's very first tick, not a repetition's
  uint8_t param() const { return cell.param; }
  bool hasNote() const { return cell.note >= 1 && cell.note <= MaxCellNote; }
  bool hasEffect() const { return !(cell.effect == EffectArpeggio && cell.param == 0); }
  bool amigaLimits() const { return (r.song->formatFlags & FormatFlagAmigaLimits) != 0; }
  bool mono() const { return (r.song->formatFlags & FormatFlagMono) != 0; }
};

// ---- Memory ----

// The parameter an effect runs with: its own, or for 0 the memory (the shared one, or the effect's
// own without sharedEffectMemory).
uint8_t SharedParameter(const Tick& t) {
  if (t.param() != 0) return t.param();
  return t.r.flags.sharedEffectMemory ? t.st.lastParameter : t.st.ownMemory[t.cell.effect];
}

// The row start files every non-zero parameter in the memories.
void RememberParameter(Tick& t) {
  if (t.param() == 0) return;
  t.st.lastParameter = t.param();
  t.st.ownMemory[t.cell.effect] = t.param();
}

// ---- Pitch and volume to the voice ----

// The voice's pitch from the channel's period, within the output's limits; under the Amiga limits
// the periods themselves are held inside them. Period 0 silences the channel.
void SetPitch(Tick& t) {
  ScreamTrackerChannel& st = t.st;
  const bool amiga = t.amigaLimits();
  const int32_t lowest = amiga ? AmigaLowestPeriod : LowestPeriod;
  const int32_t highest = amiga ? AmigaHighestPeriod : HighestPeriod;
  if (amiga) st.basePeriod = std::clamp(st.basePeriod, lowest, highest);
  int32_t heard = st.period;
  if (static_cast<uint16_t>(heard) > highest) {
    heard = highest;
    if (amiga) st.period = heard;
  }
  st.frozen = false;
  if (heard != 0 && heard < lowest) {
    heard = lowest;
    if (amiga) st.period = heard;
  }
  t.channel.period = heard;
  t.channel.updateFlags |= UpdateFrequency;
}

void SetVolume(Tick& t) { t.channel.updateFlags |= UpdateVolume; }

// The period of a note (octave << 4 | semitone) for the channel's sample: its octave-0 period
// halved per octave, scaled from the middle-C speed; the tracker's 16-bit arithmetic gives the
// lowest pitch for a speed it cannot divide by.
int32_t NotePeriod(uint8_t note, uint32_t c4Speed) {
  const int32_t semitone = std::min(note & 0x0F, 11);
  const int32_t base = OctaveZeroPeriods[static_cast<size_t>(semitone)] >> (note >> 4);
  const int64_t scaled = int64_t{base} * MiddleCSpeed;
  if ((scaled >> 16) >= c4Speed) return HighestPeriod;
  return static_cast<int32_t>(std::min<int64_t>(scaled / c4Speed, HighestPeriod));
}

uint8_t CodedNote(uint8_t cellNote) {
  const int n = cellNote - 1;
  return static_cast<uint8_t>(((n / 12) << 4) | (n % 12));
}

const Sample& ChannelSample(const Tick& t) { return *FindChannelInstrument(*t.r.song, t.channel).sample; }

// ---- The cell ----

// Where a note starts: its offset, which past the end of a looped sample wraps into the loop in
// files saved with the tracker's GUS driver (sampleOffsetWrapsIntoLoop) and otherwise, as its Sound
// Blaster driver plays them, silences the note.
void StartNote(Tick& t) {
  ScreamTrackerChannel& st = t.st;
  const Sample& sample = ChannelSample(t);
  uint32_t offset = st.sampleOffset;
  const bool looped = sample.loopMode == LoopForward || sample.loopMode == LoopPingPong;
  const uint32_t end = looped ? sample.loopStart + sample.loopLength : sample.length;
  st.cut = false;
  if (offset >= end && offset > 0) {
    const bool wraps = t.r.flags.sampleOffsetWrapsIntoLoop && (t.r.song->formatFlags & FormatFlagGusDriver) != 0;
    if (!looped || !wraps) {
      t.channel.updateFlags |= CutVoice;
      st.cut = true;
      return;
    }
    offset = sample.loopStart + (offset - sample.loopStart) % sample.loopLength;
  }
  t.channel.voice->startOffset = static_cast<int32_t>(offset);
  t.channel.updateFlags |= TriggerNote;
}

bool IsTonePortamento(const NoteCell& cell) {
  return cell.effect == EffectTonePortamento || cell.effect == EffectTonePortamentoVolumeSlide;
}

// An instrument number: the sample's volume and speed, and its data under the sounding voice at
// once, where the voice is.
void TakeInstrument(Tick& t) {
  ScreamTrackerChannel& st = t.st;
  Channel& channel = t.channel;
  st.sampleOffset = 0;
  channel.instrument = static_cast<uint8_t>(t.cell.instrument - 1);
  const ChannelInstrument found = FindChannelInstrument(*t.r.song, channel);
  st.hasInstrument = found.sample != &EmptySample && found.sample->data != nullptr;
  if (!st.hasInstrument) return;
  st.c4Speed = std::min<uint32_t>(found.sample->c5Speed, 0xFFFF);
  st.volume = std::min<int32_t>(found.sample->volume, MaxVolume);
  st.baseVolume = st.volume;
  SetVolume(t);
  channel.updateFlags |= SwapSampleNow;
}

void TakeVolumeColumn(Tick& t) {
  const uint8_t column = t.cell.volumeColumn;
  if (VolumeColumnSetsVolume(column)) {
    t.st.volume = std::min(column - 0x10, MaxVolume);
    t.st.baseVolume = t.st.volume;
    SetVolume(t);
  } else if ((column & 0xF0) == VolumeColumnPanning && !t.mono()) {
    t.channel.panning = PanningSteps * (column & 0x0F);
    t.channel.updateFlags |= UpdatePanning;
  }
}

void TakeNote(Tick& t) {
  ScreamTrackerChannel& st = t.st;
  const NoteCell& cell = t.cell;
  if (cell.note == NoteCutNote) {
    st.period = 0;
    st.volume = 0;
    st.targetPeriod = CutTarget;
    st.cut = true;
    t.channel.period = 0;
    t.channel.updateFlags |= CutVoice | UpdateVolume;
    return;
  }
  const bool porta = IsTonePortamento(cell);
  if (!porta) StartNote(t);
  st.note = CodedNote(cell.note);
  const int32_t period = NotePeriod(st.note, st.c4Speed);
  if (st.basePeriod == 0 || !porta) {
    st.period = period;
    SetPitch(t);
    st.oscillatorPosition = 0;
    st.basePeriod = period;
  }
  st.targetPeriod = period;
}

// The cell's note, instrument and volume, as the row start reads them or a note delay's tick. An
// AdLib channel's notes play FM instruments, which this player does not have.
void PlayCell(Tick& t) {
  ScreamTrackerChannel& st = t.st;
  const NoteCell& cell = t.cell;
  if (t.r.song->channelFlags[&t.channel - t.r.channels] & ChannelFm) return;
  if (cell.instrument != 0) TakeInstrument(t);
  if (!st.hasInstrument) return;  // the tracker ignores notes until an instrument is given
  if (cell.effect == EffectSampleOffset) {
    if (cell.param == 0) {
      st.sampleOffset = st.offsetMemory;
    } else {
      st.offsetMemory = st.sampleOffset = uint32_t{cell.param} << 8;
    }
  } else if (!t.r.flags.sampleOffsetWithoutInstrument && cell.instrument == 0 && t.hasNote()) {
    st.sampleOffset = 0;  // OxxMemory
  }
  if (t.hasNote() || cell.note == NoteCutNote) TakeNote(t);
  if (cell.volumeColumn != 0) TakeVolumeColumn(t);
}

// ---- Effects ----

void VolumeSlideAndThen(Tick& t, void (*then)(Tick&));

void VolumeSlide(Tick& t) { VolumeSlideAndThen(t, nullptr); }

// Dx0 up, D0x down on the later ticks (every tick with fast slides); DxF and DFx slide once, on the
// row's first tick; D0F and DF0 slide on every tick. K and L go on to their vibrato or portamento.
void VolumeSlideAndThen(Tick& t, void (*then)(Tick&)) {
  ScreamTrackerChannel& st = t.st;
  const uint8_t param = SharedParameter(t);
  const int x = param >> 4;
  const int y = param & 0x0F;
  const bool rowStart = t.tick == 0;
  const bool fast = (t.r.song->formatFlags & FormatFlagFastVolumeSlides) != 0;
  if (y == 0x0F) {
    if (x == 0) {
      st.volume -= y;
    } else if (rowStart) {
      st.volume += x;
    }
  } else if (x == 0x0F) {
    if (y == 0) {
      st.volume += x;
    } else if (rowStart) {
      st.volume -= y;
    }
  } else if (fast || !rowStart) {
    if (y == 0) {
      st.volume += x;
    } else {
      st.volume -= y;
    }
  } else {
    return;
  }
  st.volume = std::clamp(st.volume, 0, MaxVolume);
  st.baseVolume = st.volume;
  SetVolume(t);
  if (then != nullptr) then(t);
}

// E and F: the later ticks slide by 4 times the parameter (below E0), the first tick finely: Ex by
// x, Fx by 4x. The slide moves the heard period, an arpeggio's note included (PortaAfterArp).
void PitchSlide(Tick& t, int32_t direction) {
  ScreamTrackerChannel& st = t.st;
  if (st.basePeriod == 0) return;
  const uint8_t param = SharedParameter(t);
  int32_t amount = 0;
  if (t.tick > 0) {
    if (param >= 0xE0) return;
    amount = 4 * param;
  } else {
    if (param <= 0xE0) return;
    amount = param <= 0xF0 ? (param & 0x0F) : 4 * (param & 0x0F);
  }
  if (!t.r.flags.slideFromArpeggioNote) st.period = st.basePeriod;
  st.period += direction * amount;
  st.period = direction < 0 ? std::max(st.period, 0) : std::min(st.period, HighestPeriod);
  st.basePeriod = st.period;
  SetPitch(t);
}

// A period near the middle-C speed's nearest semitone, for glissando.
int32_t SemitoneOf(const ScreamTrackerChannel& st, int32_t period) {
  int32_t best = period;
  int32_t bestDistance = HighestPeriod * 4;
  for (int octave = 0; octave < 10; ++octave) {
    for (int semitone = 0; semitone < 12; ++semitone) {
      const int32_t candidate = NotePeriod(static_cast<uint8_t>((octave << 4) | semitone), st.c4Speed);
      const int32_t distance = std::abs(candidate - period);
      if (distance < bestDistance) {
        best = candidate;
        bestDistance = distance;
      }
    }
  }
  return best;
}

void TonePortamentoWith(Tick& t, uint8_t speed) {
  ScreamTrackerChannel& st = t.st;
  if (st.basePeriod == st.targetPeriod) return;
  if (st.basePeriod < st.targetPeriod) {
    st.basePeriod = std::min(st.basePeriod + 4 * speed, st.targetPeriod);
  } else {
    st.basePeriod = std::max(st.basePeriod - 4 * speed, st.targetPeriod);
  }
  st.period = st.glissando ? SemitoneOf(st, st.basePeriod) : st.basePeriod;
  SetPitch(t);
}

void TonePortamento(Tick& t) {
  ScreamTrackerChannel& st = t.st;
  if (st.basePeriod == 0) {
    if (st.targetPeriod == 0) return;
    st.basePeriod = st.period = st.targetPeriod;
  }
  if (t.param() != 0) st.portaParameter = t.param();
  TonePortamentoWith(t, st.portaParameter);
}

void TonePortamentoAfterSlide(Tick& t) { TonePortamentoWith(t, t.st.portaParameter); }

// The oscillator's value at its position: sine, ramp, square or (3 and 7) the sine at a position
// that jumps on randomly. Waveforms 0..3 start over with each note (bit 7 of the position), 4..7 go on.
int32_t OscillatorValue(Tick& t, uint8_t waveform, int32_t& position) {
  if (waveform >= 4) {
    position &= 0x7F;
  } else if (position & 0x80) {
    position = 0;
  }
  const auto index = static_cast<size_t>(position >> 1);
  switch (waveform & 3) {
    case 1: return Ramp[index];
    case 2: return index < 32 ? 255 : 0;
    case 3: {
      const int32_t value = Sine[index];
      position += t.r.screamTracker.random & 0x1E;
      return value;
    }
    default: return Sine[index];
  }
}

// H (depth shift 5) and U (7); Scream Tracker 2's vibrato one step deeper. Positive values lower
// the pitch.
void VibratoWith(Tick& t, uint8_t param, int shift) {
  ScreamTrackerChannel& st = t.st;
  if (st.basePeriod == 0) return;
  if (t.r.song->formatFlags & FormatFlagOldVibrato) --shift;
  int32_t position = st.oscillatorPosition;
  const int32_t value = OscillatorValue(t, st.vibratoWaveform, position);
  st.period = st.basePeriod + (static_cast<int16_t>(value * (param & 0x0F)) >> shift);
  SetPitch(t);
  st.oscillatorPosition = static_cast<uint8_t>((position + ((param >> 4) << 1)) & 126);
}

// H and U keep their own memory, each half apart: a speed or a depth of 0 keeps the last one
// (ParamMemory: H80 after H88 plays as H88).
uint8_t VibratoParameter(Tick& t) {
  ScreamTrackerChannel& st = t.st;
  uint8_t param = t.param();
  if ((param & 0xF0) == 0) param = static_cast<uint8_t>((st.vibratoParameter & 0xF0) | (param & 0x0F));
  if ((param & 0x0F) == 0) param = static_cast<uint8_t>((param & 0xF0) | (st.vibratoParameter & 0x0F));
  st.vibratoParameter = param;
  return param;
}

void Vibrato(Tick& t) { VibratoWith(t, VibratoParameter(t), 5); }
void FineVibrato(Tick& t) { VibratoWith(t, VibratoParameter(t), 7); }
void VibratoAfterSlide(Tick& t) { VibratoWith(t, t.st.vibratoParameter, 5); }

// R: the volume around the note's own, on the position vibrato shares.
void Tremolo(Tick& t) {
  ScreamTrackerChannel& st = t.st;
  uint8_t param = SharedParameter(t);
  if ((param & 0xF0) == 0) param = static_cast<uint8_t>((st.lastParameter & 0xF0) | (param & 0x0F));
  st.lastParameter = param;
  if (st.baseVolume <= 0) return;
  int32_t position = st.oscillatorPosition;
  const int32_t value = OscillatorValue(t, st.tremoloWaveform, position);
  st.volume = std::clamp(st.baseVolume + static_cast<int8_t>((value * (param & 0x0F)) >> 7), 0, MaxVolume);
  SetVolume(t);
  st.oscillatorPosition = static_cast<uint8_t>((position + ((param & 0xF0) >> 3)) & 126);
}

// I: on for x + 1 ticks, off for y + 1, counting every tick of the rows that keep it.
void Tremor(Tick& t) {
  ScreamTrackerChannel& st = t.st;
  const uint8_t param = SharedParameter(t);
  if (st.tremorLeft > 0) {
    --st.tremorLeft;
    return;
  }
  st.tremorOn = !st.tremorOn;
  st.volume = st.tremorOn ? st.baseVolume : 0;
  st.tremorLeft = st.tremorOn ? param >> 4 : param & 0x0F;
  SetVolume(t);
}

// J: the note, then x and y semitones above it, from the note itself (a slid pitch is not kept).
void Arpeggio(Tick& t) {
  ScreamTrackerChannel& st = t.st;
  const uint8_t param = SharedParameter(t);
  const int32_t phase = t.tick % 3;
  const int add = phase == 1 ? param >> 4 : phase == 2 ? param & 0x0F : 0;
  int octave = st.note >> 4;
  int semitone = (st.note & 0x0F) + add;
  while (semitone >= 12) {
    semitone -= 12;
    ++octave;
  }
  st.period = NotePeriod(static_cast<uint8_t>((std::min(octave, 15) << 4) | semitone), st.c4Speed);
  SetPitch(t);
}

// Q: every y-th tick the note starts over from its beginning and the volume changes by x; a note
// that ^^ or SCx stopped stays stopped (retriggerKeepsCutNote).
void Retrigger(Tick& t) {
  ScreamTrackerChannel& st = t.st;
  const uint8_t param = SharedParameter(t);
  const uint8_t interval = param & 0x0F;
  if (interval == 0 || interval > st.retrigCount) {
    ++st.retrigCount;
    return;
  }
  st.retrigCount = 0;
  if (!(t.r.flags.retriggerKeepsCutNote && (st.cut || st.frozen))) {
    st.cut = st.frozen = false;
    t.channel.voice->startOffset = 0;
    t.channel.updateFlags |= TriggerNote;
  }
  const uint8_t x = param >> 4;
  if (RetrigFactor[x] == 0) {
    st.volume += RetrigAdd[x];
  } else {
    st.volume = (st.volume * RetrigFactor[x]) >> 4;
  }
  st.volume = std::clamp(st.volume, 0, MaxVolume);
  SetVolume(t);
  ++st.retrigCount;
}

// ---- Song flow ----

void SetSpeed(Tick& t) {
  if (t.param() > 0) t.r.speed = t.param();
}

void SetTempo(Tick& t) {
  if (t.param() >= MinTempo) SetSongBpm(t.r, t.param());
}

void PositionJump(Tick& t) {
  ScreamTrackerSong& song = t.r.screamTracker;
  song.breakPending = true;
  song.jumpOrder = t.param();
}

// Cxx names its row in decimal digits; a digit above 9 leaves the command without effect.
void PatternBreak(Tick& t) {
  const int x = t.param() >> 4;
  const int y = t.param() & 0x0F;
  if (x > 9 || y > 9) return;
  t.r.screamTracker.breakRow = 10 * x + y;
  t.r.screamTracker.breakPending = true;
}

void PatternLoop(Tick& t, uint8_t y) {
  ScreamTrackerSong& song = t.r.screamTracker;
  if (y == 0) {
    song.loopStart = t.r.row;
    return;
  }
  if (song.loopCount == 0) {
    song.loopCount = y + 1;
    if (song.loopStart == -1) song.loopStart = 0;
  }
  if (song.loopCount > 1) {
    --song.loopCount;
    song.loopBackTo = song.loopStart;
  } else {
    song.loopCount = 0;
    song.loopStart = t.r.row + 1;
  }
}

// S at the row start, by its high nibble.
void SpecialRowStart(Tick& t) {
  ScreamTrackerChannel& st = t.st;
  const uint8_t param = SharedParameter(t);
  const uint8_t y = param & 0x0F;
  switch (param >> 4) {
    case SpecialGlissando: st.glissando = y; break;
    case SpecialFinetune: st.c4Speed = FinetuneSpeeds[y]; break;  // the pitch follows at the next note
    case SpecialVibratoWaveform: st.vibratoWaveform = y & 7; break;
    case SpecialTremoloWaveform: st.tremoloWaveform = y & 7; break;
    case SpecialPanning:
      if (!t.mono()) {
        t.channel.panning = PanningSteps * y;
        t.channel.updateFlags |= UpdatePanning;
      }
      break;
    case SpecialPatternLoop:
      if (t.firstPass) PatternLoop(t, y);
      break;
    case SpecialNoteCut: st.noteCutCount = y; break;
    case SpecialNoteDelay: st.noteDelayCount = y; break;
    case SpecialPatternDelay:
      if (t.firstPass && (!t.r.flags.firstPatternDelayWins || t.r.patternDelayRows == 0)) t.r.patternDelayRows = y;
      break;
    default: break;  // S0x (the Amiga's filter) and SAx (the Sound Blaster's sides) do nothing here
  }
}

// S on the later ticks: the note cut and the delayed cell count down.
void SpecialLaterTick(Tick& t) {
  ScreamTrackerChannel& st = t.st;
  const uint8_t param = SharedParameter(t);
  if ((param >> 4) == SpecialNoteCut && st.noteCutCount > 0 && --st.noteCutCount == 0) {
    st.frozen = true;  // the voice stops where it is; a pitch given to it brings it back
  }
  if ((param >> 4) == SpecialNoteDelay && st.noteDelayCount > 0 && --st.noteDelayCount == 0) PlayCell(t);
}

// ---- Dispatch ----

// What the row's first tick does with the effect (a pattern-delay repetition's first tick too).
void EffectRowStart(Tick& t) {
  ScreamTrackerChannel& st = t.st;
  if (!t.hasEffect()) {
    st.retrigCount = 0;
    if (st.period != st.basePeriod) {
      st.period = st.basePeriod;
      SetPitch(t);
    }
    return;
  }
  RememberParameter(t);
  const uint8_t effect = t.cell.effect;
  if (effect == EffectVolumeSlide) {
    st.retrigCount = 0;
    if (st.period != st.basePeriod) {
      st.period = st.basePeriod;
      SetPitch(t);
    }
  } else {
    if (effect != EffectTremor) {
      st.tremorLeft = 0;
      st.tremorOn = true;
    }
    if (effect != EffectVibrato && effect != EffectFineVibrato && effect != EffectVibratoVolumeSlide &&
        effect != EffectTremolo) {
      st.oscillatorPosition |= 0x80;
    }
  }
  switch (effect) {
    case EffectSetSpeed: SetSpeed(t); break;
    case EffectPositionJump:
      if (t.firstPass) PositionJump(t);
      break;
    case EffectPatternBreak:
      if (t.firstPass) PatternBreak(t);
      break;
    case EffectVolumeSlide: VolumeSlide(t); break;
    case EffectPortamentoDown: PitchSlide(t, 1); break;
    case EffectPortamentoUp: PitchSlide(t, -1); break;
    case EffectTremor: Tremor(t); break;
    case EffectArpeggio:
    case EffectArpeggioRecall: Arpeggio(t); break;
    case EffectVibratoVolumeSlide:
      // The tracker's K and L slide on later ticks only (NoCombinedSlidesOnFirstTick).
      if (!t.r.flags.combinedSlidesSkipRowStart) VolumeSlide(t);
      break;
    case EffectTonePortamentoVolumeSlide:
      if (!t.r.flags.combinedSlidesSkipRowStart) VolumeSlide(t);
      break;
    case EffectMultiRetrigger: Retrigger(t); break;
    case EffectSpecial: SpecialRowStart(t); break;
    case EffectSetTempo: SetTempo(t); break;
    case EffectSetPanning:
      if (!t.mono()) {
        t.channel.panning = t.param();
        t.channel.updateFlags |= UpdatePanning;
      }
      break;
    default: break;  // G, H, O, R, U and V act later or through the cell
  }
}

void EffectLaterTick(Tick& t) {
  if (!t.hasEffect()) return;
  switch (t.cell.effect) {
    case EffectVolumeSlide: VolumeSlide(t); break;
    case EffectPortamentoDown: PitchSlide(t, 1); break;
    case EffectPortamentoUp: PitchSlide(t, -1); break;
    case EffectTonePortamento: TonePortamento(t); break;
    case EffectVibrato: Vibrato(t); break;
    case EffectTremor: Tremor(t); break;
    case EffectArpeggio:
    case EffectArpeggioRecall: Arpeggio(t); break;
    case EffectVibratoVolumeSlide: VolumeSlideAndThen(t, VibratoAfterSlide); break;
    case EffectTonePortamentoVolumeSlide: VolumeSlideAndThen(t, TonePortamentoAfterSlide); break;
    case EffectMultiRetrigger: Retrigger(t); break;
    case EffectTremolo: Tremolo(t); break;
    case EffectSpecial: SpecialLaterTick(t); break;
    case EffectFineVibrato: FineVibrato(t); break;
    case EffectSetGlobalVolume:
      // The tracker sets the global volume on the later ticks only; the channels hear it as their
      // volumes are next set.
      if (t.param() <= MaxGlobalVolume) t.r.globalVolume = t.param();
      break;
    default: break;
  }
}

// The tick's last step: the voice hears the channel's period and volume; it is silent while the note
// is cut, frozen, or at period 0.
void HandToVoice(Replayer& r, Channel& channel) {
  ScreamTrackerChannel& st = channel.screamTracker;
  const bool silent = st.cut || st.frozen || channel.period == 0;
  if (silent != st.silent) channel.updateFlags |= UpdateVolume;
  st.silent = silent;
  channel.volume = st.volume;
  channel.volumeDelta = silent ? -st.volume : 0;
  channel.periodDelta = 0;
  channel.updateFlags |= UpdatePanning;
  UpdateVoice(r, channel, FindChannelInstrument(*r.song, channel).sample);
}

// The zero-volume cut (FormatFlagZeroVolumeCut): a channel at volume 0 whose rows give it nothing
// for three rows is turned off.
void CountSilentRows(Tick& t) {
  ScreamTrackerChannel& st = t.st;
  const NoteCell& cell = t.cell;
  if (t.hasEffect() || st.volume != 0 || cell.volumeColumn != 0 || cell.instrument != 0 || cell.note != 0) {
    st.zeroVolumeRows = 3;
  } else if (st.zeroVolumeRows > 0 && --st.zeroVolumeRows == 0) {
    st.cut = true;
    t.channel.updateFlags |= CutVoice;
  }
}

const NoteCell EmptyRow[MaxChannels] = {};

const NoteCell* RowCells(const Replayer& r) {
  const NoteCell* cells = CurrentRowCells(r);
  return cells != nullptr ? cells : EmptyRow;
}

bool IsNoteDelay(const NoteCell& cell) { return cell.effect == EffectSpecial && (cell.param >> 4) == SpecialNoteDelay; }

void AdvanceRandom(Replayer& r) {
  uint16_t& random = r.screamTracker.random;
  random = static_cast<uint16_t>(((random * 0xCDEF) >> 16) + 0x1727);
}

// After the row: a loop jumps back within the pattern; a break or jump (held while a loop runs)
// goes to the next pattern, which forgets the loop's start (newPatternForgetsLoopStart).
void SettleFlow(Replayer& r) {
  ScreamTrackerSong& song = r.screamTracker;
  int32_t row = r.row + 1;
  if (song.loopBackTo >= 0) {
    row = song.loopBackTo;
    song.loopBackTo = -1;
  }
  const int32_t rows = r.song->patterns[r.song->orderTable[r.orderPosition]].rowCount;
  if (row >= rows || (song.loopCount == 0 && song.breakPending)) {
    int32_t order = song.jumpOrder >= 0 ? song.jumpOrder : r.orderPosition + 1;
    if (order >= r.song->songLength) order = 0;
    r.nextOrderPosition = order;
    r.nextRow = song.breakRow;
    song.breakPending = false;
    song.jumpOrder = -1;
    song.breakRow = 0;
    song.random = 0;
    if (r.flags.newPatternForgetsLoopStart) song.loopStart = -1;
  } else if (row <= r.row) {
    r.nextRow = row;
  }
}

void StartScreamTrackerRow(Replayer& r) {
  r.nextOrderPosition = -1;
  r.nextRow = -1;
  AdvanceRandom(r);
  const NoteCell* cells = RowCells(r);
  const int channels = std::min<int>(r.song->channelCount, MaxChannels);
  for (int i = 0; i < channels; ++i) {
    Channel& channel = r.channels[i];
    channel.updateFlags = 0;
    Tick t{r, channel, channel.screamTracker, cells[i], 0, true};
    if (!IsNoteDelay(cells[i])) PlayCell(t);
  }
  for (int i = 0; i < channels; ++i) {
    Channel& channel = r.channels[i];
    Tick t{r, channel, channel.screamTracker, cells[i], 0, true};
    if (r.song->formatFlags & FormatFlagZeroVolumeCut) CountSilentRows(t);
    EffectRowStart(t);
    channel.lastEffect = cells[i].effect;
    HandToVoice(r, channel);
  }
  SettleFlow(r);
}

void ScreamTrackerTick(Replayer& r) {
  AdvanceRandom(r);
  const NoteCell* cells = RowCells(r);
  const int32_t tick = EffectTickOf(r);
  const int channels = std::min<int>(r.song->channelCount, MaxChannels);
  for (int i = 0; i < channels; ++i) {
    Channel& channel = r.channels[i];
    channel.updateFlags = 0;
    Tick t{r, channel, channel.screamTracker, cells[i], tick, false};
    // A pattern delay's repetitions start with the first tick's effects again, without the cells.
    if (tick == 0) {
      EffectRowStart(t);
    } else {
      EffectLaterTick(t);
    }
    HandToVoice(r, channel);
  }
}

void StartScreamTrackerChannels(Replayer& r) {
  r.screamTracker = ScreamTrackerSong{};
  for (int i = 0; i < MaxChannels; ++i) {
    Channel& channel = r.channels[i];
    channel.panning = r.song->channelPanning[i];
    channel.volumeEnvelope.output = 64;
    channel.panningEnvelope.output = 32;
    channel.fadeoutVolume = 65536;
    channel.screamTracker.c4Speed = MiddleCSpeed;
    channel.screamTracker.tremorOn = true;
    channel.screamTracker.silent = true;
    channel.updateFlags = UpdatePanning;
  }
}

int64_t ScreamTrackerFrequency(const Replayer&, const Channel& channel) {
  return channel.period > 0 ? (int64_t{PeriodClock} << TrackerFrequencyFractionBits) / channel.period : 0;
}

// The tracker has one pattern loop for the whole song: its count is shown as the first channel's.
int32_t ScreamTrackerLoopCounter(const Replayer& r, int channel) { return channel == 0 ? r.screamTracker.loopCount : 0; }

}  // namespace

const ReplayRules St3Rules{StartScreamTrackerRow, ScreamTrackerTick, StartScreamTrackerChannels, ScreamTrackerFrequency,
                           ScreamTrackerLoopCounter};
