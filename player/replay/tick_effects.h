// Tick effects: what every later tick of a row does to each channel.
#pragma once

struct Replayer;
struct Channel;
struct NoteCell;

// Ticks 1 and up of a row, pattern-delay ticks included.
void ProcessTickEffects(Replayer& replayer);
// The tracker's multi-retrigger tick: counts the channel's ticks and, every retrigInterval-th,
// changes the volume by retrigVolumeChange, takes the cell's volume-column volume or panning again
// and restarts the note.
void StepMultiRetrigger(Channel& channel, const NoteCell& cell);
// One tick of tone portamento (effects 3 and 5, the volume column's), as the replayer's flags say.
void SlideTonePortamento(Replayer& replayer, Channel& channel);
// Under glissando, this tick's periodDelta makes a tone portamento heard on the nearest semitone.
void HearInSemitones(const Replayer& replayer, Channel& channel);
