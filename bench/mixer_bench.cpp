// Mixer throughput in voice-frames per second: 32 voices mixed a block at a time, steady and
// ramping, through forward and ping-pong loops, for every interpolation and every instruction set
// this processor runs; and the conversion of a block to PCM, plain and shaped.
//   BM_Mix/avx2/linear/forward_steady ...   BM_Convert/sse2/plain ...
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "pelvoxa/settings.h"
#include "pelvoxa/song.h"
#include "player/mix/fir_tables.h"
#include "player/mix/mixer.h"
#include "player/replay/voice.h"

namespace {

// Only the first 32 voices of the pool are set up; SetUpVoices leaves the rest zeroed.
constexpr int Voices = 32;

// The pool mixed, as a replayer's.
Voice VoicePool[VoiceCount];

struct BenchSample {
  std::vector<int16_t> frames;
  Sample sample{};
  // Values (i * 7919) % 30000 - 15000 fill the range -15000 to 14999 without a simple pattern; the
  // loop runs from frame 1000 to the sample's end at 20000.
  explicit BenchSample(uint8_t mode) : frames(20001) {
    for (size_t i = 0; i < frames.size(); ++i) frames[i] = static_cast<int16_t>((i * 7919) % 30000 - 15000);
    sample.data = frames.data();
    sample.length = 20000;
    sample.loopStart = 1000;
    sample.loopLength = 19000;
    sample.loopMode = mode;
  }
};

void SetUpVoices(const Sample& sample) {
  std::memset(VoicePool, 0, sizeof VoicePool);
  for (int v = 0; v < Voices; ++v) {
    Voice& voice = VoicePool[v];
    voice.index = v;
    voice.sample = &sample;
    voice.direction = 1;
    voice.step = v % 3 == 2 ? 1 : 0;  // two thirds below one frame a frame, as most notes play
    // Multiplying by v + 1 wraps in 32 bits, giving each voice a different fraction of a frame per
    // step.
    voice.stepFraction = 0x12345678u * static_cast<uint32_t>(v + 1);
    voice.volumeLeft = voice.lastVolumeLeft = 40 + v;
    voice.volumeRight = voice.lastVolumeRight = 200 - v;
    // The current volumes start at 256 times their targets, so without a new target the voices mix
    // steadily with no ramp.
    voice.currentVolumeLeft = voice.volumeLeft * 256;
    voice.currentVolumeRight = voice.volumeRight * 256;
  }
}

void MixBlocks(benchmark::State& state, MixKernelSet set, Interpolation interpolation, uint8_t mode, bool ramping) {
  const BenchSample data(mode);
  SetUpVoices(data.sample);
  FirTables firTables;
  firTables.Prepare(interpolation);
  std::vector<float> mix(2 * BlockFrames);
  const MixOptions options{interpolation, MixKernelsOf(set), &firTables};
  // A ramping run mixes only RampLength frames, so the block lies wholly inside the ramp that the
  // new targets start.
  const int32_t frames = ramping ? RampLength : BlockFrames;
  int flip = 0;
  for (auto _ : state) {
    if (ramping) {
      // A new target on every voice each block keeps the whole block inside ramps.
      flip ^= 1;
      // Left targets flip between 250 - v and 10 + v, for voice 0 between 250 and 10, so every
      // voice ramps on every block.
      for (int v = 0; v < Voices; ++v) VoicePool[v].volumeLeft = flip ? 250 - v : 10 + v;
    }
    ClearMix(mix.data(), frames, options.kernels);
    MixVoices(VoicePool, mix.data(), frames, RampLength, 0, options);
    benchmark::DoNotOptimize(mix.data());
  }
  // Voice-frames: with 32 voices, each iteration counts 32 times the frames mixed, so 1000 steady
  // iterations count 32000 BlockFrames.
  state.SetItemsProcessed(state.iterations() * Voices * frames);
  state.SetLabel("items = voice-frames");
}

void ConvertBlocks(benchmark::State& state, MixKernelSet set, const OutputShape& shape) {
  std::vector<float> mix(2 * BlockFrames);
  // Values run from -35000.5 to 34999.5, each with a half fraction, so the conversion rounds every
  // sample.
  for (size_t i = 0; i < mix.size(); ++i) mix[i] = static_cast<float>(i * 37 % 70000) - 35000.5f;
  std::vector<int16_t> pcm(2 * BlockFrames);
  const KernelTable kernels = MixKernelsOf(set);
  for (auto _ : state) {
    ConvertMixToPcm(pcm.data(), mix.data(), BlockFrames, shape, kernels);
    benchmark::DoNotOptimize(pcm.data());
  }
  state.SetItemsProcessed(state.iterations() * BlockFrames);
}

// Runs during static initialisation, so every case is registered before the benchmark library
// lists or runs any; instruction sets this processor cannot run are skipped, and names take the
// form BM_Mix/sse2/cubic/pingpong_steady.
const bool Registered = [] {
  const MixKernelSet sets[] = {MixKernelSet::Portable, MixKernelSet::Sse2, MixKernelSet::Avx2};
  const struct {
    Interpolation value;
    const char* name;
  } interpolations[] = {{Interpolation::Nearest, "nearest"},
                        {Interpolation::Linear, "linear"},
                        {Interpolation::Cubic, "cubic"},
                        {Interpolation::Sinc, "sinc"}};
  const struct {
    uint8_t mode;
    bool ramping;
    const char* name;
  } cases[] = {{LoopForward, false, "forward_steady"},
               {LoopForward, true, "forward_ramping"},
               {LoopPingPong, false, "pingpong_steady"}};
  for (MixKernelSet set : sets) {
    if (!MixKernelSetRuns(set)) continue;
    const std::string prefix = std::string("/") + MixKernelSetName(set) + "/";
    for (const auto& interpolation : interpolations) {
      for (const auto& c : cases) {
        // The lambda captures set, interpolation and case by value, so each registered benchmark
        // keeps its own copies after this loop's variables are gone.
        benchmark::RegisterBenchmark(("BM_Mix" + prefix + interpolation.name + "/" + c.name).c_str(),
                                     [set, interpolation, c](benchmark::State& state) {
                                       MixBlocks(state, set, interpolation.value, c.mode, c.ramping);
                                     });
      }
    }
    benchmark::RegisterBenchmark(("BM_Convert" + prefix + "plain").c_str(),
                                 [set](benchmark::State& state) { ConvertBlocks(state, set, OutputShape{}); });
    benchmark::RegisterBenchmark(("BM_Convert" + prefix + "shaped").c_str(), [set](benchmark::State& state) {
      ConvertBlocks(state, set, OutputShapeFor(150, -3.0, 2, false));
    });
  }
  return true;
}();

}  // namespace
