// Tick effects: ticks 1 and up of a row (pattern-delay ticks included) walk the channels over the same
// cells again. Each channel steps its envelopes and fade-out, runs the later-tick part of its volume
// column and effect, and hands the result to its voice.
#include "player/replay/tick_effects.h"

#include <algorithm>

#include "player/replay/replayer.h"
#include "player/replay/effect_routines.h"
#include "player/replay/effects.h"
#include "player/replay/envelope.h"
#include "player/replay/periods.h"
#include "player/replay/row.h"
#include "pelvoxa/song.h"
#include "player/replay/voice.h"

namespace {

// What a later-tick effect works on.
struct LaterTick {
  Replayer& replayer;
  Channel& channel;
  const NoteCell& cell;
  const Instrument& instrument;
  const Sample& sample;
  bool linear() const { return (replayer.song->flags & SongFlagLinear) != 0; }
  uint8_t param() const { return cell.param; }
  uint8_t x() const { return cell.param >> 4; }
  uint8_t y() const { return cell.param & 0x0F; }
  // The tick as effects count it (EffectTickOf).
  int32_t tick() const { return EffectTickOf(replayer); }
};

// ---- Pitch ----

// The tracker's arpeggio: its steps run backward from the row's end, and each offset is taken from
// the pitch rounded to a semitone, capped near the top of its table (ArpeggioClamp, ArpSlide).
// The tracker looks the step up in a 16-entry table by the ticks left in the row; rows of more than
// 16 ticks read on into the vibrato table that follows it, whose first entry is 0 and whose others
// all select y (Arpeggio).
int32_t TrackerArpeggioPhase(int32_t ticksLeft) {
  if (ticksLeft < 16) return ((ticksLeft % 3) + 3) % 3;
  return ticksLeft == 16 ? 0 : 2;
}

void SemitoneArpeggio(LaterTick& t) {
  const int32_t phase = TrackerArpeggioPhase(t.replayer.speed - t.tick());
  const int32_t semitones = phase == 1 ? t.x() : phase == 2 ? t.y() : 0;
  Channel& channel = t.channel;
  if (semitones > 0) {
    const int32_t target = SemitonePeriod(t.linear(), channel.period, channel.finetune, semitones);
    channel.periodDelta = DeltaToPeriod(t.linear(), channel.period, target);
  }
  channel.updateFlags |= UpdateFrequency;
}

// The tick counter is the row's own, so the pattern keeps cycling through a pattern delay's ticks.
void Arpeggio(LaterTick& t) {
  if (t.param() == 0) return;
  if (t.replayer.flags.arpeggioOnSemitones) {
    SemitoneArpeggio(t);
    return;
  }
  const int32_t phase = t.tick() % 3;
  const int32_t semitones = phase == 1 ? t.x() : phase == 2 ? t.y() : 0;
  Channel& channel = t.channel;
  if (semitones > 0) {
    if (t.replayer.song->flags & SongFlagLinear) {
      channel.periodDelta = 64 * semitones;
    } else {
      // The note index is not wrapped here; both periods come from the same finetune.
      const int32_t note = channel.realNote;
      const int8_t finetune = FinetuneOf(t.replayer, t.sample);
      channel.periodDelta = TablePeriod(note + semitones, finetune) - TablePeriod(note, finetune);
    }
  }
  channel.updateFlags |= UpdateFrequency;
}

void PortamentoUp(LaterTick& t) {
  Channel& channel = t.channel;
  if (t.replayer.flags.sixteenBitPeriodSlides) {
    // The tracker lets the slide go up to period 1 (FreqWraparound).
    channel.period = SixteenBitSlideToSmaller(channel.period, 4 * channel.portaUpSpeed);
  } else {
    channel.period = std::max(56, OffsetPeriod(channel.period, -4 * channel.portaUpSpeed));
  }
  channel.periodDelta = 0;
  channel.updateFlags |= UpdateFrequency;
}

// No upper bound by the player's own rules: the frequency floor limits what is heard. The tracker
// stops at 31999 unless the sum overflows its 16 bits, and then slides on (FreqWraparound).
void PortamentoDown(LaterTick& t) {
  Channel& channel = t.channel;
  if (t.replayer.flags.sixteenBitPeriodSlides) {
    channel.period = SixteenBitSlideToLarger(channel.period, 4 * channel.portaDownSpeed);
  } else {
    channel.period = OffsetPeriod(channel.period, 4 * channel.portaDownSpeed);
  }
  channel.periodDelta = 0;
  channel.updateFlags |= UpdateFrequency;
}

void TonePortamento(LaterTick& t) {
  t.channel.periodDelta = 0;
  SlideTonePortamento(t.replayer, t.channel);
}

void Vibrato(LaterTick& t) {
  // The tracker takes the effect's speed and depth again on every tick, so they win over a
  // volume-column vibrato's depth in the same cell (VibratoDouble).
  if (t.replayer.flags.volumeColumnVibratoMemory) {
    if (t.x() != 0) t.channel.vibratoSpeed = t.x();
    if (t.y() != 0) t.channel.vibratoDepth = t.y();
  }
  ComputeChannelVibrato(t.replayer, t.channel);
  AdvanceVibrato(t.channel);
}

void TonePortamentoVolumeSlide(LaterTick& t) {
  TonePortamento(t);
  VolumeSlide(t.channel);
}

void VibratoVolumeSlide(LaterTick& t) {
  Vibrato(t);
  VolumeSlide(t.channel);
}

// ---- Volume ----

// The tracker's tremolo leaves its offset holding, at the next row start too (TremoloWaveforms).
void Tremolo(LaterTick& t) {
  StepTremolo(t.channel, t.replayer.flags.trackerTremoloWaveforms);
  if (t.replayer.flags.outputVolumeHolds) t.channel.volumeHeld = 1;
}

void VolumeSlideTick(LaterTick& t) { VolumeSlide(t.channel); }

void Tremor(LaterTick& t) {
  if (t.replayer.flags.tremorSkipsRowStart) {  // Tremor
    StepTrackerTremor(t.channel);
  } else {
    StepTremor(t.channel);
  }
}

// No update flag: each channel hears the new global volume at its next volume update.
void GlobalVolumeSlide(LaterTick& t) {
  Replayer& r = t.replayer;
  const uint8_t memory = r.globalVolumeSlideMemory;
  if (memory >> 4) {
    r.globalVolume = std::min(64, r.globalVolume + (memory >> 4));
  } else if (memory & 0x0F) {
    r.globalVolume = std::max(0, r.globalVolume - (memory & 0x0F));
  }
}

// Unlike the volume column's slides, P keeps the panning in 0..255.
void PanningSlide(LaterTick& t) {
  Channel& channel = t.channel;
  const uint8_t memory = channel.panningSlideParam;
  if (memory >> 4) {
    channel.panning = std::min(255, channel.panning + (memory >> 4));
  } else if (memory & 0x0F) {
    channel.panning = std::max(0, channel.panning - (memory & 0x0F));
  }
  channel.updateFlags |= UpdatePanning;
}

// ---- Retriggers, cut and delay ----

// The volume a multi-retrigger leaves, by its change code; code 0 keeps it without an update.
int32_t RetriggerVolume(uint8_t code, int32_t v) {
  switch (code) {
    case 1: return v - 1;
    case 2: return v - 2;
    case 3: return v - 4;
    case 4: return v - 8;
    case 5: return v - 16;
    case 6: return 2 * v / 3;
    case 7: return v >> 1;
    case 9: return v + 1;
    case 10: return v + 2;
    case 11: return v + 4;
    case 12: return v + 8;
    case 13: return v + 16;
    case 14: return 3 * v / 2;
    case 15: return 2 * v;
    default: return v;  // 0 and 8
  }
}

void MultiRetrigger(LaterTick& t) {
  if (t.replayer.flags.multiRetrigCounts) {
    StepMultiRetrigger(t.channel, t.cell);
    return;
  }
  Channel& channel = t.channel;
  if (channel.retrigInterval == 0 || t.tick() % channel.retrigInterval != 0) return;
  if (channel.retrigVolumeChange != 0) {
    channel.volume = std::clamp(RetriggerVolume(channel.retrigVolumeChange, channel.volume), 0, 64);
    UnholdVolume(channel);
    channel.updateFlags |= UpdateVolume;
  }
  channel.updateFlags |= TriggerNote;
}

// Tick 0 is never a retrigger tick: a note in the cell starts there anyway. The tracker restarts
// the instrument with the note: envelopes, fade-out, auto-vibrato, a release undone
// (retriggerRestartsInstrument).
void Retrigger(LaterTick& t) {
  if (t.y() != 0 && t.tick() % t.y() == 0) {
    t.channel.updateFlags |= TriggerNote | UpdateFrequency | UpdateVolume;
    if (t.replayer.flags.retriggerRestartsInstrument) RestartInstrumentOnLaterTick(t.channel, t.instrument);
  }
}

void NoteCut(LaterTick& t) {
  if (t.tick() == t.y()) CutNoteVolume(t.channel);
}

// The delayed note starts at tick y; on the row's other ticks the envelopes and fade-out still advance,
// but no volume or panning change reaches the voice.
void NoteDelay(LaterTick& t) {
  Channel& channel = t.channel;
  if (t.replayer.flags.noteDelayDelaysCell) {  // delay2, delay3
    if (t.y() != 0 && t.tick() == t.y()) PlayDelayedCell(t.replayer, channel, t.cell);
    return;
  }
  if (t.tick() != t.y()) {
    channel.updateFlags &= ~(UpdateFrequency | UpdateVolume | UpdatePanning | TriggerNote);
    return;
  }
  ResetChannelInstrument(channel, t.sample);
  channel.period = channel.notePeriod;
  channel.updateFlags |= UpdateFrequency;
  if (t.cell.volumeColumn != 0) ApplyVolumeColumn(channel, t.cell.volumeColumn);
  channel.updateFlags |= TriggerNote;
}

// Kxx releases the note at tick xx, of which the tracker reads the low five bits (KeyOff2); K00
// released it at the row start.
void KeyOffTick(LaterTick& t) {
  if (t.replayer.flags.keyOffAtTick && t.param() != 0 && t.tick() == (t.param() & 31)) {
    ReleaseNote(t.replayer, t.channel, t.instrument);
  }
}

// ---- Dispatch ----

void ExtendedTick(LaterTick& t) {
  switch (t.x()) {
    case ExtendedRetrigger: Retrigger(t); break;
    case ExtendedNoteCut: NoteCut(t); break;
    case ExtendedNoteDelay: NoteDelay(t); break;
    default: break;  // the other extended effects act at the row start only
  }
}

void EffectTick(LaterTick& t) {
  switch (t.cell.effect) {
    case EffectArpeggio: Arpeggio(t); break;
    case EffectPortamentoUp: PortamentoUp(t); break;
    case EffectPortamentoDown: PortamentoDown(t); break;
    case EffectTonePortamento: TonePortamento(t); break;
    case EffectVibrato: Vibrato(t); break;
    case EffectTonePortamentoVolumeSlide: TonePortamentoVolumeSlide(t); break;
    case EffectVibratoVolumeSlide: VibratoVolumeSlide(t); break;
    case EffectTremolo: Tremolo(t); break;
    case EffectVolumeSlide: VolumeSlideTick(t); break;
    case EffectExtended: ExtendedTick(t); break;
    case EffectGlobalVolumeSlide: GlobalVolumeSlide(t); break;
    case EffectPanningSlide: PanningSlide(t); break;
    case EffectMultiRetrigger: MultiRetrigger(t); break;
    case EffectTremor: Tremor(t); break;
    case EffectKeyOff: KeyOffTick(t); break;
    default: break;  // the others act at the row start only
  }
}

// The tracker's volume-column panning slides stay within 0..255, and a left slide of 0 puts the
// panning hard left (PanSlideZero).
void SlidePanningClamped(Channel& channel, int32_t delta) {
  channel.panning = delta == 0 ? 0 : std::clamp(channel.panning + delta, 0, 255);
  channel.updateFlags |= UpdatePanning;
}

// The running part of the volume column; the set and fine commands acted at the row start.
void VolumeColumnTick(Replayer& r, Channel& channel, uint8_t volumeColumn) {
  const int32_t y = volumeColumn & 0x0F;
  if (r.flags.volumeColumnSlidesOnLaterTicks) {
    if ((volumeColumn >> 4) == VolumeColumnPanningSlideLeft) {
      SlidePanningClamped(channel, -y);
      return;
    }
    if ((volumeColumn >> 4) == VolumeColumnPanningSlideRight) {
      if (y != 0) SlidePanningClamped(channel, y);
      return;
    }
  }
  switch (volumeColumn >> 4) {
    case VolumeColumnSlideDown: SlideVolumeDown(channel, y); break;
    case VolumeColumnSlideUp: SlideVolumeUp(channel, y); break;
    case VolumeColumnVibrato:
      // The tracker's V0 keeps the depth it had (VibratoDouble).
      if (y != 0 || !r.flags.volumeColumnVibratoMemory) channel.vibratoDepth = y;
      ComputeChannelVibrato(r, channel);
      AdvanceVibrato(channel);
      break;
    case VolumeColumnPanningSlideLeft: SlidePanningUnclamped(channel, -y); break;
    case VolumeColumnPanningSlideRight: SlidePanningUnclamped(channel, y); break;
    case VolumeColumnTonePortamento: SlideTonePortamento(r, channel); break;
    default: break;
  }
}

void StepEnvelopesAndFadeout(const Replayer& r, Channel& channel, const Instrument& instrument) {
  StepVolumeEnvelope(channel, instrument, r.flags.releasedSustainEndsLoop);  // EnvLoops
  StepPanningEnvelope(channel, instrument, r.flags.releasedSustainEndsLoop);
  StepChannelFadeout(r, channel, instrument);
}

void ProcessChannelTick(Replayer& r, Channel& channel, const NoteCell& cell) {
  const ChannelInstrument found = FindChannelInstrument(*r.song, channel);
  if (!channel.volumeHeld) channel.volumeDelta = 0;
  channel.periodDelta = 0;
  channel.updateFlags = 0;
  channel.quickRamp = 0;
  // The tracker steps the envelopes and the fade-out after the tick's effects, so that a release
  // by Kxx starts the envelope's release and the fade-out on its own tick (Off-Porta) and a note
  // restarted by a delay or E9x is heard at its envelopes' first point (envretrig).
  const bool envelopesLast = r.flags.envelopesStepAfterEffects;
  if (!envelopesLast) StepEnvelopesAndFadeout(r, channel, *found.instrument);
  VolumeColumnTick(r, channel, cell.volumeColumn);
  LaterTick laterTick{r, channel, cell, *found.instrument, *found.sample};
  EffectTick(laterTick);
  // A delayed note may have brought another instrument.
  const ChannelInstrument sounding = FindChannelInstrument(*r.song, channel);
  if (envelopesLast) StepEnvelopesAndFadeout(r, channel, *sounding.instrument);
  StepChannelAutoVibrato(r, channel, *sounding.instrument);
  UpdateVoice(r, channel, sounding.sample);
}

}  // namespace

void StepMultiRetrigger(Channel& channel, const NoteCell& cell) {
  if (++channel.retrigCounter < channel.retrigInterval) return;
  channel.retrigCounter = 0;
  channel.volume = std::clamp(RetriggerVolume(channel.retrigVolumeChange, channel.volume), 0, 64);
  UnholdVolume(channel);
  // The restarted note takes the cell's volume or panning from the volume column again (RetrigTick0).
  if (VolumeColumnSetsVolume(cell.volumeColumn)) {
    channel.volume = cell.volumeColumn - 0x10;
  } else if ((cell.volumeColumn >> 4) == VolumeColumnSetPanning) {
    channel.panning = 16 * (cell.volumeColumn & 0x0F);
    channel.updateFlags |= UpdatePanning;
  }
  channel.updateFlags |= UpdateVolume | TriggerNote;
}

void SlideTonePortamento(Replayer& r, Channel& channel) {
  if (r.flags.portaKeepsDirection) {
    StepTonePortamentoInDirection(channel);  // PortaResetDirection
  } else {
    StepTonePortamento(channel);
  }
  HearInSemitones(r, channel);
}

void HearInSemitones(const Replayer& r, Channel& channel) {
  // With glissando on, a tone portamento is heard in semitones (Glissando).
  if (!r.flags.glissando || !channel.glissando) return;
  const bool linear = (r.song->flags & SongFlagLinear) != 0;
  const int32_t heard = SemitonePeriod(linear, channel.period, channel.finetune, 0);
  channel.periodDelta = DeltaToPeriod(linear, channel.period, heard);
}

void ProcessTickEffects(Replayer& r) {
  const NoteCell* cells = CurrentRowCells(r);
  if (cells == nullptr) return;
  const int channels = std::min<int>(r.song->channelCount, MaxChannels);
  for (int i = 0; i < channels; ++i) ProcessChannelTick(r, r.channels[i], cells[i]);
}
