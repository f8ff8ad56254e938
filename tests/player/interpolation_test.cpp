// What each interpolation makes of a pure tone: its level and pitch at a few speeds, the energy of
// everything else it adds (images, aliases, noise), and what the filter kernels do at the edges of
// a sample and its loop.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "pelvoxa/settings.h"
#include "pelvoxa/song.h"
#include "player/mix/mixer.h"
#include "player/replay/voice.h"
#include "tests/support/mix_options.h"

namespace {

constexpr double Pi = 3.14159265358979323846;
constexpr double Amplitude = 12000.0;

// A forward loop over whole cycles of a sine of `cycles` per frame, laid out as the loader leaves it.
struct ToneSample {
  std::vector<int16_t> frames;
  Sample sample{};
  explicit ToneSample(double cyclesPerFrame, uint32_t length) : frames(length + 1) {
    for (uint32_t i = 0; i < length; ++i) {
      frames[i] = static_cast<int16_t>(std::lround(Amplitude * std::sin(2 * Pi * cyclesPerFrame * i)));
    }
    frames[length] = frames[0];
    sample.data = frames.data();
    sample.length = length;
    sample.loopStart = 0;
    sample.loopLength = length;
    sample.loopMode = LoopForward;
    sample.bits = 16;
  }
};

Voice SteadyVoice(const Sample& sample, uint64_t position, uint64_t step) {
  Voice v{};
  v.sample = &sample;
  v.position = static_cast<int32_t>(position >> 32);
  v.positionFraction = static_cast<uint32_t>(position);
  v.step = static_cast<int32_t>(step >> 32);
  v.stepFraction = static_cast<uint32_t>(step);
  v.direction = 1;
  v.volumeLeft = v.lastVolumeLeft = 255;
  v.volumeRight = v.lastVolumeRight = 255;
  v.currentVolumeLeft = v.currentVolumeRight = 255 * 256;
  return v;
}

// The left side of frames of one voice, mixed in runs as the block filler would.
std::vector<double> Render(const Voice& voice, Interpolation interpolation, int32_t frames) {
  std::vector<Voice> pool(VoiceCount);
  pool[0] = voice;
  std::vector<float> mix(2 * static_cast<size_t>(frames));
  const MixOptions options = TestMixOptions(interpolation);
  for (int32_t done = 0; done < frames; done += 882) {
    MixVoices(pool.data(), mix.data() + 2 * done, std::min(882, frames - done), RampLength, 0, options);
  }
  std::vector<double> left(static_cast<size_t>(frames));
  for (int32_t k = 0; k < frames; ++k) left[k] = mix[2 * k];
  return left;
}

struct ToneFit {
  double level;     // amplitude of the sine at the expected frequency
  double otherDb;   // everything else, RMS, relative to the tone's amplitude / sqrt(2)
  double crossingsFrequency;  // cycles per frame, from the rising zero crossings
};

// Least squares of a cos + b sin + c at the frequency asked for; the rest is what the mixer added.
ToneFit FitTone(const std::vector<double>& signal, double cyclesPerFrame) {
  const double w = 2 * Pi * cyclesPerFrame;
  double m[3][4] = {};
  for (size_t n = 0; n < signal.size(); ++n) {
    const double basis[3] = {std::cos(w * n), std::sin(w * n), 1.0};
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) m[i][j] += basis[i] * basis[j];
      m[i][3] += basis[i] * signal[n];
    }
  }
  for (int i = 0; i < 3; ++i) {
    for (int j = i + 1; j < 3; ++j) {
      const double f = m[j][i] / m[i][i];
      for (int k = i; k < 4; ++k) m[j][k] -= f * m[i][k];
    }
  }
  double x[3];
  for (int i = 2; i >= 0; --i) {
    double s = m[i][3];
    for (int k = i + 1; k < 3; ++k) s -= m[i][k] * x[k];
    x[i] = s / m[i][i];
  }
  double residual = 0.0;
  int rising = 0;
  size_t first = 0, last = 0;
  for (size_t n = 0; n < signal.size(); ++n) {
    const double fitted = x[0] * std::cos(w * n) + x[1] * std::sin(w * n) + x[2];
    residual += (signal[n] - fitted) * (signal[n] - fitted);
    if (n > 0 && signal[n - 1] < 0 && signal[n] >= 0) {
      if (rising++ == 0) first = n;
      last = n;
    }
  }
  const double level = std::hypot(x[0], x[1]);
  const double rms = std::sqrt(residual / signal.size());
  return {level, 20 * std::log10(rms / (Amplitude / std::sqrt(2.0)) + 1e-12),
          rising > 1 ? (rising - 1) / static_cast<double>(last - first) : 0.0};
}

uint64_t StepOf(double frames) { return static_cast<uint64_t>(std::llround(frames * 4294967296.0)); }

// A tone of 1/8 cycle a frame (5.5 kHz for a sample at 44.1 kHz) played at a few speeds, from a
// fifth of the output rate up to past twice it, across the loop seam hundreds of times.
TEST(Interpolation, PureToneKeepsLevelAndPitchWithLessBesideItThanLinear) {
  const ToneSample tone(1.0 / 8.0, 64);
  for (double step : {0.31, 0.77, 1.0, 1.37, 2.2}) {
    const double expected = step / 8.0;
    const Voice voice = SteadyVoice(tone.sample, StepOf(3.25), StepOf(step));
    double otherDb[4];
    for (Interpolation interpolation :
         {Interpolation::Nearest, Interpolation::Linear, Interpolation::Cubic, Interpolation::Sinc}) {
      const ToneFit fit = FitTone(Render(voice, interpolation, 16384), expected);
      const auto which = static_cast<int>(interpolation);
      otherDb[which] = fit.otherDb;
      SCOPED_TRACE(testing::Message() << "step " << step << ", interpolation " << which);
      EXPECT_NEAR(fit.crossingsFrequency / expected, 1.0, 0.001);
      // Linear and nearest lose some of a high tone between frames; cubic less, sinc nothing.
      const double tolerance[] = {0.03, 0.06, 0.01, 0.002};
      EXPECT_NEAR(fit.level / Amplitude, 1.0, tolerance[which]);
      if (interpolation == Interpolation::Sinc) {
        EXPECT_LT(fit.otherDb, -65.0);
      }
    }
    if (step == 1.0) continue;  // every interpolation reads at one phase: nothing but the tone
    EXPECT_LT(otherDb[2], otherDb[1] - 8.0) << "cubic against linear at step " << step;
    EXPECT_LT(otherDb[3], otherDb[1] - 30.0) << "sinc against linear at step " << step;
  }
}

// A tone that lands above the output's Nyquist frequency (0.4 cycles a frame at two frames a
// frame: 0.8 cycles an output frame) folds back to 0.2: linear lets the fold through almost whole,
// the band-limited sinc filters it out.
TEST(Interpolation, SincFiltersWhatWouldFoldBackAboveNyquist) {
  const ToneSample tone(0.4, 80);
  const Voice voice = SteadyVoice(tone.sample, 0, StepOf(2.0));
  const auto rms = [](const std::vector<double>& signal) {
    double sum = 0.0;
    for (double v : signal) sum += v * v;
    return 20 * std::log10(std::sqrt(sum / signal.size()) / (Amplitude / std::sqrt(2.0)) + 1e-12);
  };
  const double linear = rms(Render(voice, Interpolation::Linear, 8192));
  const double sinc = rms(Render(voice, Interpolation::Sinc, 8192));
  EXPECT_GT(linear, -12.0);
  EXPECT_LT(sinc, -60.0);
}

// A filtered voice reads its loop as one endless waveform: inside a forward loop its output is
// bit for bit that of the same loop written out many times over, short loops and wide kernels
// included, whatever the step.
TEST(Interpolation, FilteredVoiceReadsLoopAsWrittenOut) {
  std::mt19937 random(3);
  for (Interpolation interpolation : {Interpolation::Cubic, Interpolation::Sinc}) {
    for (uint32_t loopLength : {1u, 3u, 7u, 50u, 301u}) {
      for (double step : {0.3, 1.17, 2.7, 7.5}) {
        const uint32_t before = 20;  // frames before the loop
        const int32_t frames = 3000;
        std::vector<int16_t> loop(loopLength), lead(before);
        for (int16_t& v : loop) v = static_cast<int16_t>(random());
        for (int16_t& v : lead) v = static_cast<int16_t>(random());

        std::vector<int16_t> looped(lead);
        looped.insert(looped.end(), loop.begin(), loop.end());
        looped.push_back(loop[0]);
        Sample loopedSample{};
        loopedSample.data = looped.data();
        loopedSample.length = before + loopLength;
        loopedSample.loopStart = before;
        loopedSample.loopLength = loopLength;
        loopedSample.loopMode = LoopForward;

        const uint32_t repeats = static_cast<uint32_t>(frames * step / loopLength) + 200;
        std::vector<int16_t> written(lead);
        for (uint32_t r = 0; r < repeats; ++r) written.insert(written.end(), loop.begin(), loop.end());
        written.push_back(0);
        Sample writtenSample{};
        writtenSample.data = written.data();
        writtenSample.length = static_cast<uint32_t>(written.size() - 1);
        writtenSample.loopLength = writtenSample.length;
        writtenSample.loopMode = LoopNone;

        const uint64_t inLoop = (uint64_t{before} << 32) + StepOf(0.37 * loopLength);
        const uint64_t farIn = inLoop + (uint64_t{loopLength} * 60 << 32);
        const std::vector<double> a = Render(SteadyVoice(loopedSample, inLoop, StepOf(step)), interpolation, frames);
        const std::vector<double> b = Render(SteadyVoice(writtenSample, farIn, StepOf(step)), interpolation, frames);
        ASSERT_EQ(a, b) << "interpolation " << static_cast<int>(interpolation) << ", loop of " << loopLength
                        << ", step " << step;
      }
    }
  }
}

// Before a sample's first frame and after the last frame of one without a loop the waveform is
// silence, and a ping-pong loop of a constant reads nothing but that constant.
TEST(Interpolation, FilteredVoiceHearsSilenceBeyondTheSampleAndNoSeamInPingPong) {
  std::mt19937 random(9);
  std::vector<int16_t> data(40);
  for (int16_t& v : data) v = static_cast<int16_t>(random());
  std::vector<int16_t> padded(64, 0);
  padded.insert(padded.end(), data.begin(), data.end());
  padded.resize(padded.size() + 64, 0);
  data.push_back(0);
  padded.push_back(0);
  Sample once{};
  once.data = data.data();
  once.length = 40;
  once.loopLength = 40;
  Sample longer{};
  longer.data = padded.data();
  longer.length = static_cast<uint32_t>(padded.size() - 1);
  longer.loopLength = longer.length;

  std::vector<int16_t> constant(30, 1000);
  constant.push_back(1000);
  Sample pingPong{};
  pingPong.data = constant.data();
  pingPong.length = 30;
  pingPong.loopStart = 10;
  pingPong.loopLength = 20;
  pingPong.loopMode = LoopPingPong;

  for (Interpolation interpolation : {Interpolation::Cubic, Interpolation::Sinc}) {
    for (double step : {0.21, 1.0, 1.9}) {
      const int32_t frames = static_cast<int32_t>(40 / step);  // up to the end of the short one
      const std::vector<double> a = Render(SteadyVoice(once, 0, StepOf(step)), interpolation, frames);
      const std::vector<double> b =
          Render(SteadyVoice(longer, uint64_t{64} << 32, StepOf(step)), interpolation, frames);
      EXPECT_EQ(a, b) << "interpolation " << static_cast<int>(interpolation) << ", step " << step;

      const std::vector<double> c =
          Render(SteadyVoice(pingPong, uint64_t{25} << 32, StepOf(step)), interpolation, 2000);
      for (double v : c) ASSERT_EQ(v, 1000.0) << "interpolation " << static_cast<int>(interpolation);
    }
  }
}

}  // namespace
