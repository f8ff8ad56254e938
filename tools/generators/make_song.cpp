// The intro's song: synthesises its 20 instruments and composes its 12 patterns, then writes them as XM.
// Regenerate with `build/release/tools/make_song assets/song.xm`; the output is the same bytes on every run.
// `--solo N` keeps only the notes of instrument N (1..20), for measuring one instrument's level.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "tools/writers/xm_writer.h"

namespace {

// The show's timeline counts on this shape: 15 order positions, 64 rows of 80 ms each, the last 32.
constexpr int ChannelCount = 26;
constexpr int Rows = 64;
constexpr int LastRows = 32;
constexpr int BarRows = 16;
constexpr int KeyOff = 97;
constexpr double Pi = 3.14159265358979323846;
// A sample played at note C-4 without relative note or finetune advances 8363 frames per second.
constexpr double BaseRate = 8363.0;
constexpr double MiddleC = 261.6255653;

// Instruments, numbered as the cells name them.
enum Instrument : uint8_t {
  Kick = 1, Snare, Clap, ClosedHat, OpenHat, Crash, Bass, SubBass, Pad, Strings,
  Lead, BrightLead, Pluck, Stab, Bell, Riser, Impact, Tom, Shaker, Flute,
};

// Channels by role; the echoes repeat their voice three rows late, quieter and on the other side.
enum Channel : int {
  ChKick, ChSnare, ChClap, ChHat, ChOpenHat, ChCrash, ChBass, ChSub,
  ChPad1, ChPad2, ChPad3, ChPluck, ChPluckEcho, ChLead, ChLeadEcho, ChCounter, ChCounterEcho,
  ChStrings1, ChStrings2, ChStab, ChRiser, ChTom, ChBell, ChShaker, ChHigh, ChImpact,
};
static_assert(ChImpact + 1 == ChannelCount);

// Effect numbers as the cells store them.
constexpr uint8_t FxArpeggio = 0x0, FxPortaUp = 0x1, FxTonePorta = 0x3, FxVibrato = 0x4,
                  FxVolumeSlide = 0xA, FxPanning = 0x8, FxExtended = 0xE;
constexpr uint8_t ExtNoteCut = 0xC0, ExtNoteDelay = 0xD0;

uint8_t Volume(int v) { return static_cast<uint8_t>(0x10 + std::clamp(v, 0, 64)); }

// ---------------------------------------------------------------------------------------------
// Synthesis. Everything is computed in double precision from closed formulas and one fixed
// pseudo-random sequence, so the sample bytes never change between runs.

class Noise {
 public:
  explicit Noise(uint32_t seed) : state_(seed) {}
  double Next() {  // uniform in [-1, 1)
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return static_cast<double>(state_) / 2147483648.0 - 1.0;
  }

 private:
  uint32_t state_;
};

using Wave = std::vector<double>;

// Removes the mean of [from, end): a DC offset in a loop would become a constant in the mix.
void RemoveDc(Wave& w, size_t from = 0) {
  if (w.size() <= from) return;
  double sum = 0;
  for (size_t i = from; i < w.size(); ++i) sum += w[i];
  const double mean = sum / static_cast<double>(w.size() - from);
  for (double& x : w) x -= mean;
}

// Fades the first and last frames of a one-shot so that it starts and ends at 0.
void FadeEdges(Wave& w, size_t in, size_t out) {
  in = std::min(in, w.size());
  out = std::min(out, w.size());
  for (size_t i = 0; i < in; ++i) w[i] *= static_cast<double>(i) / static_cast<double>(in);
  for (size_t i = 0; i < out; ++i) w[w.size() - 1 - i] *= static_cast<double>(i) / static_cast<double>(out);
}

std::vector<int16_t> Quantise(const Wave& w, double peak, bool sixteenBit) {
  double largest = 1e-9;
  for (double x : w) largest = std::max(largest, std::fabs(x));
  const double full = sixteenBit ? 32767.0 : 127.0;
  std::vector<int16_t> out(w.size());
  for (size_t i = 0; i < w.size(); ++i)
    out[i] = static_cast<int16_t>(std::lround(std::clamp(w[i] / largest * peak * full, -full, full)));
  return out;
}

// One-pole filters, for shaping noise.
struct LowPass {
  double a, y = 0;
  explicit LowPass(double cutoff, double rate) : a(1.0 - std::exp(-2 * Pi * cutoff / rate)) {}
  double operator()(double x) { return y += a * (x - y); }
};
struct HighPass {
  LowPass low;
  HighPass(double cutoff, double rate) : low(cutoff, rate) {}
  double operator()(double x) { return x - low(x); }
};

// A partial of a looped tone: a whole number of cycles per loop keeps the loop seam continuous.
struct Partial {
  int cyclesPerLoop;
  double level;
  double phase = 0;
  double attackLevel = 0;  // extra level at the first frame, gone by the loop start: a brighter onset
};

// A tone whose frames from `attack` on repeat every `loop` frames, so the loop [attack, attack + loop)
// continues itself exactly across its seam. Transient content is faded out before the loop starts.
Wave LoopedTone(int attack, int loop, const std::vector<Partial>& partials) {
  Wave w(static_cast<size_t>(attack + loop));
  for (size_t i = 0; i < w.size(); ++i) {
    const double onset = i < static_cast<size_t>(attack) ? std::pow(1.0 - static_cast<double>(i) / attack, 2) : 0.0;
    double x = 0;
    for (const Partial& p : partials)
      x += (p.level + p.attackLevel * onset) * std::sin(2 * Pi * p.cyclesPerLoop * static_cast<double>(i) / loop + p.phase);
    w[i] = x;
  }
  return w;
}

// Band-limited sawtooth partials: harmonics of a fundamental with `cycles` per loop, as many as fit.
void AddSaw(std::vector<Partial>& out, int cycles, int harmonics, double level, double tilt = 1.0,
            double brightness = 0) {
  for (int k = 1; k <= harmonics; ++k) {
    const double a = level / std::pow(k, tilt);
    out.push_back({cycles * k, a, 0.37 * k, brightness * a * std::min(1.0, k / 4.0)});
  }
}

struct Tuning {
  int8_t relativeNote;
  int8_t finetune;
};

// Relative note and finetune that make cell note C-4 sound `fundamental` Hz when the sample holds
// `cyclesPerLoop` periods of it in `loopFrames` frames (or, for one-shots, when it was made at `rate`).
Tuning TuneTo(double playbackRateAtC4) {
  const double semitones = 12.0 * std::log2(playbackRateAtC4 / BaseRate);
  const int relative = static_cast<int>(std::lround(semitones));
  const int finetune = static_cast<int>(std::lround((semitones - relative) * 128.0));
  return {static_cast<int8_t>(relative), static_cast<int8_t>(std::clamp(finetune, -128, 127))};
}
Tuning TuneLoop(int loopFrames, int cyclesPerLoop) { return TuneTo(MiddleC * loopFrames / cyclesPerLoop); }

// One-shots are made at this rate and played at C-4 at this rate.
constexpr double DrumRate = 22050.0;

size_t Frames(double seconds, double rate = DrumRate) { return static_cast<size_t>(seconds * rate); }

Wave MakeKick() {
  Wave w(Frames(0.38));
  Noise noise(11);
  double phase = 0;
  for (size_t i = 0; i < w.size(); ++i) {
    const double t = static_cast<double>(i) / DrumRate;
    const double freq = 48 + 150 * std::exp(-t / 0.028);
    phase += 2 * Pi * freq / DrumRate;
    const double body = std::sin(phase) * std::exp(-t / 0.22);
    const double click = noise.Next() * std::exp(-t / 0.0025) * 0.5;
    w[i] = std::tanh(1.6 * body) + click;
  }
  FadeEdges(w, 8, 600);
  return w;
}

Wave MakeSnare() {
  Wave w(Frames(0.28));
  Noise noise(23);
  HighPass hp(900, DrumRate);
  LowPass lp(7000, DrumRate);
  double phase = 0;
  for (size_t i = 0; i < w.size(); ++i) {
    const double t = static_cast<double>(i) / DrumRate;
    phase += 2 * Pi * (185 + 60 * std::exp(-t / 0.01)) / DrumRate;
    const double tone = std::sin(phase) * std::exp(-t / 0.045) * 0.7;
    const double rattle = lp(hp(noise.Next())) * std::exp(-t / 0.075);
    w[i] = tone + rattle * 1.1;
  }
  FadeEdges(w, 6, 800);
  return w;
}

Wave MakeClap() {
  Wave w(Frames(0.3));
  Noise noise(37);
  HighPass hp(1000, DrumRate);
  LowPass lp(3500, DrumRate);
  for (size_t i = 0; i < w.size(); ++i) {
    const double t = static_cast<double>(i) / DrumRate;
    double env = std::exp(-(t - 0.024) / 0.09) * (t >= 0.024);
    for (double burst : {0.0, 0.008, 0.016})
      if (t >= burst && t < burst + 0.008) env = std::max(env, std::exp(-(t - burst) / 0.003));
    w[i] = lp(hp(noise.Next())) * env;
  }
  FadeEdges(w, 6, 800);
  return w;
}

// Metal: six detuned square waves through a high-pass, the classic drum-machine cymbal recipe.
Wave MakeMetal(double seconds, double decay, uint32_t seed, double noiseShare) {
  Wave w(Frames(seconds));
  Noise noise(seed);
  HighPass hp1(6000, DrumRate), hp2(6000, DrumRate);
  const double freqs[6] = {205.3, 304.4, 369.6, 522.7, 540.0, 800.0};
  for (size_t i = 0; i < w.size(); ++i) {
    const double t = static_cast<double>(i) / DrumRate;
    double square = 0;
    for (double f : freqs) square += std::sin(2 * Pi * f * 1.7 * t) > 0 ? 1.0 : -1.0;
    const double x = square / 6 * (1 - noiseShare) + noise.Next() * noiseShare;
    w[i] = hp2(hp1(x)) * std::exp(-t / decay);
  }
  FadeEdges(w, 4, 400);
  return w;
}

Wave MakeCrash() {
  Wave w(Frames(1.6, 16726.0));
  Noise noise(41);
  HighPass hp(2500, 16726.0);
  LowPass lp(6500, 16726.0);
  for (size_t i = 0; i < w.size(); ++i) {
    const double t = static_cast<double>(i) / 16726.0;
    const double shimmer = std::sin(2 * Pi * 3100 * t) * std::sin(2 * Pi * 4470 * t) * 0.25;
    w[i] = (lp(hp(noise.Next())) + shimmer) * std::exp(-t / 0.5) * (1 - std::exp(-t / 0.003));
  }
  FadeEdges(w, 4, 3000);
  return w;
}

Wave MakeTom() {
  Wave w(Frames(0.45));
  double phase = 0;
  for (size_t i = 0; i < w.size(); ++i) {
    const double t = static_cast<double>(i) / DrumRate;
    phase += 2 * Pi * (110 + 70 * std::exp(-t / 0.05)) / DrumRate;
    w[i] = std::sin(phase) * std::exp(-t / 0.16);
  }
  FadeEdges(w, 8, 800);
  return w;
}

Wave MakeShaker() {
  Wave w(Frames(0.12));
  Noise noise(53);
  HighPass hp(4000, DrumRate);
  for (size_t i = 0; i < w.size(); ++i) {
    const double t = static_cast<double>(i) / DrumRate;
    w[i] = hp(noise.Next()) * (1 - std::exp(-t / 0.006)) * std::exp(-t / 0.035);
  }
  FadeEdges(w, 4, 300);
  return w;
}

// A low boom with a noisy, darkening tail: marks the starts of the sections.
Wave MakeImpact() {
  const double rate = 11025.0;
  Wave w(Frames(1.8, rate));
  Noise noise(67);
  LowPass lp(900, rate);
  double phase = 0;
  for (size_t i = 0; i < w.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    phase += 2 * Pi * (38 + 80 * std::exp(-t / 0.08)) / rate;
    w[i] = std::sin(phase) * std::exp(-t / 0.6) + lp(noise.Next()) * std::exp(-t / 0.35) * 0.8;
  }
  FadeEdges(w, 8, 2000);
  return w;
}

// Looped noise, swept upwards with portamento: the riser before a section.
Wave MakeRiser() {
  Wave w(8192);
  Noise noise(79);
  HighPass hp(300, DrumRate);
  LowPass lp(5000, DrumRate);
  for (double& x : w) x = lp(hp(noise.Next()));
  // Cross-fade the loop's end into its start so that the seam sounds like the rest of the noise.
  const size_t blend = 512;
  for (size_t i = 0; i < blend; ++i) {
    const double share = static_cast<double>(i) / blend;
    w[w.size() - blend + i] = w[w.size() - blend + i] * (1 - share) + w[i] * share;
  }
  RemoveDc(w);
  return w;
}

// ---------------------------------------------------------------------------------------------
// Instruments.

xm::Envelope Env(std::vector<xm::EnvelopePoint> points, int sustain = -1, int loopStart = -1, int loopEnd = -1) {
  xm::Envelope e;
  e.points = std::move(points);
  e.flags = 1;
  if (sustain >= 0) {
    e.flags |= 2;
    e.sustain = static_cast<uint8_t>(sustain);
  }
  if (loopStart >= 0) {
    e.flags |= 4;
    e.loopStart = static_cast<uint8_t>(loopStart);
    e.loopEnd = static_cast<uint8_t>(loopEnd);
  }
  return e;
}

struct Voice {
  std::string name;
  Wave wave;
  double peak = 0.95;  // of full scale
  bool sixteenBit = false;
  int loopStart = -1;  // -1: one-shot; otherwise loop from here to the end
  Tuning tuning{0, 0};
  uint8_t volume = 64;
  uint8_t panning = 128;
  xm::Envelope volumeEnvelope, panningEnvelope;
  uint16_t fadeout = 0;
  uint8_t vibratoType = 0, vibratoSweep = 0, vibratoDepth = 0, vibratoRate = 0;
};

xm::Instrument Build(const Voice& v) {
  xm::Instrument inst;
  inst.name = v.name;
  xm::Sample s;
  s.name = v.name;
  s.sixteenBit = v.sixteenBit;
  s.frames = Quantise(v.wave, v.peak, v.sixteenBit);
  if (v.loopStart >= 0) {
    s.loopType = 1;
    s.loopStart = static_cast<uint32_t>(v.loopStart);
    s.loopLength = static_cast<uint32_t>(s.frames.size()) - s.loopStart;
  }
  s.volume = v.volume;
  s.panning = v.panning;
  s.relativeNote = v.tuning.relativeNote;
  s.finetune = v.tuning.finetune;
  inst.samples.push_back(std::move(s));
  inst.volume = v.volumeEnvelope;
  inst.panning = v.panningEnvelope;
  inst.fadeout = v.fadeout;
  inst.vibratoType = v.vibratoType;
  inst.vibratoSweep = v.vibratoSweep;
  inst.vibratoDepth = v.vibratoDepth;
  inst.vibratoRate = v.vibratoRate;
  return inst;
}

Voice OneShot(std::string name, Wave wave, double rate, uint8_t volume, uint8_t panning = 128) {
  Voice v;
  v.name = std::move(name);
  v.wave = std::move(wave);
  v.tuning = TuneTo(rate);
  v.volume = volume;
  v.panning = panning;
  return v;
}

// A looped tone with `cycles` fundamental periods in its `loop` frames.
Voice Tone(std::string name, int attack, int loop, int cycles, const std::vector<Partial>& partials) {
  Voice v;
  v.name = std::move(name);
  v.wave = LoopedTone(attack, loop, partials);
  RemoveDc(v.wave, static_cast<size_t>(attack));
  v.loopStart = attack;
  v.tuning = TuneLoop(loop, cycles);
  return v;
}

std::vector<xm::Instrument> MakeInstruments() {
  std::vector<Voice> voices;
  voices.push_back(OneShot("kick", MakeKick(), DrumRate, 64));
  voices.push_back(OneShot("snare", MakeSnare(), DrumRate, 56));
  voices.push_back(OneShot("clap", MakeClap(), DrumRate, 44, 140));
  voices.push_back(OneShot("closed hat", MakeMetal(0.09, 0.022, 89, 0.35), DrumRate, 30, 160));
  voices.push_back(OneShot("open hat", MakeMetal(0.5, 0.16, 97, 0.35), DrumRate, 26, 96));
  voices.push_back(OneShot("crash", MakeCrash(), 16726.0, 36, 100));

  {  // Saw bass: bright at the onset, darker in the loop, like a closing filter.
    std::vector<Partial> p;
    AddSaw(p, 1, 28, 1.0, 1.15, 1.4);
    Voice v = Tone("saw bass", 1024, 128, 1, p);
    v.volume = 48;
    v.volumeEnvelope = Env({{0, 64}, {6, 46}, {40, 36}}, 2);
    v.fadeout = 3000;
    voices.push_back(std::move(v));
  }
  {  // Sub bass: one 172-frame period, 16-bit for a clean sine.
    Voice v = Tone("sub bass", 0, 172, 1, {{1, 1.0}, {2, 0.12, 0.5}, {3, 0.05}});
    v.sixteenBit = true;
    v.volume = 40;
    v.volumeEnvelope = Env({{0, 64}, {10, 56}}, 1);
    v.fadeout = 2400;
    voices.push_back(std::move(v));
  }
  {  // Pad: three saws a few cents apart beat slowly against each other over the 8192-frame loop.
    std::vector<Partial> p;
    for (int c : {128, 127, 129}) AddSaw(p, c, 22, c == 128 ? 1.0 : 0.8, 1.25);
    Voice v = Tone("saw pad", 0, 8192, 128, p);
    v.volume = 28;
    v.volumeEnvelope = Env({{0, 0}, {14, 64}, {40, 52}, {110, 0}}, 2);
    v.panningEnvelope = Env({{0, 32}, {60, 44}, {120, 20}, {180, 32}}, -1, 0, 3);
    v.fadeout = 600;
    v.vibratoType = 0, v.vibratoSweep = 60, v.vibratoDepth = 3, v.vibratoRate = 6;
    voices.push_back(std::move(v));
  }
  {  // Strings: softer slope, two voices, slow attack.
    std::vector<Partial> p;
    AddSaw(p, 64, 18, 1.0, 1.6);
    AddSaw(p, 65, 18, 0.7, 1.6);
    Voice v = Tone("strings", 0, 8192, 64, p);
    v.volume = 30;
    v.volumeEnvelope = Env({{0, 0}, {30, 64}, {60, 56}, {150, 0}}, 2);
    v.panningEnvelope = Env({{0, 32}, {80, 14}, {160, 50}, {240, 32}}, -1, 0, 3);
    v.fadeout = 500;
    v.vibratoType = 0, v.vibratoSweep = 40, v.vibratoDepth = 4, v.vibratoRate = 12;
    voices.push_back(std::move(v));
  }
  {  // Lead: two saws 1/64 apart subtract into a pulse whose width sweeps once per loop.
    std::vector<Partial> p;
    AddSaw(p, 64, 16, 1.0, 1.0, 0.6);
    for (int k = 1; k <= 16; ++k) p.push_back({65 * k, -0.85 / k, 0.9 * k});
    Voice v = Tone("pulse lead", 2048, 4096, 64, p);
    v.volume = 40;
    v.volumeEnvelope = Env({{0, 40}, {2, 64}, {12, 50}, {40, 0}}, 2);
    v.fadeout = 1200;
    v.vibratoType = 0, v.vibratoSweep = 36, v.vibratoDepth = 8, v.vibratoRate = 20;
    voices.push_back(std::move(v));
  }
  {  // Bright lead: saw with an octave sine under it, for the second theme.
    std::vector<Partial> p;
    AddSaw(p, 32, 20, 1.0, 1.1, 0.8);
    AddSaw(p, 33, 12, 0.35, 1.3);
    p.push_back({16, 0.5, 0.0});
    Voice v = Tone("bright lead", 1024, 2048, 32, p);
    v.volume = 36;
    v.volumeEnvelope = Env({{0, 48}, {3, 64}, {16, 54}, {50, 0}}, 2);
    v.fadeout = 1000;
    v.vibratoType = 0, v.vibratoSweep = 24, v.vibratoDepth = 10, v.vibratoRate = 22;
    voices.push_back(std::move(v));
  }
  {  // Pluck: a hollow square that dies quickly; the arpeggios.
    std::vector<Partial> p;
    for (int k = 1; k <= 19; k += 2) p.push_back({k, 1.0 / k, 0, 0.6 / k});
    Voice v = Tone("square pluck", 256, 64, 1, p);
    v.volume = 30;
    v.volumeEnvelope = Env({{0, 64}, {5, 30}, {16, 10}, {36, 0}});
    voices.push_back(std::move(v));
  }
  {  // Stab: bright saw chord hits, with the arpeggio effect making the chord.
    std::vector<Partial> p;
    AddSaw(p, 32, 20, 1.0, 1.0, 1.0);
    Voice v = Tone("saw stab", 512, 2048, 32, p);
    v.volume = 30;
    v.volumeEnvelope = Env({{0, 64}, {4, 40}, {14, 12}, {24, 0}});
    voices.push_back(std::move(v));
  }
  {  // Bell: inharmonic partials ring only in the onset; the loop keeps the harmonic ones.
    std::vector<Partial> p = {{8, 1.0}, {16, 0.35, 0.3}, {24, 0.18, 0.9}, {32, 0.1, 0.2}};
    p.push_back({22, 0, 0, 0.5});  // 2.76 times the fundamental, an untuned strike tone
    p.push_back({43, 0, 0, 0.3});
    Voice v = Tone("bell", 2048, 512, 8, p);
    v.volume = 34;
    v.panning = 180;
    v.volumeEnvelope = Env({{0, 64}, {8, 40}, {50, 14}, {120, 0}});
    v.vibratoType = 0, v.vibratoSweep = 0, v.vibratoDepth = 2, v.vibratoRate = 30;
    voices.push_back(std::move(v));
  }
  {
    Voice v = OneShot("riser", MakeRiser(), DrumRate, 40);
    v.loopStart = 0;
    v.volumeEnvelope = Env({{0, 4}, {150, 64}, {160, 64}}, 2);
    v.panningEnvelope = Env({{0, 10}, {40, 54}, {80, 10}}, -1, 0, 2);
    v.fadeout = 4000;
    voices.push_back(std::move(v));
  }
  voices.push_back(OneShot("impact", MakeImpact(), 11025.0, 48));
  voices.push_back(OneShot("tom", MakeTom(), DrumRate, 48));
  voices.push_back(OneShot("shaker", MakeShaker(), DrumRate, 24, 170));
  {  // Flute: a soft near-sine with breath in the onset, for the counter-melody.
    std::vector<Partial> p = {{1, 1.0}, {2, 0.08, 0.4}, {3, 0.12}, {5, 0.03}};
    for (int k = 6; k <= 24; ++k) p.push_back({k, 0, 0.7 * k, 0.25 / k});
    Voice v = Tone("flute", 384, 128, 1, p);
    v.volume = 34;
    v.panning = 170;
    v.volumeEnvelope = Env({{0, 0}, {4, 60}, {10, 50}, {30, 0}}, 2);
    v.fadeout = 1000;
    v.vibratoType = 0, v.vibratoSweep = 20, v.vibratoDepth = 6, v.vibratoRate = 16;
    voices.push_back(std::move(v));
  }

  std::vector<xm::Instrument> out;
  for (const Voice& v : voices) out.push_back(Build(v));
  return out;
}

// ---------------------------------------------------------------------------------------------
// Composition. D minor; a bar is 16 rows (1.28 s), a pattern four bars.

// "D5" or "A#4" to a cell note, C-4 = 49.
int ParseNote(std::string_view s) {
  static constexpr int Semitone[7] = {9, 11, 0, 2, 4, 5, 7};  // A..G
  int n = Semitone[s[0] - 'A'];
  size_t i = 1;
  if (i < s.size() && s[i] == '#') n += 1, ++i;
  if (i < s.size() && s[i] == 'b') n -= 1, ++i;
  return (s[i] - '0') * 12 + n + 1;
}

struct Chord {
  const char* name;
  int bass;                // cell note of the root in the bass register
  std::array<int, 3> pad;  // voicing around C-4..B-4
  bool minor;
};

Chord MakeChord(const char* name, const char* bass, const char* a, const char* b, const char* c, bool minor) {
  return {name, ParseNote(bass), {ParseNote(a), ParseNote(b), ParseNote(c)}, minor};
}

const Chord Dm = MakeChord("Dm", "D2", "D4", "F4", "A4", true);
const Chord Bb = MakeChord("Bb", "A#1", "D4", "F4", "A#4", false);
const Chord F = MakeChord("F", "F2", "C4", "F4", "A4", false);
const Chord C = MakeChord("C", "C2", "C4", "E4", "G4", false);
const Chord A = MakeChord("A", "A1", "C#4", "E4", "A4", false);
const Chord Gm = MakeChord("Gm", "G1", "D4", "G4", "A#4", true);

using Progression = std::array<Chord, 4>;

class Score {
 public:
  explicit Score(int rows) { pattern_.rows = rows; pattern_.cells.resize(static_cast<size_t>(rows) * ChannelCount); }
  int rows() const { return pattern_.rows; }
  xm::Cell& At(int row, int channel) { return pattern_.at(row, channel, ChannelCount); }
  void Note(int row, int channel, int note, uint8_t instrument, int volume = -1) {
    if (row < 0 || row >= rows()) return;
    xm::Cell& c = At(row, channel);
    c.note = static_cast<uint8_t>(note);
    c.instrument = instrument;
    c.volume = volume >= 0 ? Volume(volume) : 0;
  }
  void Off(int row, int channel) {
    if (row >= 0 && row < rows() && At(row, channel).note == 0) At(row, channel).note = KeyOff;
  }
  void Effect(int row, int channel, uint8_t effect, uint8_t param) {
    if (row < 0 || row >= rows()) return;
    At(row, channel).effect = effect;
    At(row, channel).param = param;
  }
  // Panning for a channel's notes: an instrument number resets panning to the sample's default, so
  // every note that carries one gets the set-panning effect too, unless its effect column is in use.
  void Pan(int channel, int panning) { panning_[static_cast<size_t>(channel)] = panning; }
  xm::Pattern Take() {
    // A held note that reaches the end of a pattern gets no key-off inside it; a melodic channel
    // that this pattern leaves empty at its start releases whatever the previous pattern left there.
    for (int ch : {ChBass, ChSub, ChPad1, ChPad2, ChPad3, ChLead, ChLeadEcho, ChCounter, ChCounterEcho,
                   ChStrings1, ChStrings2, ChStab, ChRiser, ChBell, ChHigh})
      if (At(0, ch).note == 0 && At(0, ch).instrument == 0) At(0, ch).note = KeyOff;
    for (int row = 0; row < rows(); ++row)
      for (int ch = 0; ch < ChannelCount; ++ch) {
        xm::Cell& c = At(row, ch);
        const int panning = panning_[static_cast<size_t>(ch)];
        if (panning >= 0 && c.instrument != 0 && c.effect == 0 && c.param == 0) {
          c.effect = FxPanning;
          c.param = static_cast<uint8_t>(panning);
        }
      }
    return std::move(pattern_);
  }

 private:
  xm::Pattern pattern_;
  std::array<int, ChannelCount> panning_ = [] {
    std::array<int, ChannelCount> a;
    a.fill(-1);
    return a;
  }();
};

// Drum lanes as text, one character per row: X loud, x normal, o ghost, . nothing; repeats to fill.
void DrumLane(Score& s, int channel, uint8_t instrument, std::string_view lane, int loud, int note = 49) {
  for (int row = 0; row < s.rows(); ++row) {
    const char ch = lane[static_cast<size_t>(row) % lane.size()];
    const int volume = ch == 'X' ? loud : ch == 'x' ? loud * 3 / 4 : ch == 'o' ? loud * 2 / 5 : -1;
    if (volume >= 0) s.Note(row, channel, note, instrument, volume);
  }
}

// A melody as text: "D5:4" plays D-5 for four rows, "r:2" rests; a "~" suffix adds vibrato on
// the held rows, a "/" suffix slides into the note from the previous one. Notes end with a key-off
// unless the next note follows at once.
void Melody(Score& s, int channel, uint8_t instrument, std::string_view text, int volume, int startRow = 0,
            int transpose = 0) {
  int row = startRow;
  int previousEnd = -1;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    if (i >= text.size()) break;
    size_t end = text.find(' ', i);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view token = text.substr(i, end - i);
    i = end;
    const size_t colon = token.find(':');
    const std::string_view pitch = token.substr(0, colon);
    std::string_view rest = token.substr(colon + 1);
    const bool vibrato = rest.find('~') != std::string_view::npos;
    const bool slide = rest.find('/') != std::string_view::npos;
    const int length = std::atoi(std::string(rest).c_str());
    if (pitch != "r") {
      if (previousEnd >= 0 && previousEnd < row) s.Off(previousEnd, channel);
      const int note = ParseNote(pitch) + transpose;
      if (slide && previousEnd == row) {
        s.Note(row, channel, note, 0);
        s.Effect(row, channel, FxTonePorta, 0x0C);  // 48 period units a tick: a tone in one row
      } else {
        s.Note(row, channel, note, instrument, volume);
      }
      if (vibrato)
        for (int r = row + 4; r < row + length; ++r) s.Effect(r, channel, FxVibrato, r == row + 4 ? 0x53 : 0);
      previousEnd = row + length;
    }
    row += length;
  }
  if (previousEnd >= 0) s.Off(previousEnd, channel);
}

// The same notes three rows later, quieter and panned away: a tape echo written into the pattern.
void Echo(Score& s, int from, int to, int volume, int panning, int delay = 3) {
  for (int row = s.rows() - 1; row >= 0; --row) {
    const xm::Cell src = s.At(row, from);
    if (src.note == 0 || row + delay >= s.rows()) continue;
    xm::Cell& dst = s.At(row + delay, to);
    dst.note = src.note;
    dst.instrument = src.instrument;
    dst.volume = src.instrument != 0 ? Volume(volume) : 0;
  }
  s.Pan(to, panning);
}

// Pads hold the chord for the bar. Chord changes come as notes without instrument, so the envelope
// stays at its sustain level and the chord glides into the next one without a new attack.
void Pads(Score& s, const Progression& chords, int volume, bool fadeIn = false) {
  const int channels[3] = {ChPad1, ChPad2, ChPad3};
  const int panning[3] = {72, 128, 184};
  for (int bar = 0; bar < s.rows() / BarRows; ++bar)
    for (int v = 0; v < 3; ++v) {
      const int row = bar * BarRows;
      if (bar == 0) {
        s.Note(row, channels[v], chords[bar].pad[v], Pad, fadeIn ? 0 : volume);
        s.Pan(channels[v], panning[v]);
      } else {
        s.Note(row, channels[v], chords[bar].pad[v], 0);
      }
    }
  // The fade-in: each A10 raises the volume by one on each of the row's three later ticks.
  if (fadeIn)
    for (int row = 1, raised = 0; row < s.rows(); ++row)
      if (raised + 3 <= volume * row / (s.rows() - 1)) {
        for (int c : channels) s.Effect(row, c, FxVolumeSlide, 0x10);
        raised += 3;
      }
}

void StringsPart(Score& s, const Progression& chords, int volume) {
  for (int bar = 0; bar < s.rows() / BarRows; ++bar) {
    const int row = bar * BarRows;
    const uint8_t inst = bar == 0 ? Strings : 0;
    s.Note(row, ChStrings1, chords[bar].pad[2] + 12, inst, bar == 0 ? volume : -1);
    s.Note(row, ChStrings2, chords[bar].pad[1] + 12, inst, bar == 0 ? volume : -1);
  }
  s.Pan(ChStrings1, 40);
  s.Pan(ChStrings2, 216);
}

// Bass lines as text per bar: R root, O octave, F fifth, m minor third / M major third, - key off.
void BassLine(Score& s, const Progression& chords, std::string_view lane, int volume) {
  for (int row = 0; row < s.rows(); ++row) {
    const Chord& chord = chords[static_cast<size_t>(row / BarRows) % 4];
    const char ch = lane[static_cast<size_t>(row) % lane.size()];
    int offset = -1;
    switch (ch) {
      case 'R': offset = 0; break;
      case 'O': offset = 12; break;
      case 'F': offset = 7; break;
      case 'm': offset = chord.minor ? 3 : 4; break;
      case '-': s.Off(row, ChBass); break;
      default: break;
    }
    if (offset >= 0) s.Note(row, ChBass, chord.bass + offset, Bass, row % 4 == 0 ? volume : volume * 4 / 5);
  }
}

void SubLine(Score& s, const Progression& chords, int volume) {
  for (int bar = 0; bar < s.rows() / BarRows; ++bar) {
    s.Note(bar * BarRows, ChSub, chords[bar].bass + 12, SubBass, volume);
    s.Off(bar * BarRows + 14, ChSub);
  }
}

// Sixteenth-note arpeggios over the chord, two octaves up and down, with their echo.
void Arpeggio(Score& s, const Progression& chords, int volume, int from = 0, int octave = 12) {
  static constexpr int Order[8] = {0, 1, 2, 3, 4, 3, 2, 1};
  for (int row = from; row < s.rows(); ++row) {
    const Chord& chord = chords[static_cast<size_t>(row / BarRows) % 4];
    const int step = Order[row % 8];
    const int note = chord.pad[step % 3] + 12 * (step / 3) + octave;
    s.Note(row, ChPluck, note, Pluck, row % 4 == 0 ? volume : volume * 3 / 4);
  }
  Echo(s, ChPluck, ChPluckEcho, volume / 2, 200);
  s.Pan(ChPluck, 70);
}

// Offbeat chord stabs: one channel plays the whole triad with the arpeggio effect.
void Stabs(Score& s, const Progression& chords, std::string_view lane, int volume) {
  for (int row = 0; row < s.rows(); ++row) {
    const char ch = lane[static_cast<size_t>(row) % lane.size()];
    if (ch == '.') continue;
    const Chord& chord = chords[static_cast<size_t>(row / BarRows) % 4];
    s.Note(row, ChStab, chord.bass + 36, Stab, ch == 'X' ? volume : volume * 2 / 3);
    s.Effect(row, ChStab, FxArpeggio, chord.minor ? 0x37 : 0x47);
  }
}

void CrashHit(Score& s, int row, int volume = 48) { s.Note(row, ChCrash, 49, Crash, volume); }

void RiserSweep(Score& s, int fromRow, int toRow) {
  s.Note(fromRow, ChRiser, ParseNote("C4"), Riser, 44);
  for (int row = fromRow + 1; row < toRow; ++row) s.Effect(row, ChRiser, FxPortaUp, 0x02);
  s.Effect(toRow - 1, ChRiser, FxExtended, ExtNoteCut | 3);
}

// Drum grooves, 16 rows a bar.
constexpr std::string_view KickTwoStep = "X.........X.....";
constexpr std::string_view KickTwoStepB = "X.........X...x.";
constexpr std::string_view SnareTwoStep = "....X.......X...";
constexpr std::string_view HatEighths = "x.o.x.o.x.o.x.o.";
constexpr std::string_view HatSixteenths = "xoxoxoxoxoxoxoxo";
constexpr std::string_view OpenHatLast = "..............x.";

// A snare fill over the last bar of a pattern: the groove's first 12 rows of the bar, then a roll.
void SnareFill(Score& s, int bar, bool withToms) {
  const int base = bar * BarRows;
  for (int row = base; row < base + BarRows; ++row) s.At(row, ChSnare) = {};
  s.Note(base + 4, ChSnare, 49, Snare, 56);
  s.Note(base + 10, ChSnare, 49, Snare, 30);
  s.Note(base + 12, ChSnare, 49, Snare, 44);
  s.Note(base + 13, ChSnare, 49, Snare, 48);
  s.Note(base + 14, ChSnare, 49, Snare, 54);
  s.Note(base + 15, ChSnare, 49, Snare, 60);
  if (withToms) {
    const char* toms[4] = {"E4", "C4", "A3", "F3"};
    for (int i = 0; i < 4; ++i) s.Note(base + 8 + i * 1 + (i > 1 ? 1 : 0), ChTom, ParseNote(toms[i]), Tom, 48);
  }
}

void ThemeDrums(Score& s, bool fillAtEnd) {
  DrumLane(s, ChKick, Kick, std::string(KickTwoStep) + std::string(KickTwoStepB), 64);
  DrumLane(s, ChSnare, Snare, SnareTwoStep, 56);
  // A ghost note slips in before the second backbeat of every other bar, a touch late (note delay).
  for (int bar = 1; bar < 4; bar += 2) {
    s.Note(bar * BarRows + 10, ChSnare, 49, Snare, 18);
    s.Effect(bar * BarRows + 10, ChSnare, FxExtended, ExtNoteDelay | 2);
  }
  DrumLane(s, ChHat, ClosedHat, HatEighths, 58);
  DrumLane(s, ChOpenHat, OpenHat, OpenHatLast, 44);
  if (fillAtEnd) SnareFill(s, 3, true);
}

const Progression ThemeChords = {Dm, Bb, F, C};
const Progression AnswerChords = {Dm, Bb, C, A};
const Progression SecondChords = {Bb, F, Gm, Dm};
const Progression SecondAnswer = {Bb, F, C, A};
const Progression BridgeChords = {Gm, Bb, C, A};
const Progression BreakChords = {Bb, C, Dm, A};

// The hook, its answer and the second theme, one bar of 16 rows per group.
constexpr std::string_view Hook =
    "D5:3 r:1 A4:2 C5:2 D5:4 F5:2 E5:2 "
    "D5:6 C5:2 A#4:4 A4:4 "
    "A4:3 r:1 C5:2 F5:2 E5:4 C5:2 D5:2 "
    "E5:6 D5:2 C5:2 E5:2 G5:4~";
constexpr std::string_view Answer =
    "D5:3 r:1 A4:2 C5:2 D5:4 F5:2 E5:2 "
    "F5:4 E5:2 D5:2 C5:4 D5:4 "
    "E5:3 r:1 G5:2 E5:2 C5:4 E5:2 G5:2 "
    "A5:8~ G5:2 E5:2 C#5:4";
constexpr std::string_view HookToSecond =
    "D5:3 r:1 A4:2 C5:2 D5:4 F5:2 E5:2 "
    "D5:6 C5:2 A#4:4 A4:4 "
    "A4:3 r:1 C5:2 F5:2 A5:4 G5:2 F5:2 "
    "E5:4 F5:2 G5:2 A5:2 G5:2 E5:2 C5:2";
constexpr std::string_view Second =
    "F5:6 D5:2 F5:4 G5:4 "
    "A5:8/~ G5:4 F5:4 "
    "G5:6 A#5:2 A5:4 G5:4 "
    "F5:8~ E5:4 D5:4";
constexpr std::string_view SecondReply =
    "F5:6 D5:2 F5:4 G5:4 "
    "A5:6 C6:2 A5:4 F5:4 "
    "G5:8~ E5:4 C5:4 "
    "C#5:4 E5:4 A5:8/~";
constexpr std::string_view Bridge =
    "D6:6 C6:2 A#5:4 A5:4 "
    "F5:8~ D5:4 F5:4 "
    "E5:6 G5:2 C6:4 A#5:4 "
    "A5:4 E5:2 B5:2 C#6:8/~";
// Counter-melodies: slow chord tones under the lead.
constexpr std::string_view CounterTheme = "F4:8 E4:8 D4:8 F4:8 C4:8 F4:8 E4:8 G4:8";
constexpr std::string_view CounterAnswer = "A4:8 F4:8 F4:8 D4:8 E4:8 G4:8 E4:8 C#4:8";
constexpr std::string_view CounterSecond = "D5:8 C5:8 C5:8 A4:8 A#4:8 D5:8 A4:16";
constexpr std::string_view CounterSecondReply = "D5:8 C5:8 C5:8 A4:8 G4:8 C5:8 C#5:16";
constexpr std::string_view CounterBridge = "A#4:8 D5:8 D5:8 F5:8 E5:8 C5:8 C#5:16";

constexpr std::string_view DriveBass = "R..R..O.R.R..OF.";
constexpr std::string_view HalfBass = "R.....R...R..O..";

// Order 0: the loading screen. Pads swell in, a bell hints at the hook, the arpeggio enters.
xm::Pattern Intro() {
  Score s(Rows);
  Pads(s, ThemeChords, 26, true);
  s.Note(0, ChImpact, 49, Impact, 40);
  Melody(s, ChBell, Bell, "D5:3 r:1 A4:2 C5:2 D5:8 r:16 A4:3 r:1 C5:2 F5:2 E5:8 r:16", 36);
  Arpeggio(s, ThemeChords, 26, 32);
  for (int row = 32; row < Rows; row += 4) s.At(row, ChPluck).volume = Volume(10 + (row - 32) / 2);
  DrumLane(s, ChShaker, Shaker, "................................x.o.x.o.x.o.x.o.x.o.x.o.x.ox.ox.ox", 40);
  return s.Take();
}

// Order 1: the build. Kick on the beat, the bass enters, the bar grows denser into a snare roll.
xm::Pattern Build() {
  Score s(Rows);
  const Progression chords = {Dm, Bb, C, A};
  Pads(s, chords, 26);
  StringsPart(s, chords, 18);
  Arpeggio(s, chords, 34);
  DrumLane(s, ChKick, Kick, "X.......X.......X.......X.......X...X...X...X...X...X...X.X.X.X.", 60);
  DrumLane(s, ChHat, ClosedHat, "..x...x...x...x...x...x...x...x.x.x.x.x.x.x.x.x.xoxoxoxoxoxoxoxo", 44);
  for (int i = 0; i < 16; ++i) s.Note(48 + i, ChSnare, 49, Snare, 16 + i * 3);
  BassLine(s, chords, "R...............R...............R..R..O.R.R..OF.R..R..O.R.R..OF.", 60);
  RiserSweep(s, 32, 64);
  // The stab plays the dominant's chord as a rising arpeggio-effect hit on the last beats.
  Stabs(s, chords, "................................................X...X...X...X.X.", 60);
  return s.Take();
}

// Orders 2-4: the theme with the logo. A: hook; B: its answer with counter-melody; C: into the second theme.
xm::Pattern ThemeA() {
  Score s(Rows);
  ThemeDrums(s, false);
  CrashHit(s, 0);
  s.Note(0, ChImpact, 49, Impact, 36);
  BassLine(s, ThemeChords, DriveBass, 60);
  Pads(s, ThemeChords, 22);
  Arpeggio(s, ThemeChords, 24);
  Melody(s, ChLead, Lead, Hook, 62);
  Echo(s, ChLead, ChLeadEcho, 18, 60);
  return s.Take();
}

xm::Pattern ThemeB() {
  Score s(Rows);
  ThemeDrums(s, false);
  BassLine(s, AnswerChords, DriveBass, 60);
  Pads(s, AnswerChords, 22);
  Arpeggio(s, AnswerChords, 24);
  Melody(s, ChLead, Lead, Answer, 62);
  Echo(s, ChLead, ChLeadEcho, 18, 60);
  Melody(s, ChCounter, Flute, CounterAnswer, 24);
  DrumLane(s, ChClap, Clap, "............X...", 40);
  return s.Take();
}

xm::Pattern ThemeC() {
  Score s(Rows);
  ThemeDrums(s, true);
  BassLine(s, ThemeChords, DriveBass, 60);
  Pads(s, ThemeChords, 22);
  StringsPart(s, ThemeChords, 16);
  Arpeggio(s, ThemeChords, 24);
  Melody(s, ChLead, Lead, HookToSecond, 62);
  Echo(s, ChLead, ChLeadEcho, 18, 60);
  Melody(s, ChCounter, Flute, CounterTheme, 24);
  DrumLane(s, ChClap, Clap, "............X...", 40);
  RiserSweep(s, 48, 64);
  return s.Take();
}

// Orders 5-8: the stars. Half-time drums, sub bass, the bright lead's second theme over strings.
void SecondDrums(Score& s, bool fill) {
  DrumLane(s, ChKick, Kick, "X.........X.....X.....X...X.....", 64);
  DrumLane(s, ChSnare, Snare, "........X.......", 56);
  DrumLane(s, ChClap, Clap, "........X.......", 36);
  DrumLane(s, ChHat, ClosedHat, HatSixteenths, 50);
  // Hats lean left and right on alternate beats.
  for (int row = 0; row < s.rows(); ++row)
    if (s.At(row, ChHat).instrument != 0) s.Effect(row, ChHat, FxPanning, (row / 4) % 2 ? 176 : 96);
  DrumLane(s, ChShaker, Shaker, "..x...x...x...x.", 40);
  DrumLane(s, ChOpenHat, OpenHat, "......x.......x.", 36);
  if (fill) SnareFill(s, 3, true);
}

xm::Pattern SecondA() {
  Score s(Rows);
  SecondDrums(s, false);
  CrashHit(s, 0);
  s.Note(0, ChImpact, 49, Impact, 40);
  SubLine(s, SecondChords, 30);
  BassLine(s, SecondChords, HalfBass, 52);
  StringsPart(s, SecondChords, 19);
  Pads(s, SecondChords, 17);
  Melody(s, ChLead, BrightLead, Second, 57);
  Echo(s, ChLead, ChLeadEcho, 16, 200);
  Melody(s, ChCounter, Flute, CounterSecond, 20);
  Stabs(s, SecondChords, "......x.......x.", 45);
  return s.Take();
}

xm::Pattern SecondB() {
  Score s(Rows);
  SecondDrums(s, true);
  SubLine(s, SecondAnswer, 30);
  BassLine(s, SecondAnswer, HalfBass, 52);
  StringsPart(s, SecondAnswer, 19);
  Pads(s, SecondAnswer, 17);
  Melody(s, ChLead, BrightLead, SecondReply, 57);
  Echo(s, ChLead, ChLeadEcho, 16, 200);
  Melody(s, ChCounter, Flute, CounterSecondReply, 20);
  Arpeggio(s, SecondAnswer, 20, 32, 12);
  return s.Take();
}

xm::Pattern SecondBridge() {
  Score s(Rows);
  SecondDrums(s, true);
  CrashHit(s, 0);
  SubLine(s, BridgeChords, 30);
  BassLine(s, BridgeChords, DriveBass, 56);
  StringsPart(s, BridgeChords, 20);
  Pads(s, BridgeChords, 17);
  Melody(s, ChLead, BrightLead, Bridge, 57);
  Echo(s, ChLead, ChLeadEcho, 16, 200);
  Melody(s, ChCounter, Flute, CounterBridge, 20);
  Arpeggio(s, BridgeChords, 22, 0, 12);
  return s.Take();
}

// Order 9: the breakdown while the last stars drift off. Drums drop out, the bell recalls the hook,
// a riser and a snare roll lead into the finale.
xm::Pattern Breakdown() {
  Score s(Rows);
  Pads(s, BreakChords, 23);
  StringsPart(s, BreakChords, 20);
  SubLine(s, BreakChords, 27);
  Melody(s, ChBell, Bell, "D5:3 r:1 A4:2 C5:2 D5:4 F5:2 E5:2 D5:6 C5:2 A#4:4 A4:4 "
                          "A4:3 r:1 C5:2 F5:2 E5:4 C5:2 D5:2 E5:8 C#5:8", 40);
  Arpeggio(s, BreakChords, 20, 0, 12);
  DrumLane(s, ChKick, Kick, "X...............X...............X.......X.......X...X...X.X.X.X.", 56);
  for (int i = 0; i < 16; ++i) s.Note(48 + i, ChSnare, 49, Snare, 14 + i * 3);
  DrumLane(s, ChHat, ClosedHat, "................................x.x.x.x.x.x.x.x.xoxoxoxoxoxoxoxo", 40);
  RiserSweep(s, 16, 64);
  return s.Take();
}

// Orders 10-13: the trail. The hook returns with everything: clap on the backbeat, stabs, strings,
// the bright lead doubling an octave up and the flute's counter-melody.
xm::Pattern FinaleA() {
  Score s(Rows);
  ThemeDrums(s, false);
  DrumLane(s, ChClap, Clap, "....X.......X...", 40);
  DrumLane(s, ChShaker, Shaker, "..x...x...x...x.", 36);
  CrashHit(s, 0, 56);
  s.Note(0, ChImpact, 49, Impact, 44);
  BassLine(s, ThemeChords, DriveBass, 60);
  SubLine(s, ThemeChords, 24);
  Pads(s, ThemeChords, 20);
  StringsPart(s, ThemeChords, 17);
  Arpeggio(s, ThemeChords, 20, 0, 12);
  Melody(s, ChLead, Lead, Hook, 62);
  Melody(s, ChHigh, BrightLead, Hook, 22, 0, 12);
  s.Pan(ChHigh, 176);
  Melody(s, ChCounter, Flute, CounterTheme, 22);
  Echo(s, ChCounter, ChCounterEcho, 14, 60);
  Stabs(s, ThemeChords, "......x.......x.", 39);
  return s.Take();
}

xm::Pattern FinaleB() {
  Score s(Rows);
  ThemeDrums(s, true);
  DrumLane(s, ChClap, Clap, "....X.......X...", 40);
  DrumLane(s, ChShaker, Shaker, "..x...x...x...x.", 36);
  BassLine(s, AnswerChords, DriveBass, 60);
  SubLine(s, AnswerChords, 24);
  Pads(s, AnswerChords, 20);
  StringsPart(s, AnswerChords, 17);
  Arpeggio(s, AnswerChords, 20, 0, 12);
  Melody(s, ChLead, Lead, Answer, 62);
  Melody(s, ChHigh, BrightLead, Answer, 22, 0, 12);
  s.Pan(ChHigh, 176);
  Melody(s, ChCounter, Flute, CounterAnswer, 22);
  Echo(s, ChCounter, ChCounterEcho, 14, 60);
  Stabs(s, AnswerChords, "......x.......x.", 39);
  return s.Take();
}

// Order 14, 32 rows: the last chord on D, a crash and a boom, everything let go to ring out.
xm::Pattern Ending() {
  Score s(LastRows);
  s.Note(0, ChKick, 49, Kick, 64);
  s.Note(0, ChCrash, 49, Crash, 56);
  s.Note(0, ChImpact, 49, Impact, 48);
  s.Note(0, ChBass, Dm.bass, Bass, 52);
  s.Note(0, ChSub, Dm.bass + 12, SubBass, 30);
  const Progression chords = {Dm, Dm, Dm, Dm};
  Pads(s, chords, 22);
  StringsPart(s, chords, 18);
  s.Note(0, ChLead, ParseNote("D5"), Lead, 62);
  for (int row = 4; row < 24; ++row) s.Effect(row, ChLead, FxVibrato, row == 4 ? 0x53 : 0);
  s.Note(0, ChBell, ParseNote("A5"), Bell, 36);
  s.Note(4, ChBell, ParseNote("D6"), Bell, 28);
  for (int c : {ChBass, ChSub, ChPad1, ChPad2, ChPad3, ChStrings1, ChStrings2, ChLead}) s.Off(24, c);
  return s.Take();
}

xm::Song Compose() {
  xm::Song song;
  song.name = "pelvoxa01";
  song.tracker = "pelvoxa make_song";
  song.channels = ChannelCount;
  song.speed = 4;
  song.bpm = 125;
  song.linear = true;
  song.restart = 5;
  song.patterns = {Intro(),  Build(),        ThemeA(),       ThemeB(),    ThemeC(),  SecondA(),
                   SecondB(), SecondBridge(), Breakdown(), FinaleA(), FinaleB(), Ending()};
  //             build     theme         stars          breakdown  trail         end
  song.orders = {0, 1, /**/ 2, 3, 4, /**/ 5, 6, 5, 7, /**/ 8, /**/ 9, 10, 9, 10, /**/ 11};
  song.instruments = MakeInstruments();
  return song;
}

// Clears every cell that does not play `instrument`, so that its level can be measured alone.
void KeepOnly(xm::Song& song, int instrument) {
  for (xm::Pattern& p : song.patterns) {
    std::vector<int> owner(ChannelCount, 0);
    for (int row = 0; row < p.rows; ++row)
      for (int ch = 0; ch < ChannelCount; ++ch) {
        xm::Cell& c = p.at(row, ch, ChannelCount);
        if (c.instrument != 0) owner[static_cast<size_t>(ch)] = c.instrument;
        if (owner[static_cast<size_t>(ch)] != instrument) c = {};
      }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string path;
  int solo = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--solo") == 0 && i + 1 < argc) {
      solo = std::atoi(argv[++i]);
    } else {
      path = argv[i];
    }
  }
  if (path.empty() || solo < 0 || solo > 20) {
    std::fprintf(stderr, "usage: make_song [--solo INSTRUMENT] OUTPUT.xm\n");
    return 2;
  }
  xm::Song song = Compose();
  if (solo != 0) KeepOnly(song, solo);
  if (!xm::WriteFile(song, path)) {
    std::fprintf(stderr, "make_song: cannot write %s\n", path.c_str());
    return 1;
  }
  return 0;
}
