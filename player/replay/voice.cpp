// Final voice parameters: UpdateVoice is the only writer of a voice's playing parameters. It starts
// notes (on the twin voice while the old one rings out), and turns channel volume, envelopes,
// fade-out and global volume into side volumes and the channel's period into a 32.32 step.
#include "player/replay/voice.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "player/replay/replayer.h"
#include "player/replay/periods.h"
#include "pelvoxa/song.h"

namespace {

constexpr int32_t TwinDistance = MaxChannels;

// A note starting on a voice that still sounds moves to the twin, and the old voice keeps playing at
// target volume 0 so the mixer ramps it out instead of cutting it with a click.
Voice& FreeVoiceFor(Replayer& r, Channel& channel) {
  Voice& voice = *channel.voice;
  if (voice.sample == nullptr) return voice;
  const int32_t twinIndex = voice.index < TwinDistance ? voice.index + TwinDistance : voice.index - TwinDistance;
  Voice& twin = r.voices[twinIndex];
  twin = voice;
  twin.index = twinIndex;
  voice.finalVolume = 0;
  voice.volumeLeft = 0;
  voice.volumeRight = 0;
  channel.voice = &twin;
  return twin;
}

// The note starts at the pending start offset (sample-offset effect) and ramps up from silence.
void TriggerVoice(Voice& voice, const Sample* sample) {
  voice.sample = sample;
  const uint64_t playableEnd = uint64_t{sample->loopStart} + sample->loopLength;
  if (static_cast<uint64_t>(static_cast<uint32_t>(voice.startOffset)) >= playableEnd) voice.startOffset = 0;
  voice.positionFraction = 0;
  voice.position = voice.startOffset;
  voice.direction = 1;
  voice.startOffset = 0;
  voice.currentVolumeLeft = 0;
  voice.currentVolumeRight = 0;
  voice.rampRemaining = 0;
  voice.nextSample = nullptr;
}

// Linear panning law with 0 = left and 255 = right.
void SetSideVolumes(Voice& voice) {
  voice.volumeRight = voice.finalVolume * voice.finalPanning / 255;
  voice.volumeLeft = voice.finalVolume * (255 - voice.finalPanning) / 255;
}

// sqrt(i / 512) in 16.16 for i = 0..256: the tracker's square-root panning curve, scaled so that a
// centred voice keeps the level the linear law gives it (the curve's own scale would lift every
// centred voice by 3 dB and clip mixes that fit before).
const std::array<int32_t, 257>& SquareRootPanTable() {
  static const std::array<int32_t, 257> table = [] {
    std::array<int32_t, 257> values{};
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int32_t>(std::lround(std::sqrt(i / 512.0) * 65536));
    return values;
  }();
  return table;
}

// The tracker's square-root panning law: hard left or right leaves 0.71 of the centre's level on
// one side only, and hard right still leaves a sixteenth of it on the left (FT2PanLaw).
void SetSideVolumesSquareRoot(Voice& voice) {
  const std::array<int32_t, 257>& curve = SquareRootPanTable();
  const auto pan = static_cast<size_t>(std::clamp(voice.finalPanning, 0, 255));
  voice.volumeRight = static_cast<int32_t>(int64_t{voice.finalVolume} * curve[pan] >> 16);
  voice.volumeLeft = static_cast<int32_t>(int64_t{voice.finalVolume} * curve[256 - pan] >> 16);
}

// The step scaled by the host's pitch factor, held within the step's range.
VoiceStep ScaledStep(VoiceStep step, double factor) {
  constexpr double Unit = 4294967296.0;  // 2^32: one frame in 32.32
  constexpr double Largest = 2147483647.0 * Unit;
  const double scaled = std::min((step.step * Unit + step.stepFraction) * factor, Largest);
  const auto units = static_cast<uint64_t>(scaled);
  return {static_cast<int32_t>(units >> 32), static_cast<uint32_t>(units)};
}

void SetStep(Voice& voice, const Channel& channel, const Replayer& r) {
  if (r.rules->frequencyOf != nullptr) {
    // The tracker family's own arithmetic (pt2, st3): 0 holds the voice still.
    const VoiceStep step = TrackerFrequencyStep(r.rules->frequencyOf(r, channel), r.mixRate);
    voice.step = step.step;
    voice.stepFraction = step.stepFraction;
    return;
  }
  const bool linear = (r.song->flags & SongFlagLinear) != 0;
  // The tracker's 16-bit periods wrap around, and a frequency of 0 holds the voice still
  // (FreqWraparound).
  VoiceStep step = r.flags.periodWrapsAround
                       ? TrackerFrequencyStep(TrackerFrequency(linear, channel.period, channel.periodDelta), r.mixRate)
                       : FrequencyStep(PeriodFrequency(linear, channel.period, channel.periodDelta), r.mixRate);
  if (r.pitchFactor != 1.0) step = ScaledStep(step, r.pitchFactor);
  voice.step = step.step;
  voice.stepFraction = step.stepFraction;
}

// Whether a period of 0 (period plus delta) keeps the voice's frequency: in period-table mode by the
// player's own rules, where the table's division has no answer for it, and on the linear scale
// except under the tracker's rules (ArpeggioClamp_old).
bool KeepsFrequencyAtPeriodZero(const Replayer& r) {
  const bool linear = (r.song->flags & SongFlagLinear) != 0;
  return linear ? !r.flags.linearFrequencyAlwaysUpdates : !r.flags.periodWrapsAround;
}

// The tracker's ramps (tickLongVolumeRamps): a note's start and end and a volume that is set take
// 5 ms; slides, envelopes, fade-out and panning spread each tick's change over the whole tick.
int32_t QuickRampFrames(const Replayer& r) { return std::max((r.mixRate + 100) / 200, 1); }

void SetRampLength(const Replayer& r, const Channel& channel, Voice& voice, uint8_t flags) {
  if ((flags & (TriggerNote | CutVoice)) != 0 || channel.quickRamp != 0) {
    voice.rampFrames = QuickRampFrames(r);
  } else if (flags & (UpdateVolume | UpdatePanning)) {
    voice.rampFrames = std::max(r.framesPerTick, 1);
  }
}

void RewindPosition(Voice& voice) {
  voice.positionFraction = 0;
  voice.position = 0;
  voice.startOffset = 0;
}

}  // namespace

void ClearVoices(Voice* voices) {
  for (int i = 0; i < VoiceCount; ++i) {
    voices[i] = Voice{};
    voices[i].index = i;
    voices[i].channel = i < ChannelVoiceCount ? i % MaxChannels : -1;
    voices[i].step = 1;
  }
}

VoiceMask VoicesOfChannels(const Voice* voices, uint64_t channels) {
  VoiceMask set;
  if (channels == 0) return set;
  for (int v = 0; v < VoiceCount; ++v) {
    const int32_t channel = voices[v].channel;
    if (channel >= 0 && channel < MaxChannels && ((channels >> channel) & 1)) set.set(static_cast<size_t>(v));
  }
  return set;
}

int32_t FinalVolume(const Channel& channel, int32_t globalVolume) {
  // 255 / 2^35 is exact in single precision; the product is formed in double and truncated.
  const double scale = static_cast<double>(255.0f / 34359738368.0f);
  const double product = static_cast<double>(channel.volume + channel.volumeDelta) *
                         channel.volumeEnvelope.output * channel.fadeoutVolume * globalVolume * scale;
  // Set-volume values above 64 would otherwise drive the gains past full scale.
  return static_cast<int32_t>(std::clamp(product, 0.0, 255.0));
}

int32_t FinalPanning(const Channel& channel) {
  // The envelope's reach shrinks toward the sides: q is 0 at 0..31 and 225..255, 4 at the centre.
  const int64_t q = (128 - std::llabs(int64_t{channel.panning} - 128)) / 32;
  const int64_t panning = channel.panning + (int64_t{channel.panningEnvelope.output} - 32) * q;
  return static_cast<int32_t>(std::clamp<int64_t>(panning, 0, 255));
}

void UpdateVoice(Replayer& r, Channel& channel, const Sample* sample) {
  // A zero period would divide by zero in period-table mode: the voice keeps its frequency. On the
  // linear scale, where the delta is subtracted and every sum has a frequency, the tracker's rules
  // skip only that case (ArpeggioClamp_old: an arpeggio to exactly twice the period). The tracker's
  // own arithmetic gives period 0 on the period table a frequency too: 0, the voice holds still.
  if (KeepsFrequencyAtPeriodZero(r) && int64_t{channel.period} + channel.periodDelta == 0) {
    channel.updateFlags &= ~UpdateFrequency;
  }
  const uint8_t flags = channel.updateFlags;
  Voice& sounding = *channel.voice;
  if (flags & CutVoice) {
    FreeVoiceFor(r, channel).sample = nullptr;  // the sounding voice rings out; nothing new starts
  } else if (flags & TriggerNote) {
    TriggerVoice(FreeVoiceFor(r, channel), sample);
  }
  Voice& voice = *channel.voice;
  if ((flags & SwapSampleNow) && voice.sample != nullptr) voice.sample = sample;
  if (flags & SwapSampleAtEnd) voice.nextSample = voice.sample != nullptr ? sample : nullptr;
  if (r.flags.tickLongVolumeRamps) {
    // The note that rings out fades in 5 ms (Porta-Pickup, delay3, PatLoop-Infinite).
    if (&sounding != &voice) sounding.rampFrames = QuickRampFrames(r);
    SetRampLength(r, channel, voice, flags);
  }
  const auto setSides = r.flags.squareRootPanning ? SetSideVolumesSquareRoot : SetSideVolumes;
  if (flags & UpdateVolume) voice.finalVolume = FinalVolume(channel, r.globalVolume);
  if (flags & UpdatePanning) voice.finalPanning = FinalPanning(channel);
  if (flags & (UpdateVolume | UpdatePanning)) setSides(voice);
  if (flags & UpdateFrequency) SetStep(voice, channel, r);
  if (flags & RewindVoice) RewindPosition(voice);
}

void RetuneVoice(Replayer& r, Channel& channel) {
  Voice& voice = *channel.voice;
  if (voice.sample == nullptr) return;
  if (KeepsFrequencyAtPeriodZero(r) && int64_t{channel.period} + channel.periodDelta == 0) return;
  SetStep(voice, channel, r);
}
