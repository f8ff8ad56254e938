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
#include "player/replay/tick_effects.h"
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

bool IsVolumeColumnPortamento(uint8_t volumeColumn) { return (volumeColumn >> 4) == VolumeColumnTonePortamento; }

// Whether the channel has been given a note since playback started (a fresh channel has no period).
bool HasPlayedNote(const Channel& channel) { return channel.notePeriod != 0; }

bool IsNoteDelay(const NoteCell& cell) {
  return cell.effect == EffectExtended && (cell.param >> 4) == ExtendedNoteDelay;
}

// Whether the cell's note only aims a tone portamento instead of starting.
bool TakesPortamento(const PlaybackFlags& flags, const NoteCell& cell) {
  // The tracker's volume-column portamento is a tone portamento like effects 3 and 5
  // (TonePortamentoMemory, porta-delay).
  return IsTonePortamento(cell.effect) ||
         (flags.volumeColumnTonePortamento && IsVolumeColumnPortamento(cell.volumeColumn));
}

// The cell as the row start takes it: the tracker takes K00 as a key-off in place of the cell's note
// (KeyOff2), and leaves a cell with a note delay wholly to the delay's tick (delay2, delay3).
NoteCell CellAtRowStart(const PlaybackFlags& flags, const Channel& channel, const NoteCell& cell) {
  NoteCell taken = cell;
  if (flags.keyOffAtTick && cell.effect == EffectKeyOff && cell.param == 0) taken.note = KeyOffNote;
  if (flags.noteDelayDelaysCell && IsNoteDelay(cell) && (cell.param & 0x0F) != 0) {
    taken.note = 0;
    taken.instrument = 0;
    taken.volumeColumn = 0;
  }
  // E90 restarts the channel's note at the row start like a note written there (E90).
  if (flags.retriggerZeroRestartsNote && cell.effect == EffectExtended && cell.param == 0x90 && cell.note == 0 &&
      HasPlayedNote(channel)) {
    taken.note = static_cast<uint8_t>(channel.note + 1);
  }
  return taken;
}

// Whether the row start releases the note: a key-off note, or K (K00 alone under keyOffAtTick,
// KeyOff2).
bool ReleasesAtRowStart(const PlaybackFlags& flags, const NoteCell& cell) {
  if (cell.note == KeyOffNote) return true;
  if (cell.effect != EffectKeyOff) return false;
  return !flags.keyOffAtTick || cell.param == 0;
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
  // The tracker never lets a row last no ticks: F00 leaves the speed as it is (roadblas ends with
  // it, and plays its last pattern through at the speed before).
  if (param == 0 && r.flags.speedZeroIgnored) return;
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
  if (channel.loopCounter == 0) return;
  r.nextRow = channel.loopStartRow;
  // The tracker remembers the loop's start row as the next pattern's first row (roadblas).
  if (r.flags.patternLoopCarriesRow) r.nextPatternRow = channel.loopStartRow;
}

// EEy: the row lasts y more rows' worth of ticks, at the speed in force now; or it is played y more
// times, at the speed the row ends up with (PatternDelay-NoteDelay).
void PatternDelay(Replayer& r, uint8_t y) {
  if (r.flags.patternDelayRepeatsRow) {
    r.patternDelayRows = y;
  } else {
    r.patternDelayTicks = y * r.speed;
  }
}

// ---- Pitch ----

void PortamentoUp(RowStart& r) {
  if (r.param() != 0) r.channel.portaUpSpeed = r.param();
}

void PortamentoDown(RowStart& r) {
  if (r.param() != 0) r.channel.portaDownSpeed = r.param();
}

// The target of a tone portamento: the note of the cell, or under portaTargetOnlyWithNote the
// last note given beside a tone portamento (Porta-Pickup).
void AimAtCellNote(RowStart& r) {
  if (!r.replayer.flags.portaTargetOnlyWithNote || HasNote(r.cell)) AimTonePortamento(r.replayer, r.channel);
}

// The note only sets the target: the sample does not restart.
void TonePortamento(RowStart& r) {
  // Beside the volume column's tone portamento the tracker drops this speed (TonePortamentoMemory).
  const bool columnSpeedWins =
      r.replayer.flags.volumeColumnTonePortamento && IsVolumeColumnPortamento(r.cell.volumeColumn);
  if (r.param() != 0 && !columnSpeedWins) r.channel.portaSpeed = r.param();
  AimAtCellNote(r);
  r.channel.updateFlags &= ~TriggerNote;
  HearInSemitones(r.replayer, r.channel);  // the row start keeps the slide on its semitone
}

// The phase does not advance at the row start: tick 0 plays the current phase's offset.
void Vibrato(RowStart& r) {
  if (r.x() != 0) r.channel.vibratoSpeed = r.x();
  if (r.y() != 0) r.channel.vibratoDepth = r.y();
  ComputeChannelVibrato(r.replayer, r.channel);
}

void TonePortamentoVolumeSlide(RowStart& r) {
  AimAtCellNote(r);
  HearInSemitones(r.replayer, r.channel);
  if (r.param() != 0) r.channel.volumeSlideParam = r.param();
  r.channel.updateFlags &= ~TriggerNote;
}

void VibratoVolumeSlide(RowStart& r) {
  if (r.param() != 0) r.channel.volumeSlideParam = r.param();
  ComputeChannelVibrato(r.replayer, r.channel);
}

// The fine slides move the period by `amount` toward smaller (up in pitch) or larger periods: by
// the player's own rules without bounds, in the tracker's 16 bits between 1 and 31999 like its
// other slides (FreqWraparound).
void SlidePeriodUp(RowStart& r, int32_t amount) {
  Channel& channel = r.channel;
  channel.period = r.replayer.flags.sixteenBitPeriodSlides ? SixteenBitSlideToSmaller(channel.period, amount)
                                                           : OffsetPeriod(channel.period, -amount);
}

void SlidePeriodDown(RowStart& r, int32_t amount) {
  Channel& channel = r.channel;
  channel.period = r.replayer.flags.sixteenBitPeriodSlides ? SixteenBitSlideToLarger(channel.period, amount)
                                                           : OffsetPeriod(channel.period, amount);
}

void FinePortamentoUp(RowStart& r) {
  if (r.y() != 0) r.channel.finePortaUpSpeed = r.y();
  SlidePeriodUp(r, 4 * r.channel.finePortaUpSpeed);
}

void FinePortamentoDown(RowStart& r) {
  if (r.y() != 0) r.channel.finePortaDownSpeed = r.y();
  SlidePeriodDown(r, 4 * r.channel.finePortaDownSpeed);
}

void ExtraFinePortamento(RowStart& r) {
  Channel& channel = r.channel;
  if (r.x() == 1) {
    if (r.y() != 0) channel.extraFinePortaUpSpeed = r.y();
    SlidePeriodUp(r, channel.extraFinePortaUpSpeed);
  } else if (r.x() == 2) {
    if (r.y() != 0) channel.extraFinePortaDownSpeed = r.y();
    SlidePeriodDown(r, channel.extraFinePortaDownSpeed);
  }
}

// Every later note of the sample, for the rest of the song, uses the new finetune: the replayer's
// copy of it changes, the loaded sample does not. (Under finetuneEffectPerNote the note beside it
// took its finetune when it started: finetune.)
void SetFinetune(RowStart& r) {
  if (r.replayer.flags.finetuneEffectPerNote) return;
  const auto index = static_cast<size_t>(r.sample.index);
  if (r.sample.index >= 0 && index < r.replayer.finetunes.size()) r.replayer.finetunes[index] = static_cast<int8_t>(r.y());
}

// E3x: the tone portamento sounds in semitones while x is 1 (Glissando).
void Glissando(RowStart& r) {
  if (r.replayer.flags.glissando) r.channel.glissando = r.y() & 1;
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
  UnholdVolume(r.channel);
  r.channel.updateFlags |= UpdateVolume;
  r.channel.quickRamp = 1;  // set, not slid: a quick ramp (delay3)
}

void FineVolumeSlideUp(RowStart& r) {
  if (r.y() != 0) r.channel.fineVolumeSlideParam = r.y();
  SlideVolumeUp(r.channel, r.channel.fineVolumeSlideParam);
}

void FineVolumeSlideDown(RowStart& r) {
  // The tracker keeps EA's and EB's parameters apart (FineVol-LinkMem).
  uint8_t& memory = r.replayer.flags.separateFineVolumeSlideMemories ? r.channel.fineVolumeSlideDownParam
                                                                       : r.channel.fineVolumeSlideParam;
  if (r.y() != 0) memory = r.y();
  SlideVolumeDown(r.channel, memory);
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
  // The tracker's tremor counts the later ticks only (Tremor).
  if (!r.replayer.flags.tremorSkipsRowStart) StepTremor(r.channel);
}

// Whether the row start counts towards the tracker's multi-retrigger: only when the volume column
// leaves nothing behind once it has acted. A set volume leaves the volume (0 counts), a fine slide
// the volume it reached, a vibrato speed or a panning its scaled parameter (S0, P0 count), every
// other command itself (retrig, RetrigTick0).
bool VolumeColumnLetsRetrigger(uint8_t volumeColumn, int32_t volumeAfter) {
  const int32_t y = volumeColumn & 0x0F;
  switch (volumeColumn >> 4) {
    case 0x1: case 0x2: case 0x3: case 0x4: case 0x5: return volumeColumn == 0x10;
    case VolumeColumnFineSlideDown:
    case VolumeColumnFineSlideUp: return volumeAfter == 0;
    case VolumeColumnVibratoSpeed:
    case VolumeColumnSetPanning: return y == 0;
    default: return volumeColumn == 0;
  }
}

void MultiRetriggerMemory(RowStart& r) {
  if (r.replayer.flags.multiRetrigCounts) {
    // The tracker keeps each half of the parameter apart, and counts the row start too unless the
    // volume column sets a volume above 0 (PatternDelay-NoteDelay, RetrigTick0).
    if (r.x() != 0) r.channel.retrigVolumeChange = r.x();
    if (r.y() != 0) r.channel.retrigInterval = r.y();
    if (VolumeColumnLetsRetrigger(r.cell.volumeColumn, r.channel.volume)) StepMultiRetrigger(r.channel, r.cell);
    return;
  }
  if (r.param() == 0) return;
  r.channel.retrigInterval = r.y();
  r.channel.retrigVolumeChange = r.x();
}

// The volume envelope was already stepped this tick, so the new position is what the voice gets now.
void SetEnvelopePositionEffect(RowStart& r) {
  if (r.replayer.flags.envelopePositionAhead) return;  // done before the envelope step (NoteOff2)
  if (r.instrument.volumeEnvelope.flags & EnvelopeOn) SetEnvelopePosition(r.channel, r.instrument, r.param());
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

// The tracker takes the offset only for a note that starts beside it, remembers it only then
// (porta-offset), and silences the channel when the offset lies past the sample's end
// (3xx-no-old-samp).
void TrackerSampleOffset(RowStart& r) {
  Channel& channel = r.channel;
  if ((channel.updateFlags & TriggerNote) == 0) return;
  if (r.param() != 0) channel.sampleOffset = r.param();
  const int64_t offset = int64_t{channel.sampleOffset} * 256;
  const uint64_t playableEnd = uint64_t{r.sample.loopStart} + r.sample.loopLength;
  if (static_cast<uint64_t>(offset) < playableEnd) {
    channel.voice->startOffset = static_cast<int32_t>(offset);
  } else {
    channel.updateFlags |= CutVoice;
  }
}

// An offset past the playable part starts no note; the voice's sample goes back to frame 0 instead.
void SampleOffset(RowStart& r) {
  if (r.replayer.flags.sampleOffsetWithNoteOnly) {
    TrackerSampleOffset(r);
    return;
  }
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
// (Under noteDelayDelaysCell the row start left the whole cell to tick y: delay2.)
void NoteDelay(RowStart& r) {
  if (r.replayer.flags.noteDelayDelaysCell) return;
  r.channel.volume = r.before.volume;
  r.channel.period = r.before.period;
  r.channel.panning = r.before.panning;
  r.channel.updateFlags &= ~(UpdateVolume | UpdatePanning | TriggerNote);
}

// EC0 cuts the note at the row start under the tracker's rules (NoteCutZeroCutsAtTheRowStart);
// ECx with x > 0 acts on tick x.
void NoteCutAtRowStart(RowStart& r) {
  if (!r.replayer.flags.noteCutZeroAtRowStart || r.y() != 0) return;
  CutNoteVolume(r.channel);
}

// ---- Dispatch ----

void ExtendedRowStart(RowStart& r) {
  switch (r.x()) {
    case ExtendedFinePortamentoUp: FinePortamentoUp(r); break;
    case ExtendedFinePortamentoDown: FinePortamentoDown(r); break;
    case ExtendedGlissando: Glissando(r); break;
    case ExtendedVibratoWaveform: VibratoWaveform(r); break;
    case ExtendedSetFinetune: SetFinetune(r); break;
    case ExtendedPatternLoop: PatternLoop(r.replayer, r.channel, r.y()); break;
    case ExtendedTremoloWaveform: TremoloWaveform(r); break;
    case ExtendedCoarsePanning: CoarsePanning(r); break;
    case ExtendedFineVolumeSlideUp: FineVolumeSlideUp(r); break;
    case ExtendedFineVolumeSlideDown: FineVolumeSlideDown(r); break;
    case ExtendedNoteCut: NoteCutAtRowStart(r); break;
    case ExtendedNoteDelay: NoteDelay(r); break;
    case ExtendedPatternDelay: PatternDelay(r.replayer, r.y()); break;
    default: break;  // retrigger acts on later ticks only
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
void TakeInstrumentAndNote(const PlaybackFlags& flags, Channel& channel, const NoteCell& cell, bool porta) {
  if (flags.instrumentWaitsForNote) {
    // The tracker keeps playing the sounding instrument until a note starts with the new number
    // (NoteOffInstrChange, SampleChange).
    if (cell.instrument != 0) channel.nextInstrument = cell.instrument - 1;
    if (HasNote(cell) && !porta) {
      channel.instrument = channel.nextInstrument;
      channel.note = cell.note - 1;
    }
    return;
  }
  if (porta) return;
  if (cell.instrument != 0) channel.instrument = cell.instrument - 1;
  if (HasNote(cell)) channel.note = cell.note - 1;
}

// When tremolo stops, its last offset stays in the volume for good. (Under the tracker's rules the
// offset holds as it is instead, until the volume is next set.)
void KeepTremoloOffset(const Replayer& r, Channel& channel, uint8_t effect) {
  if (r.flags.outputVolumeHolds) return;
  if (channel.lastEffect == EffectTremolo && effect != EffectTremolo) channel.volume += channel.volumeDelta;
}

// The finetune a note of the cell starts with: the sample's, or under the tracker's rules E5x's
// (x - 8) * 16 beside it (finetune).
int8_t NoteFinetune(const Replayer& r, const NoteCell& cell, const Sample& sample) {
  if (!r.flags.finetuneEffectPerNote) return FinetuneOf(r, sample);
  if (cell.effect == EffectExtended && (cell.param >> 4) == ExtendedSetFinetune) {
    return static_cast<int8_t>(((cell.param & 0x0F) - 8) * 16);
  }
  return sample.finetune;
}

// The tracker drops a note that its sample's relative note takes outside C-0..A#9, keeping the
// instrument number beside it (NoteLimit).
bool NoteOutOfRange(const Replayer& r, const NoteCell& cell, const Sample& sample) {
  if (!r.flags.noteRangeDropsNote) return false;
  const int32_t note = cell.note - 1 + sample.relativeNote;
  return note < 0 || note >= 119;
}

void StartNote(const Replayer& r, Channel& channel, const NoteCell& cell, const Sample& sample, bool porta) {
  // One step below the range the tracker's note is 0, for which it looks no period up: the sample
  // starts over at the period the channel had, 0 (standing still) before any note (lowest).
  if (r.flags.noteRangeDropsNote && cell.note - 1 + sample.relativeNote == -1) {
    if (!porta) channel.updateFlags |= TriggerNote;
    return;
  }
  if (NoteOutOfRange(r, cell, sample)) return;
  channel.realNote = static_cast<uint8_t>(cell.note - 1 + sample.relativeNote);
  const bool linear = (r.song->flags & SongFlagLinear) != 0;
  const int8_t finetune = NoteFinetune(r, cell, sample);
  if (!porta) channel.finetune = finetune;
  // A tone portamento's target takes the finetune of the sounding note under the tracker's rules
  // (finetune).
  const int8_t noteFinetune = porta && r.flags.finetuneEffectPerNote ? channel.finetune : finetune;
  channel.notePeriod = linear ? LinearPeriod(channel.realNote, noteFinetune) : TablePeriod(channel.realNote, noteFinetune);
  if (!porta) channel.period = channel.notePeriod;
  channel.updateFlags |= TriggerNote;
}

// What an instrument number in the cell does at the row start.
void TakeInstrumentNumber(const Replayer& r, Channel& channel, const NoteCell& cell, const ChannelInstrument& found) {
  if (r.flags.instrumentWaitsForNote && cell.note == KeyOffNote) {
    // Beside a key-off the tracker only puts back the sounding sample's volume and panning; the
    // note stays released (keyoff+instr).
    RestoreSampleVolume(channel, *found.sample);
    return;
  }
  ResetChannelInstrument(channel, *found.sample);
  channel.fadeoutStep = found.instrument->fadeout;
}

// The volume column at the row start. The tracker runs its slides on the later ticks only
// (VolColDelay, PanSlideZero), and aims its tone portamento only with a note (Porta-Pickup).
void VolumeColumnAtRowStart(const Replayer& r, Channel& channel, const NoteCell& cell) {
  const uint8_t command = cell.volumeColumn >> 4;
  if (r.flags.volumeColumnSlidesOnLaterTicks &&
      (command == VolumeColumnSlideDown || command == VolumeColumnSlideUp ||
       command == VolumeColumnPanningSlideLeft || command == VolumeColumnPanningSlideRight)) {
    return;
  }
  // The tracker's S0 and V0 keep the vibrato's speed and depth (VibratoDouble).
  if (r.flags.volumeColumnVibratoMemory && (cell.volumeColumn & 0x0F) == 0 &&
      (command == VolumeColumnVibratoSpeed || command == VolumeColumnVibrato)) {
    return;
  }
  if (command == VolumeColumnTonePortamento && r.flags.portaTargetOnlyWithNote) {
    if ((cell.volumeColumn & 0x0F) != 0) channel.portaSpeed = 16 * (cell.volumeColumn & 0x0F);
    if (HasNote(cell)) AimTonePortamento(r, channel);
    channel.updateFlags &= ~TriggerNote;
    return;
  }
  ApplyVolumeColumn(channel, cell.volumeColumn);
}

void StepEnvelopesAtRowStart(const Replayer& r, Channel& channel, const Instrument& instrument) {
  const bool trackerLoops = r.flags.releasedSustainEndsLoop;  // EnvLoops
  StepVolumeEnvelope(channel, instrument, trackerLoops);
  // A released note without a volume envelope is silent at once; under the tracker's rules the
  // release zeroed its volume instead, which a later volume brings back (NoteOff).
  if (!r.flags.keyOffZeroesVolume && (instrument.volumeEnvelope.flags & EnvelopeOn) == 0 && channel.keyOff == 1) {
    channel.volumeEnvelope.output = 0;
  }
  StepPanningEnvelope(channel, instrument, trackerLoops);
}

// The tracker's Lxx, before the row start's envelope step: the volume envelope, when on, goes to
// tick xx (NoteOff2), and the panning envelope too, but only when the volume envelope has its
// sustain on (SetEnvPos).
void SetEnvelopePositionsAhead(Channel& channel, const Instrument& instrument, uint8_t param) {
  if (instrument.volumeEnvelope.flags & EnvelopeOn) {
    SetEnvelopePositionAhead(channel.volumeEnvelope, VolumeEnvelopeOf(instrument), param);
  }
  if (instrument.volumeEnvelope.flags & EnvelopeSustain) {
    SetEnvelopePositionAhead(channel.panningEnvelope, PanningEnvelopeOf(instrument), param);
  }
}

void ProcessChannelRow(Replayer& r, Channel& channel, const NoteCell& written) {
  const NoteCell cell = CellAtRowStart(r.flags, channel, written);
  const bool porta = TakesPortamento(r.flags, cell);
  TakeInstrumentAndNote(r.flags, channel, cell, porta);
  const ChannelInstrument found = FindChannelInstrument(*r.song, channel);
  const ChannelBefore before{channel.volume, channel.period, channel.panning};
  KeepTremoloOffset(r, channel, cell.effect);
  channel.lastEffect = cell.effect;
  if (!channel.volumeHeld) channel.volumeDelta = 0;
  channel.updateFlags = 0;
  channel.quickRamp = 0;
  if (HasNote(cell)) StartNote(r, channel, cell, *found.sample, porta);
  // Every row start recomputes every channel's pitch and volume.
  channel.periodDelta = 0;
  channel.updateFlags |= UpdateFrequency | UpdateVolume;
  const bool release = ReleasesAtRowStart(r.flags, cell);
  // The tracker releases before it reads the instrument number and the volume column, so that
  // they can bring a silenced note back (OffDelay, keyoff+instr).
  if (release && r.flags.keyOffZeroesVolume) ReleaseNote(r, channel, *found.instrument);
  if (cell.instrument != 0) TakeInstrumentNumber(r, channel, cell, found);
  if (cell.volumeColumn != 0) VolumeColumnAtRowStart(r, channel, cell);
  // Key off, as a note or as the K effect, releases at the row start whatever K's parameter.
  if (release) channel.keyOff = 1;
  if (r.flags.envelopePositionAhead && cell.effect == EffectSetEnvelopePosition) {
    SetEnvelopePositionsAhead(channel, *found.instrument, cell.param);
  }
  StepEnvelopesAtRowStart(r, channel, *found.instrument);
  StepChannelFadeout(r, channel, *found.instrument);
  RowStart rowStart{r, channel, cell, *found.instrument, *found.sample, before};
  EffectRowStart(rowStart);
  StepChannelAutoVibrato(r, channel, *found.instrument);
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
  RestoreSampleVolume(channel, sample);
  RestartInstrument(channel);
}

void RestoreSampleVolume(Channel& channel, const Sample& sample) {
  channel.volume = sample.volume;
  // A MOD's samples have no panning: the channel keeps its own.
  if ((sample.flags & SampleNoPanning) == 0) channel.panning = sample.panning;
  UnholdVolume(channel);
  channel.updateFlags |= UpdateVolume | UpdatePanning;
  channel.quickRamp = 1;
}

void RestartInstrument(Channel& channel) {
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
  channel.retrigCounter = 0;
}

void RestartInstrumentOnLaterTick(Channel& channel, const Instrument& instrument) {
  RestartInstrument(channel);
  channel.fadeoutStep = instrument.fadeout;
}

void PlayDelayedCell(Replayer& r, Channel& channel, const NoteCell& cell) {
  // The cell's note, or the channel's last one restarted (delay2); a key-off only restarts the
  // envelopes below (OffDelay).
  NoteCell taken{0, cell.instrument, 0, 0, 0};
  if (cell.note == KeyOffNote || HasNote(cell)) {
    taken.note = cell.note;
  } else if (HasPlayedNote(channel)) {
    taken.note = static_cast<uint8_t>(channel.note + 1);
  }
  // Set by the panning envelope when it stepped before the effects; stepping after them, it sets
  // the flag again below once the note is restarted.
  const bool panningUpdated = (channel.updateFlags & UpdatePanning) != 0;
  TakeInstrumentAndNote(r.flags, channel, taken, false);
  const ChannelInstrument found = FindChannelInstrument(*r.song, channel);
  if (taken.note == KeyOffNote) {
    ReleaseNote(r, channel, *found.instrument);
  } else if (HasNote(taken)) {
    StartNote(r, channel, taken, *found.sample, false);
  }
  if (cell.instrument != 0) RestoreSampleVolume(channel, *found.sample);
  // Even without an instrument number the delayed note restarts the envelopes (envretrig).
  RestartInstrumentOnLaterTick(channel, *found.instrument);
  channel.updateFlags |= UpdateFrequency;
  const uint8_t volumeColumn = cell.volumeColumn;
  if (VolumeColumnSetsVolume(volumeColumn)) {
    channel.volume = volumeColumn - 0x10;
    UnholdVolume(channel);
    channel.quickRamp = 1;
  } else if ((volumeColumn >> 4) == VolumeColumnSetPanning) {
    channel.panning = 16 * (volumeColumn & 0x0F);
  }
  // A delayed key-off without an instrument number updates no panning of its own: the volume
  // column's panning waits in the channel for the voice's next panning update, which a running
  // panning envelope gives (PanOff).
  if (taken.note == KeyOffNote && cell.instrument == 0 && !panningUpdated) channel.updateFlags &= ~UpdatePanning;
}

void ReleaseNote(const Replayer& r, Channel& channel, const Instrument& instrument) {
  channel.keyOff = 1;
  // Without a volume envelope the tracker's release zeroes the volume once (NoteOff,
  // NoteOffFadeNoEnv); a later volume brings the note back.
  if (r.flags.keyOffZeroesVolume && (instrument.volumeEnvelope.flags & EnvelopeOn) == 0) {
    channel.volume = 0;
    UnholdVolume(channel);
    channel.updateFlags |= UpdateVolume;
    channel.quickRamp = 1;
  }
}

void AimTonePortamento(const Replayer& r, Channel& channel) {
  channel.portaTarget = channel.notePeriod;
  // The tracker remembers which way the slide goes (PortaResetDirection).
  if (r.flags.portaKeepsDirection) {
    channel.portaDirection = channel.portaTarget > channel.period ? 1 : channel.portaTarget < channel.period ? -1 : 0;
  }
}

void StepChannelFadeout(const Replayer& r, Channel& channel, const Instrument& instrument) {
  // The tracker fades at the rate of the instrument last triggered, even after a bare note
  // switched to another one (SampleChange).
  StepFadeoutBy(channel, r.flags.fadeoutOfTriggeredInstrument ? channel.fadeoutStep : instrument.fadeout);
}

void ComputeChannelVibrato(const Replayer& r, Channel& channel) {
  ComputeVibrato(channel);
  // The tracker adds the vibrato to the period on either scale: on the period table, where
  // periodDelta lowers the pitch, the offset's sign turns over.
  if (r.flags.vibratoMovesThePeriod && (r.song->flags & SongFlagLinear) == 0) channel.periodDelta = -channel.periodDelta;
}

void StepChannelAutoVibrato(const Replayer& r, Channel& channel, const Instrument& instrument) {
  if (r.flags.trackerAutoVibrato) {
    StepTrackerAutoVibrato(channel, instrument, (r.song->flags & SongFlagLinear) != 0);
  } else {
    StepAutoVibrato(channel, instrument);
  }
}

void ApplyVolumeColumn(Channel& channel, uint8_t volumeColumn) {
  const int32_t y = volumeColumn & 0x0F;
  if (VolumeColumnSetsVolume(volumeColumn)) {
    channel.volume = volumeColumn - 0x10;
    UnholdVolume(channel);
    channel.updateFlags |= UpdateVolume;
    channel.quickRamp = 1;  // delay3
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
