// Comparing the two halves of a stereo render, as the tracker's playback tests are laid out: the
// player's rendition on the left, the tracker's recording on the right. Loudness is compared free of
// level (one offset between the sides, taken from the windows where both sound), pitch from the
// zero crossings of each window: as shares of windows that differ (CompareChannels), and as
// distances over the whole render (MeasureChannelDistance).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One window's measures per side: RMS, level in dB of full scale and pitch in Hz (0: none).
struct WindowMeasure {
  double rms[2];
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

// The stricter distances between left and right, as means over the whole render rather than shares
// of windows, so that one loud window that differs weighs by how loud it is.
struct ChannelDistance {
  // mean |g * rms_L - rms_R| / mean rms_R over every window, with g = mean rms_R / mean rms_L: the
  // level-free distance of the two loudness curves.
  double loudness = 0;
  // The mean of |f_L - f_R| / f_R over the windows where both sides sound and both have a
  // zero-crossing pitch.
  double pitch = 0;
  int pitchWindows = 0;
  // The window that adds most to each distance (-1: none), for a closer look at a failure.
  int worstLoudnessWindow = -1;
  int worstPitchWindow = -1;
};

// The stricter left-against-right distances over 20 ms windows of interleaved stereo PCM. A side
// sounds in a window above its loudest window less options.floorDb.
ChannelDistance MeasureChannelDistance(const std::vector<int16_t>& pcm, const CompareOptions& options = {});
// One line on a distance, for failure messages.
std::string Describe(const ChannelDistance& distance, const CompareOptions& options = {});

// RMS of a whole render's values, both sides together, in dB of full scale (-200 for silence).
double RmsDbfs(const std::vector<int16_t>& pcm);
// Per 20 ms window, the louder side's level in dB of full scale.
std::vector<double> WindowLevelsDbfs(const std::vector<int16_t>& pcm, int rate = 44100);
// The loudest 20 ms window of either side, in dB of full scale.
double PeakWindowDbfs(const std::vector<int16_t>& pcm, int rate = 44100);
