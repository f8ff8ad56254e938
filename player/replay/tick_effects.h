// Tick effects: what every later tick of a row does to each channel.
#pragma once

struct Replayer;
struct Channel;

// Ticks 1 and up of a row, pattern-delay ticks included.
void ProcessTickEffects(Replayer& replayer);
// One tick of tone portamento (effects 3 and 5, the volume column's), as the replayer's flags say.
void SlideTonePortamento(Replayer& replayer, Channel& channel);
