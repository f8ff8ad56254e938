// Row processing: on the first tick of every row each channel reads its cell, takes over instrument and
// note, applies the volume column and sets up its effect, then steps its envelopes and hands the
// result to its voice. This file owns the row-start part of every effect, the song-flow effects
// (jumps, breaks, loops, delays, speed and tempo) included.
#include "player/replay/row.h"

#include <algorithm>

#include "player/replay/replayer.h"
#include "player/replay/effect_routines.h"
#include "player/replay/effects.h"
#include "player/replay/envelope.h"
#include "player/replay/periods.h"
#include "player/replay/sequencer.h"
#include "pelvoxa/song.h"
#include "player/replay/voice.h"

namespace {

const NoteCell EmptyRow[MaxChannels] = {};

// The channel as it was before this row's cell, for the note delay.
struct ChannelBefore {
  int32_t volume;
  int32_t period;
  int32_t panning;
};

// What a row-start effect works on.
struct RowStart {
  Replayer& replayer;
  Channel& channel;
  const NoteCell& cell;
  const Instrument& instrument;
  const Sample& sample;
  ChannelBefore before;
  uint8_t param() const { return cell.param; }
  uint8_t x() const { return cell.param >> 4; }
  uint8_t y() const { return cell.param & 0x0F; }
};

bool HasNote(const NoteCell& cell) { return cell.note >= 1 && cell.note <= NoteCount; }

bool IsTonePortamento(uint8_t effect) {
  return effect == EffectTonePortamento || effect == EffectTonePortamentoVolumeSlide;
}

// ---- Song flow ----

void PositionJump(Replayer& r, uint8_t param) {
  r.nextRow = 0;
  r.nextOrderPosition = param >= r.song->songLength ? 0 : param;
  r.rowHasPositionJump = true;
}

void PatternBreak(Replayer& r, uint8_t param) {
  const int32_t row = 10 * (param >> 4) + (param & 0x0F);
  r.nextRow = row > 63 ? 0 : row;
  if (!r.rowHasPositionJump) {
    r.nextOrderPosition = r.orderPosition + 1;
    if (r.nextOrderPosition >= r.song->songLength) r.nextOrderPosition = 0;
  }
}

void SetSpeedTempo(Replayer& r, uint8_t param) {
  if (param < 32) {
    r.speed = param;
  } else {
    SetSongBpm(r, param);
  }
}

// E6y: y = 0 marks the loop start; y > 0 plays the rows from there y + 1 times in all.
void PatternLoop(Replayer& r, Channel& channel, uint8_t y) {
  if (y == 0) {
    channel.loopStartRow = r.row;
    return;
  }
  channel.loopCounter = channel.loopCounter == 0 ? y : channel.loopCounter - 1;
  if (channel.loopCounter != 0) r.nextRow = channel.loopStartRow;
}

// EEy: the row lasts y more rows' worth of ticks, at the speed in force now.
void PatternDelay(Replayer& r, uint8_t y) { r.patternDelayTicks = y * r.speed; }

// ---- Pitch ----

void PortamentoUp(RowStart& r) {
  if (r.param() != 0) r.channel.portaUpSpeed = r.param();
}

void PortamentoDown(RowStart& r) {
  if (r.param() != 0) r.channel.portaDownSpeed = r.param();
}

// The note only sets the target: the sample does not restart.
void TonePortamento(RowStart& r) {
  if (r.param() != 0) r.channel.portaSpeed = r.param();
  r.channel.portaTarget = r.channel.notePeriod;
  r.channel.updateFlags &= ~TriggerNote;
}

// The phase does not advance at the row start: tick 0 plays the current phase's offset.
void Vibrato(RowStart& r) {
  if (r.x() != 0) r.channel.vibratoSpeed = r.x();
  if (r.y() != 0) r.channel.vibratoDepth = r.y();
  ComputeVibrato(r.channel);
}

void TonePortamentoVolumeSlide(RowStart& r) {
  r.channel.portaTarget = r.channel.notePeriod;
  if (r.param() != 0) r.channel.volumeSlideParam = r.param();
  r.channel.updateFlags &= ~TriggerNote;
}

void VibratoVolumeSlide(RowStart& r) {
  if (r.param() != 0) r.channel.volumeSlideParam = r.param();
  ComputeVibrato(r.channel);
}

void FinePortamentoUp(RowStart& r) {
  if (r.y() != 0) r.channel.finePortaUpSpeed = r.y();
  r.channel.period = OffsetPeriod(r.channel.period, -4 * r.channel.finePortaUpSpeed);
}

void FinePortamentoDown(RowStart& r) {
  if (r.y() != 0) r.channel.finePortaDownSpeed = r.y();
  r.channel.period = OffsetPeriod(r.channel.period, 4 * r.channel.finePortaDownSpeed);
}

void ExtraFinePortamento(RowStart& r) {
  Channel& channel = r.channel;
  if (r.x() == 1) {
    if (r.y() != 0) channel.extraFinePortaUpSpeed = r.y();
    channel.period = OffsetPeriod(channel.period, -channel.extraFinePortaUpSpeed);
  } else if (r.x() == 2) {
    if (r.y() != 0) channel.extraFinePortaDownSpeed = r.y();
    channel.period = OffsetPeriod(channel.period, channel.extraFinePortaDownSpeed);
  }
}

// Every later note of the sample, for the rest of the song, uses the new finetune: the replayer's
// copy of it changes, the loaded sample does not.
void SetFinetune(RowStart& r) {
  const auto index = static_cast<size_t>(r.sample.index);
  if (r.sample.index >= 0 && index < r.replayer.finetunes.size()) r.replayer.finetunes[index] = static_cast<int8_t>(r.y());
}

void VibratoWaveform(RowStart& r) { r.channel.waveforms = (r.channel.waveforms & 0xF0) | r.y(); }

// ---- Volume ----

void Tremolo(RowStart& r) {
  if (r.x() != 0) r.channel.tremoloSpeed = r.x();
  if (r.y() != 0) r.channel.tremoloDepth = r.y();
}

void TremoloWaveform(RowStart& r) {
  r.channel.waveforms = static_cast<uint8_t>((r.channel.waveforms & 0x0F) | (r.y() << 4));
}

void VolumeSlideMemory(RowStart& r) {
  if (r.param() != 0) r.channel.volumeSlideParam = r.param();
}

// Not clamped: values above 64 stay (the final volume is bounded).
void SetVolume(RowStart& r) {
  r.channel.volume = r.param();
  r.channel.updateFlags |= UpdateVolume;
}

void FineVolumeSlideUp(RowStart& r) {
  if (r.y() != 0) r.channel.fineVolumeSlideParam = r.y();
  SlideVolumeUp(r.channel, r.channel.fineVolumeSlideParam);
}

void FineVolumeSlideDown(RowStart& r) {
  if (r.y() != 0) r.channel.fineVolumeSlideParam = r.y();
  SlideVolumeDown(r.channel, r.channel.fineVolumeSlideParam);
}

// Channels after this one hear the new global volume from this tick on, the ones before it at their
// next volume update.
void SetGlobalVolume(RowStart& r) {
  r.replayer.globalVolume = std::min<int32_t>(r.param(), 64);
  r.channel.updateFlags |= UpdateVolume;
}

void GlobalVolumeSlideMemory(RowStart& r) {
  if (r.param() != 0) r.replayer.globalVolumeSlideMemory = r.param();
}

void Tremor(RowStart& r) {
  if (r.param() != 0) {
    r.channel.tremorOnTicks = r.x() + 1;
    r.channel.tremorOffTicks = r.y() + 1;
  }
  StepTremor(r.channel);
}

void MultiRetriggerMemory(RowStart& r) {
  if (r.param() == 0) return;
  r.channel.retrigInterval = r.y();
  r.channel.retrigVolumeChange = r.x();
}

// The volume envelope was already stepped this tick, so the new position is what the voice gets now.
void SetEnvelopePositionEffect(RowStart& r) {
  if (r.instrument.volumeFlags & EnvelopeOn) SetEnvelopePosition(r.channel, r.instrument, r.param());
}

// ---- Panning ----

void SetPanning(RowStart& r) {
  r.channel.panning = r.param();
  r.channel.updateFlags |= UpdatePanning;
}

void CoarsePanning(RowStart& r) {
  r.channel.panning = 16 * r.y();
  r.channel.updateFlags |= UpdatePanning;
}

void PanningSlideMemory(RowStart& r) {
  if (r.param() == 0) return;
  r.channel.panningSlideParam = r.param();
  r.channel.updateFlags |= UpdatePanning;
}

// ---- Sample position and timing ----

// An offset past the playable part starts no note; the voice's sample goes back to frame 0 instead.
void SampleOffset(RowStart& r) {
  Channel& channel = r.channel;
  if (r.param() != 0) channel.sampleOffset = r.param();
  const int32_t offset = channel.sampleOffset * 256;
  const uint64_t playableEnd = uint64_t{r.sample.loopStart} + r.sample.loopLength;
  if (static_cast<uint64_t>(offset) < playableEnd) {
    channel.voice->startOffset = offset;
  } else {
    channel.updateFlags &= ~TriggerNote;
    channel.updateFlags |= RewindVoice;
  }
}

// The note waits for tick y: the voice keeps this row's old volume, pitch and panning until then.
void NoteDelay(RowStart& r) {
  r.channel.volume = r.before.volume;
  r.channel.period = r.before.period;
  r.channel.panning = r.before.panning;
  r.channel.updateFlags &= ~(UpdateVolume | UpdatePanning | TriggerNote);
}

// ---- Dispatch ----

void ExtendedRowStart(RowStart& r) {
  switch (r.x()) {
    case ExtendedFinePortamentoUp: FinePortamentoUp(r); break;
    case ExtendedFinePortamentoDown: FinePortamentoDown(r); break;
    case ExtendedVibratoWaveform: VibratoWaveform(r); break;
    case ExtendedSetFinetune: SetFinetune(r); break;
    case ExtendedPatternLoop: PatternLoop(r.replayer, r.channel, r.y()); break;
    case ExtendedTremoloWaveform: TremoloWaveform(r); break;
    case ExtendedCoarsePanning: CoarsePanning(r); break;
    case ExtendedFineVolumeSlideUp: FineVolumeSlideUp(r); break;
    case ExtendedFineVolumeSlideDown: FineVolumeSlideDown(r); break;
    case ExtendedNoteDelay: NoteDelay(r); break;
    case ExtendedPatternDelay: PatternDelay(r.replayer, r.y()); break;
    default: break;  // retrigger and note cut act on later ticks only
  }
}

void EffectRowStart(RowStart& r) {
  switch (r.cell.effect) {
    case EffectPortamentoUp: PortamentoUp(r); break;
    case EffectPortamentoDown: PortamentoDown(r); break;
    case EffectTonePortamento: TonePortamento(r); break;
    case EffectVibrato: Vibrato(r); break;
    case EffectTonePortamentoVolumeSlide: TonePortamentoVolumeSlide(r); break;
    case EffectVibratoVolumeSlide: VibratoVolumeSlide(r); break;
    case EffectTremolo: Tremolo(r); break;
    case EffectSetPanning: SetPanning(r); break;
    case EffectSampleOffset: SampleOffset(r); break;
    case EffectVolumeSlide: VolumeSlideMemory(r); break;
    case EffectPositionJump: PositionJump(r.replayer, r.param()); break;
    case EffectSetVolume: SetVolume(r); break;
    case EffectPatternBreak: PatternBreak(r.replayer, r.param()); break;
    case EffectExtended: ExtendedRowStart(r); break;
    case EffectSetSpeedTempo: SetSpeedTempo(r.replayer, r.param()); break;
    case EffectSetGlobalVolume: SetGlobalVolume(r); break;
    case EffectGlobalVolumeSlide: GlobalVolumeSlideMemory(r); break;
    case EffectSetEnvelopePosition: SetEnvelopePositionEffect(r); break;
    case EffectPanningSlide: PanningSlideMemory(r); break;
    case EffectMultiRetrigger: MultiRetriggerMemory(r); break;
    case EffectTremor: Tremor(r); break;
    case EffectExtraFinePortamento: ExtraFinePortamento(r); break;
    default: break;  // arpeggio plays the base note at tick 0; key off was taken with the note
  }
}

// ---- Channel steps ----

// With tone portamento the cell's instrument and note only aim the slide; the channel keeps its own.
void TakeInstrumentAndNote(Channel& channel, const NoteCell& cell, bool porta) {
  if (porta) return;
  if (cell.instrument != 0) channel.instrument = cell.instrument - 1;
  if (HasNote(cell)) channel.note = cell.note - 1;
}

// When tremolo stops, its last offset stays in the volume for good.
void KeepTremoloOffset(Channel& channel, uint8_t effect) {
  if (channel.lastEffect == EffectTremolo && effect != EffectTremolo) channel.volume += channel.volumeDelta;
}

void StartNote(const Replayer& r, Channel& channel, const NoteCell& cell, const Sample& sample, bool porta) {
  channel.realNote = static_cast<uint8_t>(cell.note - 1 + sample.relativeNote);
  const bool linear = (r.song->flags & SongFlagLinear) != 0;
  const int8_t finetune = FinetuneOf(r, sample);
  channel.notePeriod = linear ? LinearPeriod(channel.realNote, finetune) : TablePeriod(channel.realNote, finetune);
  if (!porta) channel.period = channel.notePeriod;
  channel.updateFlags = TriggerNote;
}

void StepEnvelopesAtRowStart(Channel& channel, const Instrument& instrument) {
  StepVolumeEnvelope(channel, instrument);
  // A released note without a volume envelope is silent at once.
  if ((instrument.volumeFlags & EnvelopeOn) == 0 && channel.keyOff == 1) channel.volumeEnvelope.output = 0;
  StepPanningEnvelope(channel, instrument);
}

void ProcessChannelRow(Replayer& r, Channel& channel, const NoteCell& cell) {
  const bool porta = IsTonePortamento(cell.effect);
  TakeInstrumentAndNote(channel, cell, porta);
  const ChannelInstrument found = FindChannelInstrument(*r.song, channel);
  const ChannelBefore before{channel.volume, channel.period, channel.panning};
  KeepTremoloOffset(channel, cell.effect);
  channel.lastEffect = cell.effect;
  channel.volumeDelta = 0;
  channel.updateFlags = 0;
  if (HasNote(cell)) StartNote(r, channel, cell, *found.sample, porta);
  // Every row start recomputes every channel's pitch and volume.
  channel.periodDelta = 0;
  channel.updateFlags |= UpdateFrequency | UpdateVolume;
  if (cell.instrument != 0) ResetChannelInstrument(channel, *found.sample);
  if (cell.volumeColumn != 0) ApplyVolumeColumn(channel, cell.volumeColumn);
  // Key off, as a note or as the K effect, releases at the row start whatever K's parameter.
  if (cell.note == KeyOffNote || cell.effect == EffectKeyOff) channel.keyOff = 1;
  StepEnvelopesAtRowStart(channel, *found.instrument);
  StepFadeout(channel, *found.instrument);
  RowStart rowStart{r, channel, cell, *found.instrument, *found.sample, before};
  EffectRowStart(rowStart);
  StepAutoVibrato(channel, *found.instrument);
  UpdateVoice(r, channel, found.sample);
}

}  // namespace

const NoteCell* CurrentRowCells(const Replayer& r) {
  const Song& song = *r.song;
  const Pattern& pattern = song.patterns[song.orderTable[r.orderPosition]];
  if (pattern.cells == nullptr) return nullptr;
  if (r.row < 0 || r.row >= pattern.rowCount) return EmptyRow;
  return pattern.cells + static_cast<int64_t>(r.row) * song.channelCount;
}

ChannelInstrument FindChannelInstrument(const Song& song, const Channel& channel) {
  if (channel.instrument >= song.instrumentCount) return {&EmptyInstrument, &EmptySample};
  const Instrument& instrument = song.instruments[channel.instrument];
  return {&instrument, &SampleInSlot(instrument, instrument.sampleForNote[channel.note])};
}

void ResetChannelInstrument(Channel& channel, const Sample& sample) {
  channel.volume = sample.volume;
  channel.panning = sample.panning;
  // The levels stay: until an envelope reaches its first point it holds the previous note's level.
  channel.volumeEnvelope = {0, 0, channel.volumeEnvelope.level, 64, 0, 0};
  channel.panningEnvelope = {0, 0, channel.panningEnvelope.level, 32, 0, 0};
  channel.keyOff = 0;
  channel.fadeoutVolume = 65536;
  channel.autoVibratoTicks = 0;
  channel.autoVibratoPosition = 0;
  // Waveform values 4..15 keep the oscillator phases running across notes.
  if ((channel.waveforms & 0x0F) < 4) channel.vibratoPosition = 0;
  if ((channel.waveforms >> 4) < 4) channel.tremoloPosition = 0;
  channel.updateFlags |= UpdateVolume | UpdatePanning;
  channel.tremorCounter = 0;
}

void ApplyVolumeColumn(Channel& channel, uint8_t volumeColumn) {
  const int32_t y = volumeColumn & 0x0F;
  if (volumeColumn >= 0x10 && volumeColumn <= 0x50) {
    channel.volume = volumeColumn - 0x10;
    channel.updateFlags |= UpdateVolume;
    return;
  }
  switch (volumeColumn >> 4) {
    case VolumeColumnSlideDown:
    case VolumeColumnFineSlideDown: SlideVolumeDown(channel, y); break;
    case VolumeColumnSlideUp:
    case VolumeColumnFineSlideUp: SlideVolumeUp(channel, y); break;
    case VolumeColumnVibratoSpeed: channel.vibratoSpeed = y; break;
    case VolumeColumnVibrato: channel.vibratoDepth = y; break;
    case VolumeColumnSetPanning:
      channel.panning = 16 * y;
      channel.updateFlags |= UpdatePanning;
      break;
    case VolumeColumnPanningSlideLeft: SlidePanningUnclamped(channel, -y); break;
    case VolumeColumnPanningSlideRight: SlidePanningUnclamped(channel, y); break;
    case VolumeColumnTonePortamento:
      // Unlike effects 3 and 5 this does not keep the old period: a note in the cell sounds at once.
      if (y != 0) channel.portaSpeed = 16 * y;
      channel.portaTarget = channel.notePeriod;
      channel.updateFlags &= ~TriggerNote;
      break;
    default: break;
  }
}

void ProcessRow(Replayer& r) {
  r.nextOrderPosition = -1;
  r.nextRow = -1;
  r.rowHasPositionJump = false;
  const NoteCell* cells = CurrentRowCells(r);
  if (cells == nullptr) return;
  const int channels = std::min<int>(r.song->channelCount, MaxChannels);
  for (int i = 0; i < channels; ++i) ProcessChannelRow(r, r.channels[i], cells[i]);
}
