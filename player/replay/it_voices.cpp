// Impulse Tracker's voices: allocation with new-note actions and duplicate checks, the instrument's
// start, the envelopes (stepped before they are read, so a new note hears its first point on its
// first tick), fade-out, auto-vibrato, the tracker's pitch arithmetic, and the hand-over of final
// volume, panning, pitch, loop and filter to the mixer's voice of the same number.
#include "player/replay/it_voices.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "pelvoxa/song.h"
#include "player/replay/it_filter.h"
#include "player/replay/periods.h"
#include "player/replay/replayer.h"

namespace {

constexpr int32_t FadeoutFull = 1024;
constexpr int32_t FadeoutScale = 64;  // the song model keeps fade-outs in steps of 1/65536
constexpr int MaxVolume = 64;
constexpr int MaxSampleVolume = 128;
constexpr int MaxPanning = 64;
constexpr uint64_t AmigaBase = 1712ull * 8363;  // period times frequency on the Amiga scale
constexpr uint32_t HighestFrequency = 0x7FFFFFFF;
constexpr int FineSlideUnits = 15;  // slides up to this many units read the fine table

// 2^(n / 12) for notes n - 60, 2^(i / 192) for slides of i / 4 units, 2^(i / 768) for fine slides,
// as 16.16 multipliers.
struct PitchTables {
  std::array<uint32_t, 120> note{};
  std::array<uint32_t, 257> slideUp{};
  std::array<uint32_t, 257> slideDown{};
  std::array<uint32_t, 16> fineUp{};
  std::array<uint32_t, 16> fineDown{};
  PitchTables() {
    for (size_t n = 0; n < note.size(); ++n) note[n] = Multiplier((static_cast<double>(n) - 60) / 12);
    for (size_t i = 0; i < slideUp.size(); ++i) {
      slideUp[i] = Multiplier(static_cast<double>(i) / 192);
      slideDown[i] = Multiplier(-static_cast<double>(i) / 192);
    }
    for (size_t i = 0; i < fineUp.size(); ++i) {
      fineUp[i] = Multiplier(static_cast<double>(i) / 768);
      fineDown[i] = Multiplier(-static_cast<double>(i) / 768);
    }
  }
  static uint32_t Multiplier(double octaves) { return static_cast<uint32_t>(std::lround(65536.0 * std::exp2(octaves))); }
};

const PitchTables& Tables() {
  static const PitchTables tables;
  return tables;
}

ImpulseTrackerVoice& VoiceAt(Replayer& r, int index) { return r.itVoices[index]; }

bool IsOn(const ImpulseTrackerVoice& voice) { return (voice.flags & VoiceOn) != 0; }

// A voice the mixer has ramped out: free to start a note without a click.
bool IsQuiet(const Voice& voice) {
  return voice.sample == nullptr ||
         (voice.rampRemaining == 0 && voice.currentVolumeLeft == 0 && voice.currentVolumeRight == 0 &&
          voice.volumeLeft == 0 && voice.volumeRight == 0);
}

void StopChannelOf(Replayer& r, ImpulseTrackerVoice& voice) {
  if (voice.background) return;
  voice.background = true;
  ImpulseTrackerChannel& channel = r.channels[voice.channel].impulseTracker;
  channel.flags &= static_cast<uint16_t>(~ChannelPlaying);
}

// The voice's note begins: position at the start, ramped in from silence, its filter history gone.
void RestartMixerVoice(Voice& voice, const Sample* sample, int channel) {
  voice.sample = sample;
  voice.nextSample = nullptr;
  voice.position = 0;
  voice.positionFraction = 0;
  voice.direction = 1;
  voice.channel = channel;
}

// Copies a sounding voice to another one of the pool, where it rings out.
void RingOutElsewhere(Replayer& r, int from, int to) {
  r.voices[to] = r.voices[from];
  r.voices[to].index = to;
  r.itVoices[to] = r.itVoices[from];
  r.itVoices[to].flags |= VoiceStopping;
  r.itVoices[to].background = true;
}

void InitEnvelope(ItEnvelopeState& state, int32_t value) { state = {value, 0, 0, 0, 0}; }

// A voice for a new note: everything starts afresh but its final volume, which stays what it last
// was until this note's first tick works it out; a macro's 'u' beside the note reads that
// (fltmacro).
void FreshVoice(ImpulseTrackerVoice& voice) {
  const uint8_t finalVolume = voice.finalVolume;
  voice = ImpulseTrackerVoice{};
  voice.finalVolume = finalVolume;
}

// Sample mode: channel k's notes play on voice k; a note still sounding there rings out on k + 64.
ImpulseTrackerVoice* AllocateSampleVoice(Replayer& r, int channel, uint16_t& flags) {
  ImpulseTrackerChannel& it = r.channels[channel].impulseTracker;
  if (IsOn(VoiceAt(r, channel))) RingOutElsewhere(r, channel, channel + MaxChannels);
  ImpulseTrackerVoice& voice = VoiceAt(r, channel);
  it.voice = static_cast<int16_t>(channel);
  FreshVoice(voice);
  voice.channel = static_cast<int8_t>(channel);
  voice.channelVolume = it.channelVolume;
  voice.panning = voice.panningSet = it.panning;
  voice.fadeout = FadeoutFull;
  InitEnvelope(voice.volumeEnvelope, MaxVolume << 16);
  voice.filterEnvelope = 255;
  voice.note = it.note;
  voice.instrumentNumber = it.instrument;
  voice.flags = VoiceOn | VoiceVolumeChanged | VoicePanningChanged | VoicePitchChanged | VoiceNewNote;
  const Sample* sample = it.sample > 0 && it.sample <= r.song->sampleCount ? r.song->sharedSamples[it.sample - 1] : nullptr;
  if (sample == nullptr || sample->length == 0) {
    voice.flags = VoiceStopping;
    flags &= static_cast<uint16_t>(~ChannelPlaying);
    return nullptr;
  }
  voice.sample = sample;
  voice.sampleNumber = static_cast<uint8_t>(it.sample - 1);
  voice.sampleVolume = static_cast<uint8_t>(sample->globalVolume * 2);
  RestartMixerVoice(r.voices[channel], sample, channel);
  return &voice;
}

// Instrument mode: the voice chosen for the note takes the instrument and the note map's sample.
ImpulseTrackerVoice* TakeVoice(Replayer& r, int channel, int index, const Instrument& instrument,
                               const ImpulseTrackerVoice* carryFrom, uint16_t& flags) {
  ImpulseTrackerChannel& it = r.channels[channel].impulseTracker;
  ImpulseTrackerVoice carried;
  if (carryFrom != nullptr) {
    carried = *carryFrom;  // the voice may be the one the note replaces
    carryFrom = &carried;
  }
  ImpulseTrackerVoice& voice = VoiceAt(r, index);
  FreshVoice(voice);
  voice.channel = static_cast<int8_t>(channel);
  it.voice = static_cast<int16_t>(index);
  StartInstrument(r, channel, voice, instrument, carryFrom);
  voice.sampleVolume = instrument.globalVolume;
  voice.fadeout = FadeoutFull;
  voice.note = it.note;
  voice.instrumentNumber = it.instrument;
  const Sample* sample = it.sample > 0 && it.sample <= r.song->sampleCount ? r.song->sharedSamples[it.sample - 1] : nullptr;
  if (sample == nullptr || sample->length == 0) {
    voice.flags = VoiceStopping;
    flags &= static_cast<uint16_t>(~ChannelPlaying);
    return nullptr;
  }
  voice.sample = sample;
  voice.sampleNumber = static_cast<uint8_t>(it.sample - 1);
  voice.sampleVolume = static_cast<uint8_t>((sample->globalVolume * voice.sampleVolume) >> 6);
  RestartMixerVoice(r.voices[index], sample, channel);
  return &voice;
}

// The new-note action on a voice the channel leaves behind: cut (the voice rings out and frees),
// continue, note off or fade. A silent voice is cut whatever the action. True when it was cut.
bool ActOnOldVoice(ImpulseTrackerVoice& voice, uint8_t action) {
  voice.background = true;
  const bool audible = voice.volumeSet > 0 && voice.channelVolume > 0 && voice.sampleVolume > 0;
  if (action == NewNoteCut || !audible) {
    voice.flags |= VoiceStopping;
    return true;
  }
  if (action == NewNoteOff) {
    voice.flags |= VoiceReleased;
    SelectVoiceLoop(voice);
  } else if (action == NewNoteFade) {
    voice.flags |= VoiceFading;
  }
  return false;
}

// A background voice of the channel that duplicates the new note by the instrument's check, with the
// instrument's duplicate action; -1 for none.
int FindDuplicate(const Replayer& r, int channel, const Instrument& instrument) {
  const ImpulseTrackerChannel& it = r.channels[channel].impulseTracker;
  for (int v = 0; v < VoiceCount; ++v) {
    const ImpulseTrackerVoice& voice = r.itVoices[v];
    if (!IsOn(voice) || !voice.background || voice.channel != channel || voice.instrumentNumber != it.instrument) continue;
    bool same = false;
    switch (instrument.duplicateCheckType) {
      case DuplicateCheckNote: same = voice.note == it.note; break;  // the pattern's notes, not the mapped ones
      case DuplicateCheckSample: same = it.sample > 0 && voice.sampleNumber == it.sample - 1; break;
      case DuplicateCheckInstrument: same = true; break;
      default: break;
    }
    if (same && voice.duplicateCheckAction == instrument.duplicateCheckAction) return v;
  }
  return -1;
}

// The voice a note takes: one that is free and has rung out, else one that is free, else the
// quietest background voice (the tracker's own choice when the pool is full); -1 for none.
int FreeVoice(const Replayer& r) {
  int free = -1;
  for (int v = 0; v < VoiceCount; ++v) {
    if (IsOn(r.itVoices[v])) continue;
    if (IsQuiet(r.voices[v])) return v;
    if (free < 0) free = v;
  }
  if (free >= 0) return free;
  int quietest = -1;
  for (int v = 0; v < VoiceCount; ++v) {
    const ImpulseTrackerVoice& voice = r.itVoices[v];
    if (voice.background && (quietest < 0 || voice.finalVolume <= r.itVoices[quietest].finalVolume)) quietest = v;
  }
  return quietest;
}

ImpulseTrackerVoice* AllocateInstrumentVoice(Replayer& r, int channel, uint16_t& flags) {
  ImpulseTrackerChannel& it = r.channels[channel].impulseTracker;
  if (it.instrument == 0 || it.instrument > r.song->instrumentCount) return nullptr;
  const Instrument& instrument = r.song->instruments[it.instrument - 1];
  const ImpulseTrackerVoice* carryFrom = nullptr;
  bool checkDuplicates = instrument.duplicateCheckType != DuplicateCheckOff;
  if (flags & ChannelPlaying) {
    ImpulseTrackerVoice& old = VoiceAt(r, it.voice);
    if (old.instrument == &instrument) carryFrom = &old;
    // A cut note ends the new-note handling: no duplicate is looked for then.
    if (ActOnOldVoice(old, old.newNoteAction)) checkDuplicates = false;
  }
  if (instrument.duplicateCheckType == DuplicateCheckSample && it.sample == 0) checkDuplicates = false;
  // Duplicates: each gets the instrument's duplicate action, once; a cut ends the search.
  for (int guard = 0; checkDuplicates && guard < VoiceCount; ++guard) {
    const int duplicate = FindDuplicate(r, channel, instrument);
    if (duplicate < 0) break;
    ImpulseTrackerVoice& voice = VoiceAt(r, duplicate);
    uint8_t action = NewNoteCut;
    if (instrument.duplicateCheckAction != DuplicateCut) {
      voice.duplicateCheckType = DuplicateCheckOff;
      voice.duplicateCheckAction = DuplicateCut;
      action = instrument.duplicateCheckAction == DuplicateOff ? NewNoteOff : NewNoteFade;
    }
    if (ActOnOldVoice(voice, action)) break;
  }
  const int index = FreeVoice(r);
  if (index < 0) {
    flags &= static_cast<uint16_t>(~ChannelPlaying);
    return nullptr;
  }
  return TakeVoice(r, channel, index, instrument, carryFrom, flags);
}

// One tick of an envelope: between points the value moves by the slope; at a point it takes the
// point's value, and the loop (the sustain loop while held) jumps back from its end. True once past
// the last point.
bool StepEnvelope(const InstrumentEnvelope& envelope, ItEnvelopeState& state, bool released, bool centred) {
  if (state.tick < state.nextTick) {
    ++state.tick;
    state.value += state.slope;
    return false;
  }
  const auto valueAt = [&](int point) {
    const int32_t value = envelope.points[point].value;
    return (centred ? value - 32 : value) << 16;
  };
  const int count = std::min<int>(envelope.pointCount, MaxEnvelopePoints);
  const int point = std::clamp(state.point, 0, std::max(count - 1, 0));
  state.value = valueAt(point);
  const int next = point + 1;
  const bool hasLoop = envelope.flags & EnvelopeLoop;
  const bool hasSustain = envelope.flags & EnvelopeSustain;
  if (hasLoop || hasSustain) {
    int loopStart = envelope.loopStart;
    int loopEnd = envelope.loopEnd;
    bool looping = true;
    if (hasSustain && !released) {
      loopStart = envelope.sustainStart;
      loopEnd = envelope.sustainEnd;
    } else if (hasSustain && !hasLoop) {
      looping = false;
    }
    if (looping && next > loopEnd) {
      state.point = loopStart;
      state.tick = state.nextTick = envelope.points[loopStart].tick;
      return false;
    }
  }
  if (next >= count) return true;
  state.nextTick = envelope.points[next].tick;
  state.tick = envelope.points[point].tick + 1;
  const int32_t ticks = std::max(state.nextTick - envelope.points[point].tick, 1);
  state.slope = (valueAt(next) - valueAt(point)) / ticks;
  state.point = next;
  return false;
}

// The sample's own auto-vibrato: its depth grows by the rate each tick up to the sample's depth.
void StepAutoVibrato(Replayer& r, ImpulseTrackerVoice& voice) {
  const Sample& sample = *voice.sample;
  if (sample.vibratoDepth == 0) return;
  voice.autoVibratoDepth = static_cast<uint16_t>(voice.autoVibratoDepth + sample.vibratoRate);
  if ((voice.autoVibratoDepth >> 8) > sample.vibratoDepth) {
    voice.autoVibratoDepth = static_cast<uint16_t>((sample.vibratoDepth << 8) | (voice.autoVibratoDepth & 0xFF));
  }
  if (sample.vibratoSpeed == 0) return;
  int32_t value;
  if (sample.vibratoType == 3) {
    value = (NextItRandom(r) & 127) - 64;
  } else {
    voice.autoVibratoPosition = static_cast<uint8_t>(voice.autoVibratoPosition + sample.vibratoSpeed);
    value = ItWaveform(sample.vibratoType, voice.autoVibratoPosition);
  }
  value = (value * (voice.autoVibratoDepth >> 8)) >> 6;
  if (value != 0) SlideVoicePitchLinear(r, voice, value);
}

// The instrument's envelopes and fade-out for one tick; a volume envelope that ends at 0, or a
// fade-out that reaches silence, ends the note.
void StepInstrument(Replayer& r, ImpulseTrackerVoice& voice) {
  const Instrument& instrument = *voice.instrument;
  const bool released = voice.flags & VoiceReleased;
  if ((voice.flags & VoicePitchEnvelope) &&
      StepEnvelope(instrument.pitchEnvelope, voice.pitchEnvelope, released, true)) {
    voice.flags &= ~VoicePitchEnvelope;
  }
  if ((instrument.pitchEnvelope.flags & EnvelopeFilter) == 0) {
    const int32_t units = static_cast<int16_t>(static_cast<uint32_t>(voice.pitchEnvelope.value) >> 8) >> 3;
    if (units != 0) SlideVoicePitchLinear(r, voice, units);
  } else {
    // -32..32 as 0..255, the middle at 128: the envelope scales the cutoff by up to the whole.
    int32_t factor = (static_cast<int16_t>(static_cast<uint32_t>(voice.pitchEnvelope.value) >> 8) >> 6) + 128;
    if (factor & 0xFF00) --factor;
    voice.filterEnvelope = static_cast<uint8_t>(factor);
    voice.flags |= VoiceMixChanged;
  }
  if (voice.flags & VoicePanningEnvelope) {
    voice.flags |= VoicePanningChanged;
    if (StepEnvelope(instrument.panningEnvelope, voice.panningEnvelope, released, true)) {
      voice.flags &= ~VoicePanningEnvelope;
    }
  }
  bool fade = false;
  bool end = false;
  if (voice.flags & VoiceVolumeEnvelope) {
    voice.flags |= VoiceVolumeChanged;
    if (StepEnvelope(instrument.volumeEnvelope, voice.volumeEnvelope, released, false)) {
      voice.flags &= ~VoiceVolumeEnvelope;
      if ((voice.volumeEnvelope.value & 0x00FF0000) == 0) {
        end = true;  // the envelope ends at 0: so does the note
      } else {
        voice.flags |= VoiceFading;
        fade = true;
      }
    } else if (voice.flags & VoiceFading) {
      fade = true;
    } else if (released && (instrument.volumeEnvelope.flags & EnvelopeLoop)) {
      // A released note whose envelope loops would never end: it fades out.
      voice.flags |= VoiceFading;
      fade = true;
    }
  } else if (voice.flags & VoiceFading) {
    fade = true;
  } else if (released) {
    voice.flags |= VoiceFading;
    fade = true;
  }
  if (fade) {
    voice.fadeout -= instrument.fadeout / FadeoutScale;
    if (voice.fadeout <= 0) {
      voice.fadeout = 0;
      end = true;
    }
    voice.flags |= VoiceVolumeChanged;
  }
  if (end) {
    StopChannelOf(r, voice);
    voice.flags |= VoiceVolumeChanged | VoiceStopping;
  }
}

void UpdateFinalVolume(const Replayer& r, ImpulseTrackerVoice& voice) {
  uint32_t volume;
  if (voice.instrument != nullptr) {
    volume = (uint32_t{voice.volume} * voice.channelVolume * static_cast<uint32_t>(voice.fadeout)) >> 7;
    volume = (volume * voice.sampleVolume) >> 7;
    volume = (volume * static_cast<uint32_t>(static_cast<uint32_t>(voice.volumeEnvelope.value) >> 8 & 0xFFFF)) >> 14;
    volume = (volume * static_cast<uint32_t>(r.globalVolume)) >> 7;
  } else {
    volume = (((uint32_t{voice.volume} * voice.channelVolume * voice.sampleVolume) >> 4) * static_cast<uint32_t>(r.globalVolume)) >> 7;
  }
  volume = std::min<uint32_t>(volume, 32768);
  voice.volume16 = static_cast<uint16_t>(volume);
  voice.finalVolume = static_cast<uint8_t>(volume >> 8);
  voice.flags |= VoiceMixChanged;
}

void UpdateFinalPanning(const Replayer& r, ImpulseTrackerVoice& voice) {
  voice.flags |= VoiceMixChanged;
  if (voice.panning == SurroundPanning) {
    voice.finalPanning = SurroundPanning;
    return;
  }
  int32_t panning = voice.panning;
  if (voice.instrument != nullptr) {
    // The envelope reaches as far as the nearer side allows.
    const int32_t room = 32 - std::abs(32 - panning);
    const int32_t envelope = static_cast<int8_t>(voice.panningEnvelope.value >> 16);
    panning += (room * envelope) >> 5;
  }
  panning -= 32;
  voice.finalPanning = static_cast<uint8_t>(((panning * (r.song->panSeparation >> 1)) >> 6) + 32);
}

// Folds a position beyond the end of the loop the voice moves to back into it.
void FoldIntoLoop(Voice& voice, const Sample& sample) {
  uint32_t start = sample.loopStart;
  uint32_t length = sample.loopLength;
  uint8_t mode = sample.loopMode;
  if (voice.loop == VoiceLoopSustain) {
    start = sample.sustainLoopStart;
    length = sample.sustainLoopLength;
    mode = sample.sustainLoopMode;
  } else if (voice.loop == VoiceLoopNone) {
    return;
  }
  if (mode == LoopNone || length == 0) return;
  const int64_t end = int64_t{start} + length;
  if (voice.position < end) return;
  const int64_t beyond = (voice.position - end) % (2 * int64_t{length});
  if (mode == LoopForward) {
    voice.position = static_cast<int32_t>(start + (voice.position - end) % length);
  } else if (beyond >= length) {
    voice.position = static_cast<int32_t>(start + (beyond - length));
    voice.direction = 1;
  } else {
    voice.position = static_cast<int32_t>(end - 1 - beyond);
    voice.direction = 2;
  }
}

// Side volumes from the final volume, panning and the song's mix volume, in the mixer's units
// (255 a side at full gain): a muted channel's voice is silent, a mono song centred, a surround
// voice half as loud on each side with the right in opposite phase.
void SetSideVolumes(const Replayer& r, const ImpulseTrackerVoice& state, Voice& voice) {
  if (state.flags & VoiceMuted) {
    voice.volumeLeft = voice.volumeRight = 0;
    return;
  }
  const double gain = state.volume16 * static_cast<double>(r.song->mixVolume) * 255.0 / (32768.0 * 128.0);
  if (r.song->formatFlags & FormatFlagMono) {
    voice.volumeLeft = voice.volumeRight = static_cast<int32_t>(std::lround(gain));
  } else if (state.finalPanning == SurroundPanning) {
    voice.volumeLeft = static_cast<int32_t>(std::lround(gain * 0.5));
    voice.volumeRight = -voice.volumeLeft;
  } else {
    voice.volumeLeft = static_cast<int32_t>(std::lround(gain * (MaxPanning - state.finalPanning) / MaxPanning));
    voice.volumeRight = static_cast<int32_t>(std::lround(gain * state.finalPanning / MaxPanning));
  }
}

}  // namespace

int8_t ItWaveform(uint8_t waveform, uint8_t position) {
  static const auto sine = [] {
    std::array<int8_t, 256> table{};
    for (size_t i = 0; i < table.size(); ++i) {
      table[i] = static_cast<int8_t>(std::lround(64.0 * std::sin(static_cast<double>(i) * (2.0 * 3.14159265358979323846 / 256.0))));
    }
    return table;
  }();
  switch (waveform) {
    case 1: return static_cast<int8_t>(64 - (position + 1) / 2);
    case 2: return static_cast<int8_t>(position < 128 ? 64 : 0);
    default: return sine[position];
  }
}

uint32_t ItNoteFrequency(const Sample& sample, uint8_t note) {
  return static_cast<uint32_t>((uint64_t{sample.c5Speed} * Tables().note[std::min<uint8_t>(note, 119)]) >> 16);
}

uint32_t ItTransposedFrequency(uint32_t frequency, uint8_t note) {
  const uint64_t moved = uint64_t{frequency} * Tables().note[std::min<uint8_t>(note, 119)];
  return (moved >> 16) > HighestFrequency ? 0 : static_cast<uint32_t>(moved >> 16);
}

void SlideVoicePitchLinear(Replayer& r, ImpulseTrackerVoice& voice, int32_t units) {
  const PitchTables& tables = Tables();
  voice.flags |= VoicePitchChanged;
  const int32_t size = std::min(std::abs(units), 1024);
  const uint32_t multiplier = units < 0 ? (size <= FineSlideUnits ? tables.fineDown[size] : tables.slideDown[size >> 2])
                                        : (size <= FineSlideUnits ? tables.fineUp[size] : tables.slideUp[size >> 2]);
  const uint64_t frequency = (uint64_t{voice.frequency} * multiplier) >> 16;
  if (frequency > HighestFrequency) {
    CutItVoice(r, voice);
    return;
  }
  voice.frequency = static_cast<uint32_t>(frequency);
}

void SlideVoicePitch(Replayer& r, ImpulseTrackerVoice& voice, int32_t units) {
  if (r.song->flags & SongFlagLinear) {
    SlideVoicePitchLinear(r, voice, units);
    return;
  }
  // The Amiga scale: the period (AmigaBase / frequency) moves by the units, down for a rise.
  voice.flags |= VoicePitchChanged;
  const uint64_t frequency = voice.frequency;
  const uint64_t moved = frequency * static_cast<uint64_t>(std::abs(units));
  uint64_t divisor;
  if (units > 0) {
    if (moved >= AmigaBase) {
      CutItVoice(r, voice);
      return;
    }
    divisor = AmigaBase - moved;
  } else {
    divisor = AmigaBase + moved;
  }
  const uint64_t result = frequency * AmigaBase / divisor;
  if (result > HighestFrequency) {
    CutItVoice(r, voice);
    return;
  }
  voice.frequency = static_cast<uint32_t>(result);
}

ImpulseTrackerVoice* ChannelVoice(Replayer& r, const ImpulseTrackerChannel& channel) {
  return channel.voice < 0 ? nullptr : &r.itVoices[channel.voice];
}

int VoiceIndex(const Replayer& r, const ImpulseTrackerVoice& voice) { return static_cast<int>(&voice - r.itVoices); }

ImpulseTrackerVoice* AllocateVoice(Replayer& r, int channel, uint16_t& flags) {
  if ((r.song->formatFlags & FormatFlagInstrumentMode) == 0) return AllocateSampleVoice(r, channel, flags);
  return AllocateInstrumentVoice(r, channel, flags);
}

void StartInstrument(Replayer& r, int channel, ImpulseTrackerVoice& voice, const Instrument& instrument,
                     const ImpulseTrackerVoice* carryFrom) {
  ImpulseTrackerChannel& it = r.channels[channel].impulseTracker;
  voice.instrument = &instrument;
  voice.newNoteAction = instrument.newNoteAction;
  voice.duplicateCheckType = instrument.duplicateCheckType;
  voice.duplicateCheckAction = instrument.duplicateCheckAction;
  voice.channelVolume = it.channelVolume;
  int32_t panning = (instrument.itFlags & InstrumentHasPanning) ? instrument.defaultPanning : it.panning;
  if (it.sample > 0 && it.sample <= r.song->sampleCount) {
    const Sample& sample = *r.song->sharedSamples[it.sample - 1];
    if ((sample.flags & SampleNoPanning) == 0) panning = sample.panning;
  }
  if (panning != SurroundPanning) {
    // Pitch-pan separation: notes above the centre lean right (for a positive separation).
    const auto distance = static_cast<int8_t>(it.note - instrument.pitchPanCentre);
    panning = std::clamp(panning + ((distance * instrument.pitchPanSeparation) >> 3), 0, MaxPanning);
  }
  voice.panning = voice.panningSet = static_cast<uint8_t>(panning);
  InitEnvelope(voice.volumeEnvelope, MaxVolume << 16);
  InitEnvelope(voice.panningEnvelope, 0);
  InitEnvelope(voice.pitchEnvelope, 0);
  voice.flags = VoiceOn | VoicePanningChanged | VoiceVolumeChanged | VoicePitchChanged | VoiceNewNote;
  if (instrument.volumeEnvelope.flags & EnvelopeOn) voice.flags |= VoiceVolumeEnvelope;
  if (instrument.panningEnvelope.flags & EnvelopeOn) voice.flags |= VoicePanningEnvelope;
  if (instrument.pitchEnvelope.flags & EnvelopeOn) voice.flags |= VoicePitchEnvelope;
  if (carryFrom != nullptr) {
    const auto carries = [](const InstrumentEnvelope& envelope) {
      return (envelope.flags & (EnvelopeOn | EnvelopeCarry)) == (EnvelopeOn | EnvelopeCarry);
    };
    if (carries(instrument.volumeEnvelope)) voice.volumeEnvelope = carryFrom->volumeEnvelope;
    if (carries(instrument.panningEnvelope)) voice.panningEnvelope = carryFrom->panningEnvelope;
    if (carries(instrument.pitchEnvelope)) voice.pitchEnvelope = carryFrom->pitchEnvelope;
  }
  it.flags |= RandomPending;
  voice.filterEnvelope = 255;
  voice.resonance = 0;
  if (instrument.itFlags & InstrumentHasCutoff) SendFilterCutoff(r, channel, &voice, instrument.filterCutoff);
  if (instrument.itFlags & InstrumentHasResonance) {
    voice.resonance = instrument.filterResonance;
    SendFilterResonance(r, channel, &voice, instrument.filterResonance);
  }
}

bool ChangeVoiceSample(Replayer& r, ImpulseTrackerVoice& voice, int sampleIndex) {
  voice.flags &= ~(VoiceStopping | VoiceLoopChanged | VoiceMuted | VoiceVolumeEnvelope | VoicePanningEnvelope |
                   VoicePitchEnvelope | VoicePanningChanged);
  voice.flags |= VoiceNewNote;
  const Sample* sample = sampleIndex >= 0 && sampleIndex < r.song->sampleCount ? r.song->sharedSamples[sampleIndex] : nullptr;
  const int index = VoiceIndex(r, voice);
  voice.autoVibratoDepth = 0;
  if (sample == nullptr || sample->length == 0) {
    voice.flags = VoiceOn | VoiceStopping;
    StopChannelOf(r, voice);
    return false;
  }
  voice.sample = sample;
  voice.sampleNumber = static_cast<uint8_t>(sampleIndex);
  voice.sampleVolume = static_cast<uint8_t>(sample->globalVolume * 2);
  RestartMixerVoice(r.voices[index], sample, voice.channel);
  SelectVoiceLoop(voice);
  return true;
}

ImpulseTrackerVoice& RetriggerVoice(Replayer& r, int channel, ImpulseTrackerVoice& voice) {
  (void)channel;
  const int index = VoiceIndex(r, voice);
  if (r.song->formatFlags & FormatFlagInstrumentMode) {
    // A copy of the note as it sounds rings out on a free voice; the note starts over where it is.
    int free = -1;
    for (int v = 0; v < VoiceCount; ++v) {
      if (v == index || IsOn(r.itVoices[v])) continue;
      if (free < 0 || IsQuiet(r.voices[v])) free = v;
      if (IsQuiet(r.voices[v])) break;
    }
    if (free >= 0) RingOutElsewhere(r, index, free);
  } else if (index < MaxChannels) {
    RingOutElsewhere(r, index, index + MaxChannels);
  }
  Voice& mixer = r.voices[index];
  mixer.position = 0;
  mixer.positionFraction = 0;
  mixer.direction = 1;
  ImpulseTrackerVoice& state = r.itVoices[index];
  state.flags |= VoiceMixChanged | VoiceNewNote | VoiceLoopChanged;
  return state;
}

void SelectVoiceLoop(ImpulseTrackerVoice& voice) {
  if (voice.sample == nullptr) return;
  const Sample& sample = *voice.sample;
  const bool hasLoop = sample.loopMode != LoopNone;
  const bool hasSustain = sample.sustainLoopMode != LoopNone;
  const bool released = voice.flags & VoiceReleased;
  uint8_t loop = VoiceLoopSample;
  if (hasSustain && !released) {
    loop = VoiceLoopSustain;
  } else if (hasSustain && !hasLoop) {
    loop = VoiceLoopNone;
  }
  if (loop != voice.loop) {
    voice.loop = loop;
    voice.flags |= VoiceLoopChanged;
  }
}

void ApplyRandomVariations(Replayer& r, ImpulseTrackerChannel& channel) {
  channel.flags &= static_cast<uint16_t>(~RandomPending);
  ImpulseTrackerVoice* voice = ChannelVoice(r, channel);
  if (voice == nullptr || voice->instrument == nullptr) return;
  const Instrument& instrument = *voice->instrument;
  const auto swing = static_cast<int8_t>(NextItRandom(r));
  if (instrument.randomVolume != 0) {
    // Up to randomVolume percent of the sample's volume either way.
    const int32_t change = ((instrument.randomVolume * swing) >> 6) + 1;
    const int32_t volume = voice->sampleVolume + (change * voice->sampleVolume) / 199;
    voice->sampleVolume = static_cast<uint8_t>(std::clamp(volume, 0, MaxSampleVolume));
  }
  const auto panSwing = static_cast<int8_t>(NextItRandom(r));
  if (instrument.randomPanning != 0 && voice->panning != SurroundPanning) {
    const int32_t panning = voice->panning + ((instrument.randomPanning * panSwing) >> 7);
    voice->panning = voice->panningSet = static_cast<uint8_t>(std::clamp(panning, 0, MaxPanning));
  }
}

uint8_t NextItRandom(Replayer& r) {
  // xorshift32: the player's own sequence, started afresh with each playback.
  uint32_t x = r.impulseTracker.random;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  r.impulseTracker.random = x;
  return static_cast<uint8_t>(x >> 24);
}

void CutItVoice(Replayer& r, ImpulseTrackerVoice& voice) {
  StopChannelOf(r, voice);
  voice.flags |= VoiceStopping;
}

namespace {

// The pattern channel's shared record, which the event recorder reads, learns of a note that starts
// on the channel's foreground voice (its pattern note, instrument and volume); the IT rules keep
// their own state in ImpulseTrackerChannel and never read it back.
void MarkNoteStarted(Replayer& r, const ImpulseTrackerVoice& state) {
  if (state.channel < 0 || state.channel >= MaxChannels) return;
  Channel& channel = r.channels[state.channel];
  channel.updateFlags |= TriggerNote;
  channel.note = state.note;
  channel.instrument = static_cast<uint8_t>(state.instrumentNumber > 0 ? state.instrumentNumber - 1 : 0);
  channel.volume = state.volumeSet;
}

}  // namespace

void BeginVoicesTick(Replayer& r) {
  for (Channel& channel : r.channels) channel.updateFlags = 0;
  for (int v = 0; v < VoiceCount; ++v) {
    ImpulseTrackerVoice& voice = r.itVoices[v];
    if (!IsOn(voice)) continue;
    // A sample without a loop that the mixer played to its end ends the note: its channel no longer
    // plays it, and a portamento will not pick it up (PortaJustStoppedNote).
    if (r.voices[v].sample == nullptr && (voice.flags & VoiceNewNote) == 0) {
      StopChannelOf(r, voice);
      voice.flags = 0;
      continue;
    }
    if (voice.volume != voice.volumeSet) {
      voice.volume = voice.volumeSet;
      voice.flags |= VoiceVolumeChanged;
    }
    if (voice.frequency != voice.frequencySet) {
      voice.frequency = voice.frequencySet;
      voice.flags |= VoicePitchChanged;
    }
  }
}

void StepVoices(Replayer& r) {
  for (ImpulseTrackerVoice& voice : r.itVoices) {
    if (!IsOn(voice) || voice.sample == nullptr) continue;
    if (voice.instrument != nullptr) StepInstrument(r, voice);
    UpdateFinalVolume(r, voice);
    UpdateFinalPanning(r, voice);
    StepAutoVibrato(r, voice);
  }
}

void HandVoicesToMixer(Replayer& r) {
  for (int v = 0; v < VoiceCount; ++v) {
    ImpulseTrackerVoice& state = r.itVoices[v];
    Voice& voice = r.voices[v];
    if (!IsOn(state)) {
      // A voice the tracker let go rings out in the mixer; once silent it stops for good.
      if (voice.sample != nullptr && IsQuiet(voice)) voice.sample = nullptr;
      continue;
    }
    if (state.flags & VoiceStopping) {
      state.flags = 0;
      voice.volumeLeft = voice.volumeRight = 0;
      continue;
    }
    if (state.frequency > HighestFrequency) {
      CutItVoice(r, state);
      continue;
    }
    if (state.flags & VoiceNewNote) {
      if (!state.background) MarkNoteStarted(r, state);
      voice.currentVolumeLeft = voice.currentVolumeRight = 0;
      voice.rampRemaining = 0;
      voice.filterOn = false;
      voice.filterA = 1.0f;
      voice.filterB = voice.filterC = 0.0f;
      voice.filterHistory[0] = voice.filterHistory[1] = 0.0f;
    }
    const VoiceStep step = TrackerFrequencyStep(int64_t{state.frequency} << TrackerFrequencyFractionBits, r.mixRate);
    voice.step = step.step;
    voice.stepFraction = step.stepFraction;
    voice.loop = state.loop;
    voice.pingPongTurnsEarly = r.flags.pingPongLoopsFrameShort;
    voice.exponentialRamp = true;
    if (state.flags & VoiceLoopChanged) FoldIntoLoop(voice, *state.sample);
    if (!state.background) {
      const ImpulseTrackerChannel& channel = r.channels[state.channel].impulseTracker;
      state.cutoff = channel.cutoff;
      state.resonance = channel.resonance;
    }
    UpdateVoiceFilter(r, state, voice);
    SetSideVolumes(r, state, voice);
    voice.channel = state.channel;
    state.flags &= ~(VoiceNewNote | VoiceVolumeChanged | VoicePanningChanged | VoicePitchChanged | VoiceMixChanged |
                     VoiceLoopChanged);
  }
}
