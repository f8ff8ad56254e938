// Mixer throughput in voice-frames per second: 32 voices mixed a block at a time, steady and
// ramping, through forward and ping-pong loops.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "player/mix/mixer.h"
#include "pelvoxa/settings.h"
#include "pelvoxa/song.h"
#include "player/replay/voice.h"

namespace {

constexpr int Voices = 32;

// The pool mixed, as a replayer's.
Voice VoicePool[VoiceCount];

struct BenchSample {
  std::vector<int16_t> frames;
  Sample sample{};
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
    voice.step = 1 + v % 3;
    voice.stepFraction = 0x12345678u * static_cast<uint32_t>(v + 1);
    voice.volumeLeft = voice.lastVolumeLeft = 40 + v;
    voice.volumeRight = voice.lastVolumeRight = 200 - v;
    voice.currentVolumeLeft = voice.volumeLeft * 256;
    voice.currentVolumeRight = voice.volumeRight * 256;
  }
}

void MixBlocks(benchmark::State& state, uint8_t mode, bool ramping) {
  const BenchSample data(mode);
  SetUpVoices(data.sample);
  std::vector<float> mix(2 * BlockFrames);
  int flip = 0;
  for (auto _ : state) {
    if (ramping) {
      // A new target on every voice each block keeps the whole block inside ramps.
      flip ^= 1;
      for (int v = 0; v < Voices; ++v) VoicePool[v].volumeLeft = flip ? 250 - v : 10 + v;
    }
    std::memset(mix.data(), 0, mix.size() * sizeof(float));
    MixVoices(VoicePool, mix.data(), ramping ? RampLength : BlockFrames, RampLength);
    benchmark::DoNotOptimize(mix.data());
  }
  const int64_t frames = ramping ? RampLength : BlockFrames;
  state.SetItemsProcessed(state.iterations() * Voices * frames);
  state.SetLabel("items = voice-frames");
}

void BM_MixForwardSteady(benchmark::State& state) { MixBlocks(state, LoopForward, false); }
void BM_MixForwardRamping(benchmark::State& state) { MixBlocks(state, LoopForward, true); }
void BM_MixPingPongSteady(benchmark::State& state) { MixBlocks(state, LoopPingPong, false); }
void BM_MixPingPongRamping(benchmark::State& state) { MixBlocks(state, LoopPingPong, true); }

void BM_ConvertBlock(benchmark::State& state) {
  std::vector<float> mix(2 * BlockFrames);
  for (size_t i = 0; i < mix.size(); ++i) mix[i] = static_cast<float>(i * 37 % 70000) - 35000.5f;
  std::vector<int16_t> pcm(2 * BlockFrames);
  for (auto _ : state) {
    ConvertMixToPcm(pcm.data(), mix.data(), BlockFrames);
    benchmark::DoNotOptimize(pcm.data());
  }
  state.SetItemsProcessed(state.iterations() * BlockFrames);
}

}  // namespace

BENCHMARK(BM_MixForwardSteady);
BENCHMARK(BM_MixForwardRamping);
BENCHMARK(BM_MixPingPongSteady);
BENCHMARK(BM_MixPingPongRamping);
BENCHMARK(BM_ConvertBlock);
