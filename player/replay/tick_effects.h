// Tick effects: what every later tick of a row does to each channel.
#pragma once

struct Replayer;

// Ticks 1 and up of a row, pattern-delay ticks included.
void ProcessTickEffects(Replayer& replayer);
