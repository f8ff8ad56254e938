// Impulse Tracker's rules (the it profile): a row and its ticks as the tracker plays them, read
// straight through. A row's first tick reads each channel's cell: the note goes through the
// instrument's note map (a note the map gives no sample is ignored with everything beside it), then
// each effect's first-tick part runs, most of them after the note, instrument and volume column
// have acted; the later ticks run the volume column's and the effects' tick parts. A row repeated by
// SEx runs the effects' first-tick parts again on each repetition's first tick, without the notes.
// Notes play on the voices of it_voices.cpp; the song's switches (old effects, compatible Gxx,
// linear slides, instrument mode) are the file's, read from Song::formatFlags and Song::flags.
#include <algorithm>
#include <array>
#include <cmath>

#include "player/replay/effects.h"
#include "player/replay/it_filter.h"
#include "player/replay/it_voices.h"
#include "player/replay/replayer.h"
#include "player/replay/row.h"
#include "player/replay/sequencer.h"

namespace {

constexpr int MaxVolume = 64;
constexpr int MaxChannelVolume = 64;
constexpr int MaxGlobalVolume = 128;
constexpr int MaxPanning = 64;
constexpr int MinTempo = 32;
constexpr int MaxTempo = 255;
constexpr uint8_t LastNote = 119;
constexpr uint8_t NoteOffByte = 255;
constexpr uint8_t NoteCutByte = 254;
constexpr uint8_t NoteFadeByte = 253;
constexpr int32_t BreakToNextOrder = 0xFFFE;  // the row after it lies past any pattern
constexpr uint8_t ExtraFineSlide = 0xE0;
// The volume column's g0..g9: the portamento speeds they stand for.
constexpr uint8_t ColumnPortamentoSpeeds[9] = {1, 4, 8, 16, 32, 64, 96, 128, 255};

// What a row's cell works on: the channel, its voice and the song.
struct Cell {
  Replayer& r;
  int index;
  ImpulseTrackerChannel& c;
  const Song& song() const { return *r.song; }
  bool has(uint8_t what) const { return (c.cellMask & what) != 0; }
  bool playing() const { return (c.flags & ChannelPlaying) != 0; }
  ImpulseTrackerVoice* voice() const { return ChannelVoice(r, c); }
  bool oldEffects() const { return (r.song->formatFlags & FormatFlagOldEffects) != 0; }
  bool compatibleGxx() const { return (r.song->formatFlags & FormatFlagCompatibleGxx) != 0; }
  bool instrumentMode() const { return (r.song->formatFlags & FormatFlagInstrumentMode) != 0; }
  uint8_t x() const { return c.param >> 4; }
  uint8_t y() const { return c.param & 0x0F; }
};

const Sample* SampleNumbered(const Song& song, int number) {
  return number > 0 && number <= song.sampleCount ? song.sharedSamples[number - 1] : nullptr;
}

// ---- The note's volume, panning and channel volume ----

void SetNoteVolume(Cell& t, ImpulseTrackerVoice& voice, int32_t volume) {
  voice.volume = voice.volumeSet = t.c.volume = static_cast<uint8_t>(volume);
  voice.flags |= VoiceVolumeChanged;
}

void SetChannelPanning(Cell& t, uint8_t panning) {
  if (t.playing()) {
    ImpulseTrackerVoice& voice = *t.voice();
    voice.panning = voice.panningSet = panning;
    voice.flags |= VoicePanningChanged;
  }
  t.c.panning = panning;
}

void SetChannelVolume(Cell& t, uint8_t volume) {
  if (t.playing()) {
    t.voice()->channelVolume = volume;
    t.voice()->flags |= VoiceVolumeChanged;
  }
  t.c.channelVolume = volume;
}

// ---- Oscillators ----

int8_t OscillatorValue(Replayer& r, uint8_t waveform, uint8_t position) {
  if (waveform == 3) return static_cast<int8_t>((NextItRandom(r) & 127) - 64);
  return ItWaveform(waveform, position);
}

// A waveform value scaled by a depth: the tracker's rounding, in 8 bits.
int8_t Scaled(int8_t value, uint8_t depth) {
  return static_cast<int8_t>((((value * static_cast<int8_t>(depth)) << 2) + 128) >> 8);
}

// Vibrato moves this tick's pitch; old effects turn its sign over.
void ApplyVibrato(Cell& t, ImpulseTrackerVoice& voice, int8_t value) {
  int32_t units = Scaled(value, t.c.vibratoDepth);
  if (t.oldEffects()) units = -units;
  SlideVoicePitch(t.r, voice, units);
}

void VibratoTick(Cell& t) {
  ImpulseTrackerVoice* voice = t.voice();
  if (voice == nullptr) return;
  voice->flags |= VoicePitchChanged;
  t.c.vibratoPosition = static_cast<uint8_t>(t.c.vibratoPosition + t.c.vibratoSpeed);
  t.c.vibratoValue = OscillatorValue(t.r, t.c.vibratoWaveform, t.c.vibratoPosition);
  ApplyVibrato(t, *voice, t.c.vibratoValue);
}

// On the row's first tick the tracker's own vibrato moves on at once; with old effects it holds
// the last value, as the older trackers update it on later ticks only.
void StartVibrato(Cell& t) {
  if (!t.oldEffects()) {
    VibratoTick(t);
    return;
  }
  ImpulseTrackerVoice* voice = t.voice();
  voice->flags |= VoicePitchChanged;
  ApplyVibrato(t, *voice, t.c.vibratoValue);
}

void ApplyTremolo(Cell& t, ImpulseTrackerVoice& voice, int8_t value) {
  voice.volume = static_cast<uint8_t>(std::clamp(voice.volume + Scaled(value, t.c.tremoloDepth), 0, MaxVolume));
}

void TremoloTick(Cell& t) {
  ImpulseTrackerVoice* voice = t.voice();
  if (voice == nullptr) return;
  voice->flags |= VoiceVolumeChanged;
  t.c.tremoloPosition = static_cast<uint8_t>(t.c.tremoloPosition + t.c.tremoloSpeed);
  t.c.tremoloValue = OscillatorValue(t.r, t.c.tremoloWaveform, t.c.tremoloPosition);
  ApplyTremolo(t, *voice, t.c.tremoloValue);
}

void StartTremolo(Cell& t) {
  if (!t.oldEffects()) {
    TremoloTick(t);
    return;
  }
  ImpulseTrackerVoice* voice = t.voice();
  voice->flags |= VoiceVolumeChanged;
  ApplyTremolo(t, *voice, t.c.tremoloValue);
}

// Panbrello: the random waveform holds each value for `speed` ticks; the offset stays applied until
// the panning is next set (PanbrelloHold). A surround voice ignores it.
void PanbrelloTick(Cell& t) {
  if (!t.playing()) return;
  ImpulseTrackerVoice& voice = *t.voice();
  ImpulseTrackerChannel& c = t.c;
  int8_t value;
  if (c.panbrelloWaveform >= 3) {
    c.panbrelloPosition = static_cast<uint8_t>(c.panbrelloPosition - 1);
    if (static_cast<int8_t>(c.panbrelloPosition) <= 0) {
      c.panbrelloPosition = c.panbrelloSpeed;
      c.panbrelloValue = static_cast<int8_t>((NextItRandom(t.r) & 127) - 64);
    }
    value = c.panbrelloValue;
  } else {
    c.panbrelloPosition = static_cast<uint8_t>(c.panbrelloPosition + c.panbrelloSpeed);
    value = ItWaveform(c.panbrelloWaveform, c.panbrelloPosition);
  }
  if (voice.panningSet == SurroundPanning) return;
  voice.panning = static_cast<uint8_t>(std::clamp(Scaled(value, c.panbrelloDepth) + voice.panningSet, 0, MaxPanning));
  voice.flags |= VoicePanningChanged;
}

// ---- Slides ----

// D's later ticks (and K's and L's): the note's volume by the step, within 0..64, where it stops.
void VolumeSlideTick(Cell& t) {
  ImpulseTrackerVoice* voice = t.voice();
  if (voice == nullptr) return;
  int32_t volume = voice->volumeSet + t.c.slideStep;
  if (volume < 0 || volume > MaxVolume) {
    t.c.flags &= static_cast<uint16_t>(~EffectWhilePlaying);
    volume = std::clamp(volume, 0, MaxVolume);
  }
  SetNoteVolume(t, *voice, volume);
}

// Dxy's first tick: D0y and Dx0 slide on the later ticks (D0F and DF0 on this one too), DxF and DFy
// once now; both nibbles set otherwise do nothing.
void StartVolumeSlide(Cell& t) {
  ImpulseTrackerVoice& voice = *t.voice();
  voice.flags |= VoiceVolumeChanged;
  const uint8_t up = t.c.volumeSlideMemory >> 4;
  const uint8_t down = t.c.volumeSlideMemory & 0x0F;
  if (down == 0) {
    t.c.slideStep = static_cast<int8_t>(up);
    t.c.flags |= EffectWhilePlaying;
    if (up == 0x0F) VolumeSlideTick(t);
  } else if (up == 0) {
    t.c.slideStep = static_cast<int8_t>(-down);
    t.c.flags |= EffectWhilePlaying;
    if (down == 0x0F) VolumeSlideTick(t);
  } else if (down == 0x0F) {
    t.c.slideStep = 0;
    SetNoteVolume(t, voice, std::min(voice.volumeSet + up, MaxVolume));
  } else if (up == 0x0F) {
    t.c.slideStep = 0;
    SetNoteVolume(t, voice, std::max(voice.volumeSet - down, 0));
  }
}

// A slide of the note's frequency (E, F, the volume column's e and f).
void SlideNotePitch(Cell& t, int32_t units) {
  ImpulseTrackerVoice* voice = t.voice();
  if (voice == nullptr) return;
  SlideVoicePitch(t.r, *voice, units);
  voice->frequencySet = voice->frequency;
}

// E and F: xx below E0 slides 4xx units on each later tick; EEx and EFx (FEx, FFx) slide x or 4x
// units once, now. E, F and (unless the song keeps Gxx apart) G share one memory.
void StartPitchSlide(Cell& t, int32_t direction) {
  ImpulseTrackerChannel& c = t.c;
  if (c.param != 0) c.pitchSlideMemory = c.param;
  const uint8_t memory = c.pitchSlideMemory;
  if (!t.playing() || memory == 0) return;
  if (memory < ExtraFineSlide) {
    c.pitchStep = static_cast<uint16_t>(memory << 2);
    c.flags |= EffectWhilePlaying;
    return;
  }
  if ((memory & 0x0F) == 0) return;
  const int32_t units = (memory & 0xF0) == ExtraFineSlide ? (memory & 0x0F) : (memory & 0x0F) << 2;
  SlideNotePitch(t, direction * units);
}

// ---- Tone portamento ----

// The portamento's later ticks: the frequency heads for the target and stops on it. Sliding up, the
// target brings a stopped note back (a slide past the top stops it).
void PortamentoTick(Cell& t) {
  ImpulseTrackerChannel& c = t.c;
  if ((c.flags & PortamentoRunning) == 0) return;
  ImpulseTrackerVoice& voice = *t.voice();
  const uint16_t reached = EffectWhilePlaying | EffectAlways | PortamentoRunning;
  if (c.portamentoUp) {
    SlideVoicePitch(t.r, voice, c.pitchStep);
    if ((voice.flags & VoiceStopping) == 0 && voice.frequency < c.portamentoTarget) {
      voice.frequencySet = voice.frequency;
      return;
    }
    voice.flags &= ~VoiceStopping;
    c.flags |= ChannelPlaying;
    voice.background = false;
  } else {
    SlideVoicePitch(t.r, voice, -static_cast<int32_t>(c.pitchStep));
    if (voice.frequency > c.portamentoTarget) {
      voice.frequencySet = voice.frequency;
      return;
    }
  }
  voice.frequency = voice.frequencySet = c.portamentoTarget;
  c.flags &= static_cast<uint16_t>(~reached);
}

// The volume column's portamento on later ticks, at its own speed (the memory it shares).
void ColumnPortamentoTick(Cell& t) {
  ImpulseTrackerChannel& c = t.c;
  if ((c.flags & PortamentoRunning) == 0) return;
  const int32_t speed = (t.compatibleGxx() ? c.portamentoMemory : c.pitchSlideMemory) << 2;
  if (speed == 0) return;
  ImpulseTrackerVoice& voice = *t.voice();
  const uint16_t reached = PortamentoRunning | VolumeEffectWhilePlaying;
  if (c.portamentoUp) {
    SlideVoicePitch(t.r, voice, speed);
    voice.frequencySet = voice.frequency;
    if ((voice.flags & VoiceStopping) || voice.frequency >= c.portamentoTarget) {
      voice.flags &= ~VoiceStopping;
      c.flags |= ChannelPlaying;
      voice.background = false;
      voice.frequencySet = voice.frequency = c.portamentoTarget;
      c.flags &= static_cast<uint16_t>(~reached);
    }
  } else {
    SlideVoicePitch(t.r, voice, -speed);
    if (voice.frequency <= c.portamentoTarget) {
      voice.frequency = c.portamentoTarget;
      c.flags &= static_cast<uint16_t>(~reached);
    }
    voice.frequencySet = voice.frequency;
  }
}

void VolumeColumnEffect(Cell& t);

// A tone portamento's first tick, with the note playing: an instrument number beside it may change
// the sample (without compatible Gxx) or keep the sounding one (with it), the note aims the slide,
// and the volume column and the sample's volume act as beside a note.
void AimPortamento(Cell& t) {
  ImpulseTrackerChannel& c = t.c;
  ImpulseTrackerVoice& voice = *t.voice();
  const Song& song = t.song();
  if (t.has(CellHasInstrument) && c.sample > 0) {
    bool changeInstrument = false;
    if (t.compatibleGxx()) {
      c.sample = static_cast<uint8_t>(voice.sampleNumber + 1);
      voice.sampleVolume = static_cast<uint8_t>(song.sharedSamples[voice.sampleNumber]->globalVolume * 2);
      changeInstrument = true;
    } else {
      const uint8_t oldInstrument = voice.instrumentNumber;
      voice.note = c.note;
      voice.instrumentNumber = c.instrument;
      if (voice.instrumentNumber != oldInstrument || voice.sampleNumber != c.sample - 1) {
        if (voice.sampleNumber != c.sample - 1 && !ChangeVoiceSample(t.r, voice, c.sample - 1)) return;
        changeInstrument = true;
      }
    }
    if (t.instrumentMode() && changeInstrument && c.instrument > 0 && c.instrument <= song.instrumentCount) {
      const Instrument& instrument = song.instruments[c.instrument - 1];
      voice.fadeout = 1024;
      const bool wasOn = voice.flags & VoiceOn;
      StartInstrument(t.r, t.index, voice, instrument, nullptr);
      if (wasOn) voice.flags &= ~VoiceNewNote;
      voice.sampleVolume = static_cast<uint8_t>((instrument.globalVolume * voice.sampleVolume) >> 7);
    }
  }
  if (t.instrumentMode() || t.has(CellHasNote)) {
    if (c.mappedNote <= LastNote) {
      voice.note = c.mappedNote;
      c.portamentoTarget = ItNoteFrequency(*voice.sample, c.mappedNote);
      c.flags |= PortamentoRunning;
    } else if (t.playing()) {
      if (c.mappedNote == NoteOffByte) {
        voice.flags |= VoiceReleased;
        SelectVoiceLoop(voice);
      } else if (c.mappedNote == NoteCutByte) {
        c.flags &= static_cast<uint16_t>(~ChannelPlaying);
        voice.background = true;
        voice.flags = VoiceOn | VoiceStopping;
      } else {
        voice.flags |= VoiceFading;
      }
    }
  }
  bool columnVolume = false;
  int32_t volume = 0;
  if (t.has(CellHasVolume)) {
    if (c.volumeColumn <= MaxVolume) {
      volume = c.volumeColumn;
      columnVolume = true;
    } else if ((c.volumeColumn & 0x7F) <= MaxPanning) {
      SetChannelPanning(t, static_cast<uint8_t>(c.volumeColumn - 128));
    }
  }
  if (columnVolume || t.has(CellHasInstrument)) {
    if (!columnVolume) volume = voice.sample->volume;
    SetNoteVolume(t, voice, volume);
  }
  if (c.flags & PortamentoRunning) {
    const int32_t speed = (t.compatibleGxx() ? c.portamentoMemory : c.pitchSlideMemory) << 2;
    if (speed > 0) {
      c.pitchStep = static_cast<uint16_t>(speed);
      if (voice.frequencySet != c.portamentoTarget) {
        c.portamentoUp = voice.frequencySet < c.portamentoTarget;
        if ((c.flags & VolumeEffectWhilePlaying) == 0) c.flags |= EffectWhilePlaying;
      }
    }
  }
  // A portamento from the volume column has run its first tick already.
  if ((c.flags & VolumeEffectWhilePlaying) == 0) VolumeColumnEffect(t);
}

// ---- The volume column ----

// The volume column's commands a..h (its byte's ranges from 65 on): fine slides now, slides,
// pitch slides, portamento and vibrato on later ticks. a..d share a memory, e and f E/F's (four
// times coarser), g G's (by its table of speeds).
void VolumeColumnEffect(Cell& t) {
  ImpulseTrackerChannel& c = t.c;
  if (!t.has(CellHasVolume)) return;
  int32_t code = (c.volumeColumn & 0x7F) - 65;
  if (code < 0) return;
  if (c.volumeColumn & 0x80) code += 60;
  const uint8_t command = static_cast<uint8_t>(code / 10);
  const uint8_t value = static_cast<uint8_t>(code % 10);
  c.volumeCommand = command;
  if (value > 0) {
    if (command < 4) {
      c.columnSlideMemory = value;
    } else if (command < 6) {
      c.pitchSlideMemory = static_cast<uint8_t>(value << 2);
    } else if (command == 6) {
      (t.compatibleGxx() ? c.portamentoMemory : c.pitchSlideMemory) = ColumnPortamentoSpeeds[value - 1];
    }
  }
  if (!t.playing()) {
    if (command == 7 && value != 0) c.vibratoDepth = static_cast<uint8_t>(value << 2);
    return;
  }
  ImpulseTrackerVoice& voice = *t.voice();
  if (command > 1) {
    c.flags |= VolumeEffectWhilePlaying;
    if (command == 7) {
      if (value != 0) c.vibratoDepth = static_cast<uint8_t>(value << 2);
      StartVibrato(t);
    } else if (command == 6) {
      AimPortamento(t);
    }
  } else if (command == 1) {
    SetNoteVolume(t, voice, std::max(voice.volumeSet - c.columnSlideMemory, 0));
  } else {
    SetNoteVolume(t, voice, std::min(voice.volumeSet + c.columnSlideMemory, MaxVolume));
  }
}

void VolumeColumnTick(Cell& t) {
  ImpulseTrackerChannel& c = t.c;
  ImpulseTrackerVoice& voice = *t.voice();
  switch (c.volumeCommand) {
    case 2: {
      int32_t volume = voice.volumeSet + c.columnSlideMemory;
      if (volume > MaxVolume) {
        c.flags &= static_cast<uint16_t>(~VolumeEffectWhilePlaying);
        volume = MaxVolume;
      }
      SetNoteVolume(t, voice, volume);
      break;
    }
    case 3: {
      int32_t volume = voice.volumeSet - c.columnSlideMemory;
      if (volume < 0) {
        c.flags &= static_cast<uint16_t>(~VolumeEffectWhilePlaying);
        volume = 0;
      }
      SetNoteVolume(t, voice, volume);
      break;
    }
    case 4: SlideNotePitch(t, -(c.pitchSlideMemory << 2)); break;
    case 5: SlideNotePitch(t, c.pitchSlideMemory << 2); break;
    case 6: ColumnPortamentoTick(t); break;
    case 7: VibratoTick(t); break;
    default: break;
  }
}

// ---- The note ----

// What is left of the note's handling once a voice plays it or not: the channel's playing state,
// the instrument's random variations for a new note, then the volume column's command.
void FinishNote(Cell& t, uint16_t playing) {
  ImpulseTrackerChannel& c = t.c;
  const bool random = c.flags & RandomPending;
  constexpr uint16_t NoteFlags = ChannelPlaying | PortamentoRunning;
  c.flags = static_cast<uint16_t>((c.flags & ~NoteFlags) | (playing & NoteFlags));
  if (random) ApplyRandomVariations(t.r, c);
  VolumeColumnEffect(t);
}

// The volume column's volume or panning, else an instrument number's sample volume.
void TakeVolume(Cell& t, uint16_t playing) {
  ImpulseTrackerChannel& c = t.c;
  int32_t volume = c.volumeColumn;
  if (!(t.has(CellHasVolume) && volume <= MaxVolume)) {
    if (t.has(CellHasVolume) && (volume & 0x7F) <= MaxPanning) {
      constexpr uint16_t NoteFlags = ChannelPlaying | PortamentoRunning;
      c.flags = static_cast<uint16_t>((c.flags & ~NoteFlags) | (playing & NoteFlags));
      SetChannelPanning(t, static_cast<uint8_t>(volume - 128));
    }
    const Sample* sample = SampleNumbered(t.song(), c.sample);
    if (!t.has(CellHasInstrument) || c.sample == 0 || sample == nullptr) {
      FinishNote(t, playing);
      return;
    }
    volume = sample->volume;
  }
  c.volume = static_cast<uint8_t>(volume);
  if (playing & ChannelPlaying) {
    ImpulseTrackerVoice& voice = *t.voice();
    voice.volume = voice.volumeSet = static_cast<uint8_t>(volume);
    voice.flags |= VoiceVolumeChanged;
  }
  FinishNote(t, playing);
}

// After a note, a note-off or an instrument number: the loop the sample plays now and, with old
// effects in instrument mode, an instrument number restarts the instrument (its envelopes).
void AfterNote(Cell& t, ImpulseTrackerVoice& voice, uint16_t playing) {
  SelectVoiceLoop(voice);
  if (!t.has(CellHasInstrument | CellHasVolume)) {
    FinishNote(t, playing);
    return;
  }
  const Song& song = t.song();
  if (t.instrumentMode() && t.oldEffects() && t.has(CellHasInstrument) && t.c.instrument > 0 &&
      t.c.instrument <= song.instrumentCount) {
    voice.fadeout = 1024;
    StartInstrument(t.r, t.index, voice, song.instruments[t.c.instrument - 1], nullptr);
  }
  TakeVolume(t, playing);
}

// The cell's note and instrument: a note-off, cut or fade acts on the playing note; a new note takes
// a voice (the playing one leaves by its new-note action); an instrument number alone beside the
// same note restarts nothing. Then the volume column.
void PlayCellNote(Cell& t) {
  ImpulseTrackerChannel& c = t.c;
  uint16_t playing = c.flags;
  if (!t.has(CellHasNote | CellHasInstrument)) {
    TakeVolume(t, playing);
    return;
  }
  if (c.mappedNote > LastNote) {
    if (playing & ChannelPlaying) {
      ImpulseTrackerVoice& voice = *t.voice();
      if (c.mappedNote == NoteOffByte) {
        voice.flags |= VoiceReleased;
        AfterNote(t, voice, playing);
        return;
      }
      if (c.mappedNote == NoteCutByte) {
        playing &= static_cast<uint16_t>(~ChannelPlaying);
        voice.background = true;
        voice.flags |= VoiceStopping;
      } else {
        voice.flags |= VoiceFading;
      }
    }
    TakeVolume(t, playing);
    return;
  }
  if (playing & ChannelPlaying) {
    const ImpulseTrackerVoice& voice = *t.voice();
    if (!t.has(CellHasNote) && voice.note == c.note && voice.instrumentNumber == c.instrument) {
      TakeVolume(t, playing);
      return;
    }
  }
  const bool columnPortamento = t.has(CellHasVolume) && c.volumeColumn >= 193 && c.volumeColumn <= 202;
  if (columnPortamento && (c.flags & ChannelPlaying)) {
    VolumeColumnEffect(t);
    return;
  }
  ImpulseTrackerVoice* voice = AllocateVoice(t.r, t.index, playing);
  if (voice == nullptr) {
    TakeVolume(t, playing);
    return;
  }
  voice->volume = voice->volumeSet = c.volume;
  if (!t.instrumentMode() && (voice->sample->flags & SampleNoPanning) == 0) {
    c.panning = voice->panning = static_cast<uint8_t>(voice->sample->panning);
  }
  voice->frequency = voice->frequencySet = ItNoteFrequency(*voice->sample, c.mappedNote);
  playing |= ChannelPlaying;
  playing &= static_cast<uint16_t>(~PortamentoRunning);
  AfterNote(t, *voice, playing);
}

// ---- Effects: the row's first tick ----

void NoEffect(Cell& t) { PlayCellNote(t); }

void SetSpeed(Cell& t) {
  if (t.c.param != 0) {
    t.r.impulseTracker.passTicksLeft += t.c.param - t.r.speed;
    t.r.speed = t.c.param;
  }
  PlayCellNote(t);
}

void PositionJump(Cell& t) {
  t.r.impulseTracker.processOrder = t.c.param - 1;
  t.r.impulseTracker.processRow = BreakToNextOrder;
  PlayCellNote(t);
}

// Cxx names its row in hexadecimal; beside a pattern loop that jumped back it does nothing.
void PatternBreak(Cell& t) {
  if (!t.r.impulseTracker.patternLooping) {
    t.r.impulseTracker.breakRow = t.c.param;
    t.r.impulseTracker.processRow = BreakToNextOrder;
  }
  PlayCellNote(t);
}

void VolumeSlide(Cell& t) {
  PlayCellNote(t);
  if (t.c.param != 0) t.c.volumeSlideMemory = t.c.param;
  if (t.playing()) StartVolumeSlide(t);
}

void PortamentoDown(Cell& t) {
  PlayCellNote(t);
  StartPitchSlide(t, -1);
}

void PortamentoUp(Cell& t) {
  PlayCellNote(t);
  StartPitchSlide(t, 1);
}

// Gxx: with no note playing the cell's note simply starts (Fade-Porta, PortaJustStoppedNote).
void TonePortamento(Cell& t) {
  if (t.c.param != 0) (t.compatibleGxx() ? t.c.portamentoMemory : t.c.pitchSlideMemory) = t.c.param;
  if (!t.playing()) {
    PlayCellNote(t);
    return;
  }
  AimPortamento(t);
}

// H and U: a note beside them starts the oscillator over; U is four times finer; old effects make
// both twice as deep.
void StartVibratoEffect(Cell& t, uint8_t depth) {
  if (t.has(CellHasNote) && t.c.note <= LastNote) {
    t.c.vibratoPosition = 0;
    t.c.vibratoValue = 0;
  }
  if (t.x() != 0) t.c.vibratoSpeed = static_cast<uint8_t>(t.x() << 2);
  if (depth != 0) t.c.vibratoDepth = static_cast<uint8_t>(t.oldEffects() ? depth << 1 : depth);
  PlayCellNote(t);
  if (!t.playing()) return;
  t.c.flags |= EffectWhilePlaying;
  StartVibrato(t);
}

void Vibrato(Cell& t) { StartVibratoEffect(t, static_cast<uint8_t>(t.y() << 2)); }
void FineVibrato(Cell& t) { StartVibratoEffect(t, t.y()); }

void Tremor(Cell& t);
void TremorTick(Cell& t) {
  ImpulseTrackerChannel& c = t.c;
  ImpulseTrackerVoice* voice = t.voice();
  if (voice == nullptr) return;
  voice->flags |= VoiceVolumeChanged;
  c.tremorCount = static_cast<uint8_t>(c.tremorCount - 1);
  if (static_cast<int8_t>(c.tremorCount) <= 0) {
    c.tremorOn = !c.tremorOn;
    c.tremorCount = c.tremorOn ? c.tremorOnTicks : c.tremorOffTicks;
  }
  if (!c.tremorOn) voice->volume = 0;
}

// Ixy: on for x ticks, off for y (each one more with old effects), counting across rows.
void Tremor(Cell& t) {
  PlayCellNote(t);
  if (t.c.param != 0) t.c.tremorMemory = t.c.param;
  if (!t.playing()) return;
  t.c.flags |= EffectWhilePlaying;
  const int extra = t.oldEffects() ? 1 : 0;
  t.c.tremorOffTicks = static_cast<uint8_t>((t.c.tremorMemory & 0x0F) + extra);
  t.c.tremorOnTicks = static_cast<uint8_t>((t.c.tremorMemory >> 4) + extra);
  TremorTick(t);
}

void Arpeggio(Cell& t) {
  PlayCellNote(t);
  t.c.arpeggioStep = 0;
  if (t.c.param != 0) t.c.arpeggioMemory = t.c.param;
  if (t.playing()) t.c.flags |= EffectWhilePlaying;
}

void ArpeggioTick(Cell& t) {
  ImpulseTrackerChannel& c = t.c;
  ImpulseTrackerVoice* voice = t.voice();
  if (voice == nullptr) return;
  voice->flags |= VoicePitchChanged;
  if (++c.arpeggioStep >= 3) {
    c.arpeggioStep = 0;
    return;
  }
  const uint8_t semitones = c.arpeggioStep == 1 ? c.arpeggioMemory >> 4 : c.arpeggioMemory & 0x0F;
  voice->frequency = ItTransposedFrequency(voice->frequency, static_cast<uint8_t>(60 + semitones));
}

void VibratoVolumeSlide(Cell& t) {
  if (t.c.param != 0) t.c.volumeSlideMemory = t.c.param;
  PlayCellNote(t);
  if (!t.playing()) return;
  StartVibrato(t);
  StartVolumeSlide(t);
  t.c.flags |= EffectAlways;
}

// Lxx acts only on a playing note: beside a silent channel its note does not start.
void PortamentoVolumeSlide(Cell& t) {
  if (t.c.param != 0) t.c.volumeSlideMemory = t.c.param;
  if (!t.playing()) return;
  AimPortamento(t);
  StartVolumeSlide(t);
}

void ChannelVolume(Cell& t) {
  PlayCellNote(t);
  if (t.c.param <= MaxChannelVolume) SetChannelVolume(t, t.c.param);
}

// Nxy, Pxy and Wxy read their parameter as Dxy does: x0 and 0y slide on the later ticks, xF and
// Fy slide once now.
struct SlideParts {
  int8_t step = 0;    // per later tick
  int8_t once = 0;    // now
  bool later = false;
};

SlideParts ReadSlide(uint8_t param) {
  const int8_t x = static_cast<int8_t>(param >> 4);
  const int8_t y = static_cast<int8_t>(param & 0x0F);
  if (y == 0) return {x, 0, true};
  if (x == 0) return {static_cast<int8_t>(-y), 0, true};
  if (y == 0x0F) return {0, x, false};
  if (x == 0x0F) return {0, static_cast<int8_t>(-y), false};
  return {};
}

void ChannelVolumeSlide(Cell& t) {
  if (t.c.param != 0) t.c.channelSlideMemory = t.c.param;
  PlayCellNote(t);
  const SlideParts slide = ReadSlide(t.c.channelSlideMemory);
  if (slide.later) {
    t.c.slideStep = slide.step;
    t.c.flags |= EffectAlways;
  } else if (slide.once != 0) {
    SetChannelVolume(t, static_cast<uint8_t>(std::clamp(t.c.channelVolume + slide.once, 0, MaxChannelVolume)));
  }
}

void ChannelVolumeSlideTick(Cell& t) {
  SetChannelVolume(t, static_cast<uint8_t>(std::clamp(t.c.channelVolume + t.c.slideStep, 0, MaxChannelVolume)));
}

// Oxx (and SAx's high part): only beside a note that starts; an offset past the end of the sample's
// loop (or the sample) is ignored, with old effects it plays from the end.
void SampleOffset(Cell& t) {
  ImpulseTrackerChannel& c = t.c;
  if (c.param != 0) c.offsetMemory = c.param;
  PlayCellNote(t);
  if (!t.has(CellHasNote | CellHasInstrument) || c.mappedNote > LastNote || !t.playing()) return;
  ImpulseTrackerVoice& state = *t.voice();
  const Sample& sample = *state.sample;
  uint32_t end = sample.length;
  if (state.loop == VoiceLoopSustain) {
    end = sample.sustainLoopStart + sample.sustainLoopLength;
  } else if (state.loop == VoiceLoopSample && sample.loopMode != LoopNone) {
    end = sample.loopStart + sample.loopLength;
  }
  uint32_t offset = ((uint32_t{c.highOffset} << 8) | c.offsetMemory) << 8;
  if (offset >= end) {
    if (!t.oldEffects() || end == 0) return;
    offset = end - 1;
  }
  Voice& voice = t.r.voices[VoiceIndex(t.r, state)];
  voice.position = static_cast<int32_t>(offset);
  voice.positionFraction = 0;
}

// P0y slides right, Px0 left; PxF and PFy once now. A surround channel does not slide.
void PanningSlide(Cell& t) {
  if (t.c.param != 0) t.c.panningSlideMemory = t.c.param;
  PlayCellNote(t);
  const int32_t panning = t.playing() ? t.voice()->panningSet : t.c.panning;
  if (panning == SurroundPanning) return;
  const SlideParts slide = ReadSlide(t.c.panningSlideMemory);
  if (slide.later) {
    t.c.slideStep = static_cast<int8_t>(-slide.step);
    t.c.flags |= EffectAlways;
  } else if (slide.once != 0) {
    SetChannelPanning(t, static_cast<uint8_t>(std::clamp(panning - slide.once, 0, MaxPanning)));
  }
}

void PanningSlideTick(Cell& t) {
  const int32_t panning = t.playing() ? t.voice()->panningSet : t.c.panning;
  SetChannelPanning(t, static_cast<uint8_t>(std::clamp(panning + t.c.slideStep, 0, MaxPanning)));
}

void RetriggerTick(Cell& t);

// Qxy: every y ticks the note starts over (the old one rings out on a voice of its own) and its
// volume changes by x.
void Retrigger(Cell& t) {
  PlayCellNote(t);
  if (t.c.param != 0) t.c.retriggerMemory = t.c.param;
  if (!t.playing()) return;
  t.c.flags |= EffectWhilePlaying;
  if (t.has(CellHasNote)) {
    t.c.retriggerCount = t.c.retriggerMemory & 0x0F;
  } else {
    RetriggerTick(t);
  }
}

void RetriggerTick(Cell& t) {
  ImpulseTrackerChannel& c = t.c;
  c.retriggerCount = static_cast<uint8_t>(c.retriggerCount - 1);
  if (static_cast<int8_t>(c.retriggerCount) > 0) return;
  c.retriggerCount = c.retriggerMemory & 0x0F;
  ImpulseTrackerVoice* voice = t.voice();
  if (voice == nullptr) return;
  voice = &RetriggerVoice(t.r, t.index, *voice);
  int32_t volume = voice->volumeSet;
  switch (c.retriggerMemory >> 4) {
    case 0x1: volume -= 1; break;
    case 0x2: volume -= 2; break;
    case 0x3: volume -= 4; break;
    case 0x4: volume -= 8; break;
    case 0x5: volume -= 16; break;
    case 0x6: volume = (volume << 1) / 3; break;
    case 0x7: volume >>= 1; break;
    case 0x9: volume += 1; break;
    case 0xA: volume += 2; break;
    case 0xB: volume += 4; break;
    case 0xC: volume += 8; break;
    case 0xD: volume += 16; break;
    case 0xE: volume = (volume * 3) >> 1; break;
    case 0xF: volume <<= 1; break;
    default: return;  // 0 and 8: no change
  }
  SetNoteVolume(t, *voice, std::clamp(volume, 0, MaxVolume));
}

void Tremolo(Cell& t) {
  if (t.x() != 0) t.c.tremoloSpeed = static_cast<uint8_t>(t.x() << 2);
  if (t.y() != 0) t.c.tremoloDepth = static_cast<uint8_t>(t.y() << 1);
  PlayCellNote(t);
  if (!t.playing()) return;
  t.c.flags |= EffectWhilePlaying;
  StartTremolo(t);
}

// S7x: the notes the channel left in the background, and the playing note's action and envelopes.
void PastNotesAndEnvelopes(Cell& t, uint8_t y) {
  if (y <= 2) {
    for (ImpulseTrackerVoice& voice : t.r.itVoices) {
      if ((voice.flags & VoiceOn) == 0 || !voice.background || voice.channel != t.index) continue;
      voice.flags |= y == 0 ? VoiceStopping : y == 1 ? VoiceReleased : VoiceFading;
    }
    return;
  }
  if (!t.playing()) return;
  ImpulseTrackerVoice& voice = *t.voice();
  switch (y) {
    case 0x3: case 0x4: case 0x5: case 0x6: voice.newNoteAction = static_cast<uint8_t>(y - 3); break;
    case 0x7: voice.flags &= ~VoiceVolumeEnvelope; break;
    case 0x8: voice.flags |= VoiceVolumeEnvelope; break;
    case 0x9: voice.flags &= ~VoicePanningEnvelope; break;
    case 0xA: voice.flags |= VoicePanningEnvelope; break;
    case 0xB: voice.flags &= ~VoicePitchEnvelope; break;
    case 0xC: voice.flags |= VoicePitchEnvelope; break;
    default: break;
  }
}

// SBx: the loop's start and count are the channel's, kept across patterns (LoopStartAfterPatternEnd).
void PatternLoop(Cell& t, uint8_t y) {
  ImpulseTrackerChannel& c = t.c;
  ImpulseTrackerSong& song = t.r.impulseTracker;
  if (y == 0) {
    c.loopStartRow = static_cast<uint8_t>(t.r.row);
    return;
  }
  if (c.loopCount == 0) {
    c.loopCount = y;
  } else if (--c.loopCount == 0) {
    c.loopStartRow = static_cast<uint8_t>(t.r.row + 1);
    return;
  }
  song.processRow = c.loopStartRow - 1;
  song.patternLooping = true;
}

void Special(Cell& t) {
  ImpulseTrackerChannel& c = t.c;
  if (c.param != 0) c.specialMemory = c.param;
  const uint8_t command = c.specialMemory >> 4;
  const uint8_t y = c.specialMemory & 0x0F;
  c.specialCommand = command;
  c.specialCount = static_cast<int8_t>(y);
  switch (command) {
    case SpecialVibratoWaveform:
      if (y <= 3) c.vibratoWaveform = y;
      break;
    case SpecialTremoloWaveform:
      if (y <= 3) c.tremoloWaveform = y;
      break;
    case 0x5:  // panbrello waveform
      if (y <= 3) {
        c.panbrelloWaveform = y;
        c.panbrelloPosition = 0;
      }
      break;
    case 0x6: t.r.impulseTracker.passTicksLeft += y; break;  // the row lasts y ticks more
    case SpecialStereoControl: c.highOffset = y; break;
    case SpecialNoteCut: c.flags |= EffectWhilePlaying; break;
    case SpecialNoteDelay:
      c.flags |= EffectAlways;
      return;  // the note waits for its tick
    case SpecialPatternDelay:
      // Of several on one row the leftmost counts, SE0 included.
      if (!t.r.impulseTracker.rowDelaySet) {
        t.r.impulseTracker.rowPasses = y;
        t.r.impulseTracker.rowDelaySet = true;
      }
      break;
    case SpecialMacro: c.activeMacro = y; break;
    default: break;
  }
  PlayCellNote(t);
  switch (command) {
    case SpecialPastNotes: PastNotesAndEnvelopes(t, y); break;
    case SpecialPanning: SetChannelPanning(t, static_cast<uint8_t>((((y << 4) | y) + 2) >> 2)); break;
    case SpecialSoundControl:
      if (y == 1) SetChannelPanning(t, SurroundPanning);
      break;
    case SpecialPatternLoop: PatternLoop(t, y); break;
    default: break;
  }
}


// SCx cuts the note at tick x, SDx plays the cell at tick x (SC0 and SD0 at tick 1).
void SpecialTick(Cell& t) {
  ImpulseTrackerChannel& c = t.c;
  if (c.specialCommand == SpecialNoteDelay) {
    if (--c.specialCount > 0) return;
    c.flags &= static_cast<uint16_t>(~(EffectWhilePlaying | EffectAlways));
    PlayCellNote(t);
    c.flags |= ChannelRowRead;
    if ((t.song().channelFlags[t.index] & ChannelMuted) && t.playing()) t.voice()->flags |= VoiceMuted;
  } else if (c.specialCommand == SpecialNoteCut) {
    if (!t.playing()) return;
    if (--c.specialCount > 0) return;
    if (t.r.flags.noteCutStopsNote) {
      CutItVoice(t.r, *t.voice());
    } else {
      SetNoteVolume(t, *t.voice(), 0);  // silenced, yet still the channel's note
    }
  }
}

// T: 20..FF sets the tempo; T0x and T1x slide it down and up on the later ticks.
void Tempo(Cell& t) {
  if (t.c.param != 0) t.c.tempoMemory = t.c.param;
  if (t.c.tempoMemory >= 0x20) {
    SetSongBpm(t.r, t.c.tempoMemory);
  } else {
    t.c.flags |= EffectAlways;
  }
  PlayCellNote(t);
}

void TempoTick(Cell& t) {
  int32_t tempo = t.r.bpm;
  if (t.c.tempoMemory & 0xF0) {
    tempo = std::min(tempo + t.c.tempoMemory - 16, MaxTempo);
  } else {
    tempo = std::max(tempo - t.c.tempoMemory, MinTempo);
  }
  SetSongBpm(t.r, tempo);
}

// Vxx above V80 is ignored (globalvol-invalid).
void GlobalVolume(Cell& t) {
  if (t.c.param <= MaxGlobalVolume) t.r.globalVolume = t.c.param;
  PlayCellNote(t);
}

void GlobalVolumeSlide(Cell& t) {
  PlayCellNote(t);
  if (t.c.param != 0) t.c.globalSlideMemory = t.c.param;
  if (t.c.globalSlideMemory == 0) return;
  const SlideParts slide = ReadSlide(t.c.globalSlideMemory);
  if (slide.later) {
    t.c.slideStep = slide.step;
    t.c.flags |= EffectAlways;
  } else if (slide.once != 0) {
    t.r.globalVolume = std::clamp(t.r.globalVolume + slide.once, 0, MaxGlobalVolume);
  }
}

void GlobalVolumeSlideTick(Cell& t) {
  t.r.globalVolume = std::clamp(t.r.globalVolume + t.c.slideStep, 0, MaxGlobalVolume);
}

void SetPanning(Cell& t) {
  PlayCellNote(t);
  SetChannelPanning(t, static_cast<uint8_t>((t.c.param + 2) >> 2));
}

void Panbrello(Cell& t) {
  if (t.x() != 0) t.c.panbrelloSpeed = t.x();
  if (t.y() != 0) t.c.panbrelloDepth = static_cast<uint8_t>(t.y() << 1);
  PlayCellNote(t);
  if (!t.playing()) return;
  t.c.flags |= EffectWhilePlaying;
  PanbrelloTick(t);
}

// Zxx: 80..FF send their fixed macros, 00..7F the channel's parametered one (SFx) with the
// parameter; after the note and the volume column, before the effect's other work.
void MidiMacro(Cell& t) {
  PlayCellNote(t);
  const MidiMacros* macros = t.song().midiMacros;
  if (macros == nullptr) return;
  const char* text = t.c.param >= 0x80 ? macros->fixed[t.c.param & 0x7F] : macros->parametered[t.c.activeMacro & 0x0F];
  SendMidiMacro(t.r, t.index, t.voice(), text, t.c.param);
}

// ---- Dispatch ----

using Handler = void (*)(Cell&);

// The first-tick part of each effect, by effect number (effects.h).
Handler RowHandler(uint8_t effect) {
  switch (effect) {
    case EffectSetSpeed: return SetSpeed;
    case EffectPositionJump: return PositionJump;
    case EffectPatternBreak: return PatternBreak;
    case EffectVolumeSlide: return VolumeSlide;
    case EffectPortamentoDown: return PortamentoDown;
    case EffectPortamentoUp: return PortamentoUp;
    case EffectTonePortamento: return TonePortamento;
    case EffectVibrato: return Vibrato;
    case EffectTremor: return Tremor;
    case EffectArpeggio:
    case EffectArpeggioRecall: return Arpeggio;
    case EffectVibratoVolumeSlide: return VibratoVolumeSlide;
    case EffectTonePortamentoVolumeSlide: return PortamentoVolumeSlide;
    case EffectChannelVolume: return ChannelVolume;
    case EffectChannelVolumeSlide: return ChannelVolumeSlide;
    case EffectSampleOffset: return SampleOffset;
    case EffectPanningSlide: return PanningSlide;
    case EffectMultiRetrigger: return Retrigger;
    case EffectTremolo: return Tremolo;
    case EffectSpecial: return Special;
    case EffectSetTempo: return Tempo;
    case EffectFineVibrato: return FineVibrato;
    case EffectSetGlobalVolume: return GlobalVolume;
    case EffectGlobalVolumeSlide: return GlobalVolumeSlide;
    case EffectSetPanning: return SetPanning;
    case EffectPanbrello: return Panbrello;
    case EffectMidiMacro: return MidiMacro;
    default: return NoEffect;
  }
}

void NoTick(Cell&) {}

void PitchDownTick(Cell& t) { SlideNotePitch(t, -static_cast<int32_t>(t.c.pitchStep)); }
void PitchUpTick(Cell& t) { SlideNotePitch(t, t.c.pitchStep); }

void VibratoVolumeSlideTick(Cell& t) {
  VibratoTick(t);
  VolumeSlideTick(t);
}

void PortamentoVolumeSlideTick(Cell& t) {
  if (t.c.flags & PortamentoRunning) {
    PortamentoTick(t);
    t.c.flags |= EffectWhilePlaying;
  }
  VolumeSlideTick(t);
}

// The later ticks' part of each effect.
Handler TickHandler(uint8_t effect) {
  switch (effect) {
    case EffectVolumeSlide: return VolumeSlideTick;
    case EffectPortamentoDown: return PitchDownTick;
    case EffectPortamentoUp: return PitchUpTick;
    case EffectTonePortamento: return PortamentoTick;
    case EffectVibrato:
    case EffectFineVibrato: return VibratoTick;
    case EffectTremor: return TremorTick;
    case EffectArpeggio:
    case EffectArpeggioRecall: return ArpeggioTick;
    case EffectVibratoVolumeSlide: return VibratoVolumeSlideTick;
    case EffectTonePortamentoVolumeSlide: return PortamentoVolumeSlideTick;
    case EffectChannelVolumeSlide: return ChannelVolumeSlideTick;
    case EffectPanningSlide: return PanningSlideTick;
    case EffectMultiRetrigger: return RetriggerTick;
    case EffectTremolo: return TremoloTick;
    case EffectSpecial: return SpecialTick;
    case EffectSetTempo: return TempoTick;
    case EffectGlobalVolumeSlide: return GlobalVolumeSlideTick;
    case EffectPanbrello: return PanbrelloTick;
    default: return NoTick;
  }
}

// ---- The row ----

bool CellIsEmpty(const NoteCell& cell) {
  return cell.note == 0 && cell.instrument == 0 && cell.volumeColumn == 0 && cell.effect == 0 && cell.param == 0;
}

// The cell into the channel, as the tracker keeps it: note, instrument and volume stay from row to
// row, the command is this row's.
void ReadCell(ImpulseTrackerChannel& c, const NoteCell& cell) {
  c.cellMask = 0;
  if (cell.note != 0) {
    c.cellMask |= CellHasNote;
    if (cell.note <= MaxCellNote) {
      c.note = static_cast<uint8_t>(cell.note - 1);
    } else if (cell.note == KeyOffNote) {
      c.note = NoteOffByte;
    } else if (cell.note == NoteCutNote) {
      c.note = NoteCutByte;
    } else {
      c.note = NoteFadeByte;
    }
  }
  if (cell.instrument != 0) {
    c.cellMask |= CellHasInstrument;
    c.instrument = cell.instrument;
  }
  if (cell.volumeColumn >= ItVolumeColumnBase) {
    c.cellMask |= CellHasVolume;
    c.volumeColumn = static_cast<uint8_t>(cell.volumeColumn - ItVolumeColumnBase);
  }
  c.command = cell.effect;
  c.param = cell.param;
  if (cell.effect != 0 || cell.param != 0) c.cellMask |= CellHasCommand;
}

// The note through the instrument's note map. False when the map gives it no sample: the tracker
// then ignores the whole cell (NoMapEffects).
bool MapNote(const Replayer& r, ImpulseTrackerChannel& c) {
  if ((c.cellMask & (CellHasNote | CellHasInstrument)) == 0) return true;
  const Song& song = *r.song;
  const bool instrumentMode = song.formatFlags & FormatFlagInstrumentMode;
  if (!instrumentMode || c.note > LastNote || c.instrument == 0) {
    c.mappedNote = c.note;
    c.sample = c.instrument;
    return true;
  }
  if (c.instrument > song.instrumentCount) return false;
  const Instrument& instrument = song.instruments[c.instrument - 1];
  c.mappedNote = instrument.noteForNote[c.note];
  const uint8_t slot = instrument.sampleForNote[c.note];
  c.sample = slot < instrument.sampleCount ? static_cast<uint8_t>(slot + 1) : 0;
  return c.sample != 0;
}

void MarkMuted(Replayer& r, int index) {
  ImpulseTrackerChannel& c = r.channels[index].impulseTracker;
  if ((r.song->channelFlags[index] & ChannelMuted) && (c.flags & ChannelPlaying)) ChannelVoice(r, c)->flags |= VoiceMuted;
}

// Where the song goes after the row: the next row, or a jump, break or loop's target. A row past
// the pattern's end goes on to the next order position, at the break's row (row 0 where the
// pattern there is shorter), which the row's last tick uses up. Worked out on every tick, so that
// the row's first tick already tells where it goes (the song-end watch reads it there).
void SettleNextPosition(Replayer& r, bool lastTick) {
  ImpulseTrackerSong& song = r.impulseTracker;
  const Song& tune = *r.song;
  const int32_t rows = tune.patterns[tune.orderTable[r.orderPosition]].rowCount;
  const int32_t next = (song.processRow + 1) & 0xFFFF;
  if (next < rows) {
    r.nextOrderPosition = -1;
    r.nextRow = next;
    return;
  }
  int32_t order = song.processOrder + 1;
  if (order >= tune.songLength || order < 0) order = 0;
  int32_t row = song.breakRow;
  if (lastTick) song.breakRow = 0;
  if (row >= tune.patterns[tune.orderTable[order]].rowCount) row = 0;
  r.nextOrderPosition = order;
  r.nextRow = row;
}

// The end of every tick: the voices step, the mixer takes them, and the row ends once its passes
// are done (the sequencer's count reads the row's length from patternDelayTicks).
void FinishTick(Replayer& r) {
  ImpulseTrackerSong& song = r.impulseTracker;
  --song.passTicksLeft;
  StepVoices(r);
  HandVoicesToMixer(r);
  int32_t ticksToCome = song.passTicksLeft > 0 ? song.passTicksLeft : (song.rowPasses > 0 ? 1 : 0);
  r.patternDelayTicks = r.tick + 1 + ticksToCome - r.speed;
  SettleNextPosition(r, ticksToCome == 0);
}

void RunRowEffect(Replayer& r, int index) {
  Cell t{r, index, r.channels[index].impulseTracker};
  (t.has(CellHasCommand) ? RowHandler(t.c.command) : NoEffect)(t);
}

void StartItRow(Replayer& r) {
  ImpulseTrackerSong& song = r.impulseTracker;
  BeginVoicesTick(r);
  const int channels = std::min<int>(r.song->channelCount, MaxChannels);
  for (int i = 0; i < channels; ++i) {
    r.channels[i].impulseTracker.flags &=
        static_cast<uint16_t>(~(EffectWhilePlaying | EffectAlways | ChannelRowRead | VolumeEffectWhilePlaying));
  }
  song.rowPasses = 0;
  song.rowDelaySet = false;
  song.patternLooping = false;
  song.processRow = r.row;
  song.processOrder = r.orderPosition;
  song.passTicksLeft = r.speed;
  const NoteCell* cells = CurrentRowCells(r);
  for (int i = 0; cells != nullptr && i < channels; ++i) {
    if (CellIsEmpty(cells[i])) continue;
    ImpulseTrackerChannel& c = r.channels[i].impulseTracker;
    ReadCell(c, cells[i]);
    if (!MapNote(r, c)) continue;
    RunRowEffect(r, i);
    c.flags |= ChannelRowRead;
    MarkMuted(r, i);
  }
  FinishTick(r);
}

// A pass of a repeated row begins: the effects' first-tick parts again, without notes or volumes.
void RepeatRowEffects(Replayer& r) {
  ImpulseTrackerSong& song = r.impulseTracker;
  --song.rowPasses;
  song.passTicksLeft = r.speed;
  const int channels = std::min<int>(r.song->channelCount, MaxChannels);
  for (int i = 0; i < channels; ++i) {
    ImpulseTrackerChannel& c = r.channels[i].impulseTracker;
    if ((c.flags & ChannelRowRead) == 0 || (c.cellMask & CellHasCommand) == 0) continue;
    const uint8_t mask = c.cellMask;
    c.cellMask = CellHasCommand;
    RunRowEffect(r, i);
    c.cellMask = mask;
  }
}

void ItLaterTick(Replayer& r) {
  BeginVoicesTick(r);
  if (r.impulseTracker.passTicksLeft <= 0) {
    RepeatRowEffects(r);
  } else {
    const int channels = std::min<int>(r.song->channelCount, MaxChannels);
    for (int i = 0; i < channels; ++i) {
      Cell t{r, i, r.channels[i].impulseTracker};
      const uint16_t flags = t.c.flags;
      if ((flags & ChannelPlaying) && (flags & VolumeEffectWhilePlaying)) VolumeColumnTick(t);
      const uint16_t now = t.c.flags;
      if (t.has(CellHasCommand) && (((now & EffectWhilePlaying) && (now & ChannelPlaying)) || (now & EffectAlways))) {
        TickHandler(t.c.command)(t);
      }
    }
  }
  FinishTick(r);
}

// The channels as the song starts them: their panning (0..64, or surround) and volume, every filter
// open, no voice playing, and the random sequence at its start.
void StartItChannels(Replayer& r) {
  r.impulseTracker = ImpulseTrackerSong{};
  r.impulseTracker.random = r.randomSeed != 0 ? r.randomSeed : 1;
  for (ImpulseTrackerVoice& voice : r.itVoices) voice = ImpulseTrackerVoice{};
  for (int i = 0; i < MaxChannels; ++i) {
    ImpulseTrackerChannel& c = r.channels[i].impulseTracker;
    c.voice = -1;
    c.panning = (r.song->channelFlags[i] & ChannelSurround) ? SurroundPanning
                                                             : static_cast<uint8_t>((r.song->channelPanning[i] + 2) / 4);
    c.channelVolume = r.song->channelVolume[i];
  }
  ResetChannelFilters(r);
}

// The SBx count a channel holds: each channel keeps its own pattern loop.
int32_t ItLoopCounter(const Replayer& r, int channel) { return r.channels[channel].impulseTracker.loopCount; }

}  // namespace

const ReplayRules ItRules{StartItRow, ItLaterTick, StartItChannels, nullptr, ItLoopCounter};
