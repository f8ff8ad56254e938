// Row processing: what the first tick of every row does to each channel, and the pieces of it the
// later ticks reuse (instrument reset, volume column, instrument lookup).
#pragma once

#include <cstdint>

struct Replayer;
struct Song;
struct NoteCell;
struct Channel;
struct Instrument;
struct Sample;

// The instrument and sample a channel plays: EmptyInstrument/EmptySample for an instrument beyond the
// song, EmptySample for a note mapped to no sample.
struct ChannelInstrument {
  const Instrument* instrument;
  const Sample* sample;
};

// The cells of the current row: null when the pattern has no cells; a shared empty row when the
// row lies beyond the pattern (a break into a shorter pattern plays as an empty row).
const NoteCell* CurrentRowCells(const Replayer& replayer);
// Tick 0 of a row: notes, instruments, volume column and row-start effects of every channel.
void ProcessRow(Replayer& replayer);
// Looks up the channel's instrument and sample from its instrument index and note.
ChannelInstrument FindChannelInstrument(const Song& song, const Channel& channel);
// What an instrument number does: sample volume and panning, envelopes, fade-out and
// auto-vibrato restart, key-off cleared (RestoreSampleVolume, then RestartInstrument).
void ResetChannelInstrument(Channel& channel, const Sample& sample);
// Volume and panning back to the sample's own.
void RestoreSampleVolume(Channel& channel, const Sample& sample);
// Envelopes, fade-out, auto-vibrato, oscillator phases, tremor and retrigger counters start over;
// key-off cleared.
void RestartInstrument(Channel& channel);
// RestartInstrument on a tick after the row start (a delayed note, E9x), with instrument's fade-out
// rate.
void RestartInstrumentOnLaterTick(Channel& channel, const Instrument& instrument);
// The tick of a note delay under noteDelayDelaysCell: the cell's note (or the channel's last),
// instrument number and volume or panning from the volume column take effect now.
void PlayDelayedCell(Replayer& replayer, Channel& channel, const NoteCell& cell);
// Key off: the note is released (and, under keyOffZeroesVolume, silenced when the instrument has no
// volume envelope).
void ReleaseNote(const Replayer& replayer, Channel& channel, const Instrument& instrument);
// Aims the tone portamento at the channel's last note.
void AimTonePortamento(const Replayer& replayer, Channel& channel);
// One tick of fade-out while the note is released.
void StepChannelFadeout(const Replayer& replayer, Channel& channel, const Instrument& instrument);
// The vibrato's offset at its current phase (ComputeVibrato), by the replayer's rules.
void ComputeChannelVibrato(const Replayer& replayer, Channel& channel);
// One tick of the instrument's auto-vibrato, by the replayer's rules.
void StepChannelAutoVibrato(const Replayer& replayer, Channel& channel, const Instrument& instrument);

// The volume column byte (non-zero) as read at a row start.
void ApplyVolumeColumn(Channel& channel, uint8_t volumeColumn);
