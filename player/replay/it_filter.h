// Impulse Tracker's resonant filter and the MIDI macros that drive it (it profile): Zxx and the
// instruments' default cutoff and resonance send MIDI bytes, of which the tracker's mixer reads its
// own messages (F0 F0 00 cutoff, F0 F0 01 resonance) into the channel's filter; each voice's
// two-pole low-pass coefficients follow from the cutoff, the filter envelope and the resonance,
// computed as the tracker's own mixer computes them.
#pragma once

#include <cstdint>

struct Replayer;
struct ImpulseTrackerVoice;
struct Voice;

// Sends the text of a MIDI macro for channel `channel`: hex digits as bytes, the letters as the
// values they stand for (z the parameter, n the last note, u and v the voice's volumes, ...). voice
// is the channel's last voice, or null before its first note.
void SendMidiMacro(Replayer& replayer, int channel, ImpulseTrackerVoice* voice, const char* text, uint8_t param);
// Sets the channel's filter cutoff or resonance (0..127), as an instrument's defaults do.
void SendFilterCutoff(Replayer& replayer, int channel, ImpulseTrackerVoice* voice, uint8_t cutoff);
void SendFilterResonance(Replayer& replayer, int channel, ImpulseTrackerVoice* voice, uint8_t resonance);
// Every channel's filter open again: cutoff 127, resonance 0 (the song's start).
void ResetChannelFilters(Replayer& replayer);
// Works out the voice's filter from its cutoff, filter envelope and resonance: the coefficients are
// recomputed while the filter is on by its values (cutoff below full or some resonance) and kept
// as they were otherwise; a new note starts them as no filter (VoiceNewNote, before this call).
void UpdateVoiceFilter(const Replayer& replayer, const ImpulseTrackerVoice& state, Voice& voice);
