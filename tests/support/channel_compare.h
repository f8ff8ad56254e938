// Comparing the two halves of a stereo render, as the tracker's playback tests are laid out: the
// player's rendition on the left, the tracker's recording on the right. Loudness is compared free of
// level (one offset between the sides, taken from the windows where both sound), pitch from the
// zero crossings of each window.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One window's measures: level in dB of full scale and pitch in Hz (0: none) per side.
struct WindowMeasure {
  double db[2];
  double hertz[2];
};

struct ChannelComparison {
  int windows = 0;          // windows of the render
  int loudWindows = 0;      // windows where at least one side sounds
  int loudnessMisses = 0;   // loud windows whose levels differ by more than the tolerance
  int pitchWindows = 0;     // windows where both sides have a pitch
  int pitchMisses = 0;      // of those, windows whose pitches differ by more than the tolerance
  double offsetDb = 0;      // left minus right, over the windows where both sound
  int firstLoudnessMiss = -1;  // window index, -1 for none
  int firstPitchMiss = -1;
  double LoudnessMissShare() const { return loudWindows ? double(loudnessMisses) / loudWindows : 0; }
  double PitchMissShare() const { return pitchWindows ? double(pitchMisses) / pitchWindows : 0; }
  std::vector<WindowMeasure> measures;  // per window, for a closer look at a failure
};

struct CompareOptions {
  int rate = 44100;
  double windowSeconds = 0.02;
  double floorDb = 40;         // below each side's loudest window by this much: silent
  double loudnessToleranceDb = 6;
  double pitchToleranceCents = 60;
};

// Compares left against right over 20 ms windows of interleaved stereo PCM.
ChannelComparison CompareChannels(const std::vector<int16_t>& pcm, const CompareOptions& options = {});
// One line on a comparison, for failure messages.
std::string Describe(const ChannelComparison& comparison, const CompareOptions& options = {});

// RMS of a whole render's values, both sides together, in dB of full scale (-200 for silence).
double RmsDbfs(const std::vector<int16_t>& pcm);
// Per 20 ms window, the louder side's level in dB of full scale.
std::vector<double> WindowLevelsDbfs(const std::vector<int16_t>& pcm, int rate = 44100);
// The loudest 20 ms window of either side, in dB of full scale.
double PeakWindowDbfs(const std::vector<int16_t>& pcm, int rate = 44100);
