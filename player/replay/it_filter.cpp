// Impulse Tracker's resonant filter and MIDI macros. The macro text is read a character at a time:
// two hex digits make a byte; a blank or a letter sends the digits read so far; the letters stand for
// values of the channel and its voice. Of the bytes sent, the filter reads F0 F0, then 00 (cutoff) or
// 01 (resonance), then a value up to 7F; FA, FC and FF (start, stop, reset) open every channel's
// filter. A status byte (80..EF) sent twice in a row is sent once, as MIDI's running status has it.
#include "player/replay/it_filter.h"

#include <cmath>

#include "player/mix/bits.h"
#include "player/replay/replayer.h"

namespace {

constexpr uint8_t MidiSystemExclusive = 0xF0;
constexpr uint8_t FilterMessageCutoff = 0;
constexpr uint8_t FilterMessageResonance = 1;
constexpr uint8_t MaxFilterValue = 127;
constexpr int FilterFull = 127 * 255;  // cutoff 127 through the filter envelope's full factor

// The tracker's own single-precision constants: -1 / (24 * 256) cut short in its last bit, and
// 1 / (2 pi 110 Hz 2^0.25), which the mixing rate scales.
const float CutoffExponentStep = BitsAs<float>(0xB92AAAAAu);
const float CutoffFrequencyScale = BitsAs<float>(0x3A9F7867u);
// Later trackers' extended range reaches higher: steps of 1 / (20 * 256).
constexpr float ExtendedCutoffExponentStep = -1.0f / (20.0f * 256.0f);

void ReadFilterByte(Replayer& r, int channel, ImpulseTrackerVoice* voice, uint8_t byte) {
  ImpulseTrackerSong& song = r.impulseTracker;
  if (byte >= 0x80 && byte < MidiSystemExclusive) {
    if (byte == song.lastMidiByte) return;
    song.lastMidiByte = byte;
  }
  switch (song.midiState) {
    case 0:
    case 1:
      if (byte == MidiSystemExclusive) {
        ++song.midiState;
        return;
      }
      if (byte == 0xFA || byte == 0xFC || byte == 0xFF) ResetChannelFilters(r);
      song.midiState = 0;
      return;
    case 2:
      if (byte == FilterMessageCutoff || byte == FilterMessageResonance) {
        song.midiType = byte;
        song.midiState = 3;
      } else {
        song.midiState = 0;
      }
      return;
    default:
      if (byte <= MaxFilterValue) {
        ImpulseTrackerChannel& it = r.channels[channel].impulseTracker;
        if (song.midiType == FilterMessageResonance) {
          it.resonance = byte;
        } else {
          it.cutoff = byte;
        }
        if (voice != nullptr) voice->flags |= VoiceMixChanged;
      }
      song.midiState = 0;
      return;
  }
}

// What a macro letter stands for; false for a letter that sends nothing.
bool LetterValue(const Replayer& r, int channel, const ImpulseTrackerVoice* voice, char letter, uint8_t param,
                 uint8_t& value) {
  const ImpulseTrackerChannel& it = r.channels[channel].impulseTracker;
  switch (letter) {
    case 'z': value = param; return true;
    case 'o': value = it.offsetMemory; return true;
    default: break;
  }
  if (voice == nullptr) return false;
  switch (letter) {
    case 'n': value = voice->note; return true;  // the last note really played, not a cut or an off
    case 'h': value = static_cast<uint8_t>(channel & 0x7F); return true;
    case 'v': {
      if (voice->flags & VoiceMuted) {
        value = 0;
        return true;
      }
      uint32_t volume = (uint32_t{voice->volumeSet} * static_cast<uint32_t>(r.globalVolume) * voice->channelVolume) >> 4;
      volume = (volume * voice->sampleVolume) >> 15;
      value = static_cast<uint8_t>(volume == 0 ? 1 : volume >= 128 ? 127 : volume);  // never less than 1
      return true;
    }
    case 'u': {
      if (voice->flags & VoiceMuted) {
        value = 0;
        return true;
      }
      const uint32_t volume = voice->finalVolume;
      value = static_cast<uint8_t>(volume == 0 ? 1 : volume >= 128 ? 127 : volume);
      return true;
    }
    case 'x': {
      uint32_t panning = uint32_t{voice->panning} * 2;
      if (panning >= 128) --panning;
      value = static_cast<uint8_t>(panning >= 128 ? 64 : panning);
      return true;
    }
    case 'm': value = static_cast<uint8_t>(voice->loop); return true;
    case 'p':
    case 'b':
    case 'a': value = 0; return true;  // MIDI programs and banks: the filter reads none of them
    default: return false;
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void SendMidiMacro(Replayer& r, int channel, ImpulseTrackerVoice* voice, const char* text, uint8_t param) {
  uint8_t pending = 0;
  int digits = 0;
  for (int i = 0; i < MidiMacroLength && text[i] != '\0'; ++i) {
    const char c = text[i];
    if (c == ' ') {
      if (digits > 0) ReadFilterByte(r, channel, voice, pending);
      pending = 0;
      digits = 0;
      continue;
    }
    const int digit = HexDigit(c);
    if (digit >= 0) {
      pending = static_cast<uint8_t>((pending << 4) | digit);
      if (++digits == 2) {
        ReadFilterByte(r, channel, voice, pending);
        pending = 0;
        digits = 0;
      }
      continue;
    }
    if (c < 'a' || c > 'z') continue;
    if (c == 'c') {
      if (voice == nullptr) continue;
      // The voice's MIDI channel, less one: none for a sampled note, which the tracker's arithmetic
      // turns into all bits set.
      pending = static_cast<uint8_t>((pending << 4) | 0xFF);
      if (++digits == 2) {
        ReadFilterByte(r, channel, voice, pending);
        pending = 0;
        digits = 0;
      }
      continue;
    }
    if (digits > 0) ReadFilterByte(r, channel, voice, pending);
    uint8_t value = 0;
    if (LetterValue(r, channel, voice, c, param, value)) ReadFilterByte(r, channel, voice, value);
    pending = 0;
    digits = 0;
  }
  if (digits > 0) ReadFilterByte(r, channel, voice, pending);
}

void SendFilterCutoff(Replayer& r, int channel, ImpulseTrackerVoice* voice, uint8_t cutoff) {
  for (uint8_t byte : {MidiSystemExclusive, MidiSystemExclusive, FilterMessageCutoff, cutoff}) {
    ReadFilterByte(r, channel, voice, byte);
  }
}

void SendFilterResonance(Replayer& r, int channel, ImpulseTrackerVoice* voice, uint8_t resonance) {
  for (uint8_t byte : {MidiSystemExclusive, MidiSystemExclusive, FilterMessageResonance, resonance}) {
    ReadFilterByte(r, channel, voice, byte);
  }
}

void ResetChannelFilters(Replayer& r) {
  for (Channel& channel : r.channels) {
    channel.impulseTracker.cutoff = MaxFilterValue;
    channel.impulseTracker.resonance = 0;
  }
}

void UpdateVoiceFilter(const Replayer& r, const ImpulseTrackerVoice& state, Voice& voice) {
  const int frequencyValue = state.filterEnvelope * state.cutoff;
  // Off by its values: kept as it was (filter-7F).
  if (r.flags.fullCutoffLeavesFilter && frequencyValue == FilterFull && state.resonance == 0) return;
  const bool extended = (r.song->formatFlags & FormatFlagExtendedFilterRange) != 0;
  const float step = extended ? ExtendedCutoffExponentStep : CutoffExponentStep;
  const float ratio = std::pow(2.0f, static_cast<float>(frequencyValue) * step) *
                      (CutoffFrequencyScale * static_cast<float>(r.mixRate));
  const float damping = static_cast<float>(std::pow(10.0, (-state.resonance * 24.0) / (128.0 * 20.0)));
  const float d = damping * ratio + (damping - 1.0f);
  const float e = ratio * ratio;
  voice.filterA = 1.0f / (1.0f + d + e);
  voice.filterB = (d + e + e) * voice.filterA;
  voice.filterC = 1.0f - voice.filterA - voice.filterB;
  voice.filterOn = voice.filterB > 0.0f || voice.filterC > 0.0f;
}
