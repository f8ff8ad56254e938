// Left-against-right comparison of a stereo render: level-free loudness and zero-crossing pitch per
// window.
#include "tests/support/channel_compare.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr double SilenceDb = -200;

using Window = WindowMeasure;

double Db(double rms) { return rms > 0 ? 20 * std::log10(rms / 32768.0) : SilenceDb; }

// Pitch from the rising zero crossings of one side of a window, with hysteresis against noise and a
// steadiness check: irregular crossings (noise, chords, a note changing inside the window) give 0,
// and so do fewer than minRises crossings.
double CrossingHertz(const std::vector<int16_t>& pcm, int64_t first, int64_t count, int side, int rate, size_t minRises) {
  double mean = 0, peak = 0;
  for (int64_t i = 0; i < count; ++i) mean += pcm[2 * (first + i) + side];
  mean /= static_cast<double>(count);
  for (int64_t i = 0; i < count; ++i) peak = std::max(peak, std::fabs(pcm[2 * (first + i) + side] - mean));
  if (peak < 64) return 0;
  const double hysteresis = 0.3 * peak;
  std::vector<double> rises;
  bool armed = false;
  double previous = pcm[2 * first + side] - mean;
  for (int64_t i = 1; i < count; ++i) {
    const double value = pcm[2 * (first + i) + side] - mean;
    if (value < -hysteresis) armed = true;
    if (armed && previous < 0 && value >= 0) {
      rises.push_back(static_cast<double>(i - 1) + (-previous) / (value - previous));
      armed = false;
    }
    previous = value;
  }
  if (rises.size() < minRises) return 0;
  const double span = rises.back() - rises.front();
  const double period = span / static_cast<double>(rises.size() - 1);
  for (size_t k = 1; k < rises.size(); ++k) {
    if (std::fabs(rises[k] - rises[k - 1] - period) > 0.1 * period + 1.0) return 0;
  }
  return rate / period;
}

// Left (shifted by the offset) against right, both on the right side's scale and held at its floor.
double LevelGap(const std::vector<Window>& windows, int left, int right, double offsetDb, double floor) {
  const double l = std::max(windows[static_cast<size_t>(left)].db[0] - offsetDb, floor);
  const double r = std::max(windows[static_cast<size_t>(right)].db[1], floor);
  return std::fabs(l - r);
}

// Whether a window's levels agree. A level change that one side ramps in more slowly than the other
// leaves the window between the two levels: it agrees when each side matches the other side's
// neighbouring window.
bool LevelsAgree(const std::vector<Window>& windows, int index, double offsetDb, double floor, double tolerance) {
  if (LevelGap(windows, index, index, offsetDb, floor) <= tolerance) return true;
  const int count = static_cast<int>(windows.size());
  auto leftNear = [&](int other) { return other >= 0 && other < count && LevelGap(windows, index, other, offsetDb, floor) <= tolerance; };
  auto rightNear = [&](int other) { return other >= 0 && other < count && LevelGap(windows, other, index, offsetDb, floor) <= tolerance; };
  return (leftNear(index - 1) || leftNear(index + 1)) && (rightNear(index - 1) || rightNear(index + 1));
}

// Whether the left pitch of window a and the right pitch of window b agree (both must be known).
bool PitchNear(const std::vector<Window>& windows, int a, int b, double tolerance) {
  const int count = static_cast<int>(windows.size());
  if (a < 0 || b < 0 || a >= count || b >= count) return false;
  const double left = windows[static_cast<size_t>(a)].hertz[0];
  const double right = windows[static_cast<size_t>(b)].hertz[1];
  return left > 0 && right > 0 && std::fabs(1200 * std::log2(left / right)) <= tolerance;
}

// Whether a window's pitches agree; a pitch change that lands in neighbouring windows on the two
// sides (a note starting a few frames apart) agrees when each side matches the other's neighbour.
bool PitchesAgree(const std::vector<Window>& windows, int index, double tolerance) {
  if (PitchNear(windows, index, index, tolerance)) return true;
  const bool leftNear = PitchNear(windows, index, index - 1, tolerance) || PitchNear(windows, index, index + 1, tolerance);
  const bool rightNear = PitchNear(windows, index - 1, index, tolerance) || PitchNear(windows, index + 1, index, tolerance);
  return leftNear && rightNear;
}

// Level and pitch of each side in each whole window, the pitch from at least minRises crossings.
std::vector<Window> MeasureWindows(const std::vector<int16_t>& pcm, const CompareOptions& options, size_t minRises) {
  const auto windowFrames = static_cast<int64_t>(options.rate * options.windowSeconds);
  const int64_t frames = static_cast<int64_t>(pcm.size()) / 2;
  std::vector<Window> windows;
  for (int64_t first = 0; first + windowFrames <= frames; first += windowFrames) {
    Window w{};
    for (int side = 0; side < 2; ++side) {
      double squares = 0;
      for (int64_t i = 0; i < windowFrames; ++i) {
        const double v = pcm[2 * (first + i) + side];
        squares += v * v;
      }
      w.rms[side] = std::sqrt(squares / static_cast<double>(windowFrames));
      w.db[side] = Db(w.rms[side]);
      w.hertz[side] = CrossingHertz(pcm, first, windowFrames, side, options.rate, minRises);
    }
    windows.push_back(w);
  }
  return windows;
}

// Per side, the level below which a window counts as silent: the loudest window less floorDb.
struct SilenceFloor {
  double db[2];
  SilenceFloor(const std::vector<Window>& windows, double floorDb) {
    double loudest[2] = {SilenceDb, SilenceDb};
    for (const Window& w : windows) {
      for (int side = 0; side < 2; ++side) loudest[side] = std::max(loudest[side], w.db[side]);
    }
    for (int side = 0; side < 2; ++side) db[side] = loudest[side] - floorDb;
  }
  bool Sounds(const Window& w, int side) const { return w.db[side] > db[side]; }
};

}  // namespace

ChannelComparison CompareChannels(const std::vector<int16_t>& pcm, const CompareOptions& options) {
  const std::vector<Window> windows = MeasureWindows(pcm, options, 4);
  ChannelComparison result;
  result.windows = static_cast<int>(windows.size());
  result.measures = windows;
  const SilenceFloor silence(windows, options.floorDb);
  const double* floor = silence.db;
  auto sounds = [&silence](const Window& w, int side) { return silence.Sounds(w, side); };

  std::vector<double> differences;
  for (const Window& w : windows) {
    if (sounds(w, 0) && sounds(w, 1)) differences.push_back(w.db[0] - w.db[1]);
  }
  if (!differences.empty()) {
    std::nth_element(differences.begin(), differences.begin() + differences.size() / 2, differences.end());
    result.offsetDb = differences[differences.size() / 2];
  } else {
    result.offsetDb = floor[0] - floor[1];  // the loudest windows' difference
  }

  for (int index = 0; index < result.windows; ++index) {
    const Window& w = windows[static_cast<size_t>(index)];
    if (!sounds(w, 0) && !sounds(w, 1)) continue;
    ++result.loudWindows;
    if (!LevelsAgree(windows, index, result.offsetDb, floor[1], options.loudnessToleranceDb)) {
      ++result.loudnessMisses;
      if (result.firstLoudnessMiss < 0) result.firstLoudnessMiss = index;
    }
    // Pitch on steady windows only: at a note's start the ramp and the first cycle disturb the
    // crossings, differently on each side.
    const bool steady = index > 0 && std::fabs(w.db[0] - windows[static_cast<size_t>(index) - 1].db[0]) < 3 &&
                        std::fabs(w.db[1] - windows[static_cast<size_t>(index) - 1].db[1]) < 3;
    if (steady && w.hertz[0] > 0 && w.hertz[1] > 0 && sounds(w, 0) && sounds(w, 1)) {
      ++result.pitchWindows;
      if (!PitchesAgree(windows, index, options.pitchToleranceCents)) {
        ++result.pitchMisses;
        if (result.firstPitchMiss < 0) result.firstPitchMiss = index;
      }
    }
  }
  return result;
}

ChannelDistance MeasureChannelDistance(const std::vector<int16_t>& pcm, const CompareOptions& options) {
  // Two rising crossings, one whole period, give a pitch, so that notes as low as 100 Hz are judged.
  const std::vector<Window> windows = MeasureWindows(pcm, options, 2);
  ChannelDistance result;
  if (windows.empty()) return result;
  double sumLeft = 0, sumRight = 0;
  for (const Window& w : windows) {
    sumLeft += w.rms[0];
    sumRight += w.rms[1];
  }
  if (sumRight > 0) {
    const double gain = sumLeft > 0 ? sumRight / sumLeft : 0;
    double sumGap = 0, worstGap = -1;
    for (size_t i = 0; i < windows.size(); ++i) {
      const double gap = std::fabs(gain * windows[i].rms[0] - windows[i].rms[1]);
      sumGap += gap;
      if (gap > worstGap) {
        worstGap = gap;
        result.worstLoudnessWindow = static_cast<int>(i);
      }
    }
    result.loudness = sumGap / sumRight;
  } else {
    result.loudness = sumLeft > 0 ? 1 : 0;  // the tracker is silent throughout: any sound is all wrong
  }
  const SilenceFloor silence(windows, options.floorDb);
  double sumPitchGap = 0, worstPitchGap = -1;
  for (size_t i = 0; i < windows.size(); ++i) {
    const Window& w = windows[i];
    if (!silence.Sounds(w, 0) || !silence.Sounds(w, 1) || w.hertz[0] <= 0 || w.hertz[1] <= 0) continue;
    const double gap = std::fabs(w.hertz[0] - w.hertz[1]) / w.hertz[1];
    ++result.pitchWindows;
    sumPitchGap += gap;
    if (gap > worstPitchGap) {
      worstPitchGap = gap;
      result.worstPitchWindow = static_cast<int>(i);
    }
  }
  if (result.pitchWindows > 0) result.pitch = sumPitchGap / result.pitchWindows;
  return result;
}

std::string Describe(const ChannelDistance& d, const CompareOptions& options) {
  char text[256];
  std::snprintf(text, sizeof text,
                "loudness distance %.3f (largest gap at %.2f s), pitch gap %.3f over %d windows (largest at %.2f s)",
                d.loudness, d.worstLoudnessWindow * options.windowSeconds, d.pitch, d.pitchWindows,
                d.worstPitchWindow * options.windowSeconds);
  return text;
}

std::string Describe(const ChannelComparison& c, const CompareOptions& options) {
  char text[256];
  std::snprintf(text, sizeof text,
                "loudness: %d of %d windows off (first at %.2f s), pitch: %d of %d off (first at %.2f s), "
                "offset %.1f dB",
                c.loudnessMisses, c.loudWindows, c.firstLoudnessMiss * options.windowSeconds, c.pitchMisses,
                c.pitchWindows, c.firstPitchMiss * options.windowSeconds, c.offsetDb);
  return text;
}

double RmsDbfs(const std::vector<int16_t>& pcm) {
  double squares = 0;
  for (const int16_t v : pcm) squares += double{1.0} * v * v;
  return pcm.empty() ? SilenceDb : Db(std::sqrt(squares / static_cast<double>(pcm.size())));
}

std::vector<double> WindowLevelsDbfs(const std::vector<int16_t>& pcm, int rate) {
  const int64_t windowFrames = rate / 50;
  const int64_t frames = static_cast<int64_t>(pcm.size()) / 2;
  std::vector<double> levels;
  for (int64_t first = 0; first + windowFrames <= frames; first += windowFrames) {
    double loudest = SilenceDb;
    for (int side = 0; side < 2; ++side) {
      double squares = 0;
      for (int64_t i = 0; i < windowFrames; ++i) {
        const double v = pcm[2 * (first + i) + side];
        squares += v * v;
      }
      loudest = std::max(loudest, Db(std::sqrt(squares / static_cast<double>(windowFrames))));
    }
    levels.push_back(loudest);
  }
  return levels;
}

double PeakWindowDbfs(const std::vector<int16_t>& pcm, int rate) {
  const std::vector<double> levels = WindowLevelsDbfs(pcm, rate);
  return levels.empty() ? SilenceDb : *std::max_element(levels.begin(), levels.end());
}
