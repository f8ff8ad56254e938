// The MOD, S3M and IT songs that bench/instructions.sh and bench/hostile_songs measure beside the
// corpus's XM songs: a 4-channel ProTracker song and a 16-channel Scream Tracker 3 song, each about a
// minute and a half, busy the way tracked music is (a note on most channels every other row, looped
// and one-shot samples, vibrato, slides, portamento, arpeggio and volume slides), and a 64-channel
// Impulse Tracker song heavy with new-note actions (every note leaves the one before it ringing or
// fading in the background, so that the voice pool runs full) through resonant filters; the same
// bytes every time.
#include "bench/bench_songs.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr double Pi = 3.14159265358979323846;

// A decaying tone with a little of its octave: a plucked or struck instrument.
std::vector<double> Tone(int length, double period, double decay) {
  std::vector<double> wave;
  for (int i = 0; i < length; ++i) {
    const double phase = 2 * Pi * i / period;
    wave.push_back((0.7 * std::sin(phase) + 0.3 * std::sin(2 * phase)) * std::exp(-decay * i / length));
  }
  return wave;
}

// Noise shaped like a drum hit, from a fixed generator so the bytes never change.
std::vector<double> Hit(int length, uint32_t seed) {
  std::vector<double> wave;
  for (int i = 0; i < length; ++i) {
    seed = seed * 1664525u + 1013904223u;
    wave.push_back((static_cast<double>(seed >> 8) / (1 << 24) * 2 - 1) * std::exp(-6.0 * i / length));
  }
  return wave;
}

std::vector<int8_t> Bytes(const std::vector<double>& wave) {
  std::vector<int8_t> data;
  for (double v : wave) data.push_back(static_cast<int8_t>(std::lround(v * 100)));
  return data;
}

// Notes of a minor scale over two octaves, walked by the row, the pattern and the channel.
int ScaleNote(int step) {
  constexpr int Scale[] = {0, 2, 3, 5, 7, 8, 10};
  return Scale[step % 7] + 12 * ((step / 7) % 2);
}

}  // namespace

mod::Song BenchMod() {
  mod::Song song;
  song.title = "bench 4ch";
  song.samples.push_back({"bass", Bytes(Tone(4096, 64, 1.0)), 2048, 2048, 64, 0});
  song.samples.push_back({"lead", Bytes(Tone(2048, 32, 0.5)), 1024, 1024, 48, 2});
  song.samples.push_back({"drum", Bytes(Hit(6000, 7)), 0, 0, 64, 0});
  song.samples.push_back({"pad", Bytes(Tone(8192, 128, 0.2)), 0, 8192, 40, -1});
  constexpr int Patterns = 8;
  song.patterns.resize(Patterns);
  for (int p = 0; p < Patterns; ++p) {
    for (int row = 0; row < 64; ++row) {
      for (int c = 0; c < 4; ++c) {
        mod::Cell& cell = song.patterns[static_cast<size_t>(p)].at(row, c, 4);
        if ((row + c) % 2 == 0 && (row * 7 + c * 3 + p) % 5 != 0) {
          cell.period = mod::PeriodOf(ScaleNote(row / 2 + c * 2 + p) + (c == 0 ? 0 : 12));
          cell.sample = static_cast<uint8_t>(1 + c);
        }
        switch ((row + 3 * c + p) % 8) {
          case 1: cell.effect = 0x4; cell.param = 0x46; break;  // vibrato
          case 3: cell.effect = 0xA; cell.param = 0x02; break;  // volume slide down
          case 5: cell.effect = c == 1 ? 0x3 : 0x0; cell.param = c == 1 ? 0x10 : 0x37; break;  // portamento, arpeggio
          case 7: cell.effect = 0x1; cell.param = 0x02; break;
          default: break;
        }
      }
    }
  }
  // The 8 patterns twice: at speed 6, then 5 (61.4 s + 51.2 s).
  song.orders.clear();
  for (int round = 0; round < 2; ++round)
    for (int p = 0; p < Patterns; ++p) song.orders.push_back(static_cast<uint8_t>(p));
  song.patterns[7].at(63, 3, 4) = {0, 0, 0xF, 0x05};  // faster in the second round
  return song;
}

s3m::Song BenchS3m() {
  s3m::Song song;
  song.title = "bench 16ch";
  song.tracker = 0x1320;
  song.channels.clear();
  for (int c = 0; c < 16; ++c) song.channels.push_back(static_cast<uint8_t>(c % 2 ? 8 + c / 2 : c / 2));
  song.speed = 6;
  song.tempo = 125;
  const auto sample = [](const char* name, const std::vector<double>& wave, bool sixteen, uint32_t loopStart,
                         uint32_t loopEnd, uint32_t c4Speed) {
    s3m::Sample s;
    s.name = name;
    s.sixteenBit = sixteen;
    for (double v : wave) s.frames.push_back(static_cast<int16_t>(std::lround(v * (sixteen ? 24000 : 100))));
    s.looped = loopEnd > loopStart;
    s.loopStart = loopStart;
    s.loopEnd = loopEnd;
    s.c4Speed = c4Speed;
    return s;
  };
  song.samples.push_back(sample("bass", Tone(8192, 64, 1.0), true, 4096, 8192, 8363));
  song.samples.push_back(sample("lead", Tone(4096, 32, 0.5), false, 2048, 4096, 16726));
  song.samples.push_back(sample("drum", Hit(12000, 11), true, 0, 0, 22050));
  song.samples.push_back(sample("pad", Tone(16384, 128, 0.2), false, 0, 16384, 8363));
  constexpr int Patterns = 8;
  song.patterns.resize(Patterns);
  constexpr char Commands[] = {0, 'H', 'D', 'J', 'G', 'K', 'E', 'Q'};
  constexpr uint8_t Infos[] = {0, 0x46, 0x02, 0x37, 0x10, 0x01, 0x02, 0x43};
  for (int p = 0; p < Patterns; ++p) {
    for (int row = 0; row < 64; ++row) {
      for (int c = 0; c < 16; ++c) {
        s3m::Cell& cell = song.patterns[static_cast<size_t>(p)].at(row, c, 16);
        if ((row + c) % 2 == 0 && (row * 7 + c * 3 + p) % 5 != 0) {
          const int note = ScaleNote(row / 2 + c + p) + 12 * (c % 3);
          cell.note = s3m::Note(3 + note / 12, note % 12);
          cell.instrument = static_cast<uint8_t>(1 + c % 4);
          if (c % 3 == 0) cell.volume = static_cast<int16_t>(32 + (row % 32));
        }
        const int effect = (row + 3 * c + p) % 8;
        cell.command = Commands[effect];
        cell.info = Infos[effect];
      }
    }
  }
  song.orders.clear();  // the 8 patterns twice, 122.9 s
  for (int round = 0; round < 2; ++round)
    for (int p = 0; p < Patterns; ++p) song.orders.push_back(static_cast<uint8_t>(p));
  return song;
}

it::Song BenchIt() {
  it::Song song;
  song.title = "bench 64ch";
  song.channels = 64;
  song.flags |= it::FlagInstruments;
  for (int c = 0; c < 64; ++c) song.channelPanning[static_cast<size_t>(c)] = static_cast<uint8_t>(c % 2 ? 48 : 16);
  const auto sample = [](const char* name, const std::vector<double>& wave, uint32_t loopStart, uint32_t loopEnd,
                         uint32_t c5Speed) {
    it::Sample s;
    s.name = name;
    s.sixteenBit = true;
    for (double v : wave) s.frames.push_back(static_cast<int16_t>(std::lround(v * 12000)));
    s.loop = loopEnd > loopStart;
    s.loopStart = loopStart;
    s.loopEnd = loopEnd;
    s.c5Speed = c5Speed;
    return s;
  };
  song.samples.push_back(sample("bass", Tone(8192, 64, 1.0), 4096, 8192, 8363));
  song.samples.push_back(sample("lead", Tone(4096, 32, 0.5), 2048, 4096, 16726));
  song.samples.push_back(sample("drum", Hit(12000, 11), 0, 0, 22050));
  song.samples.push_back(sample("pad", Tone(16384, 128, 0.2), 0, 16384, 8363));
  // Each instrument sends its old notes to the background (continue, note off, fade), with a
  // volume envelope that decays, a fade-out, and a resonant filter; the last adds a filter envelope.
  const uint8_t actions[] = {1, 3, 2, 1};
  for (int i = 0; i < 4; ++i) {
    it::Instrument instrument;
    instrument.name = "nna";
    instrument.newNoteAction = actions[i];
    instrument.fadeout = 64;
    instrument.cutoff = static_cast<int16_t>(60 + 15 * i);
    instrument.resonance = static_cast<int16_t>(40 + 20 * i);
    instrument.keyboard.clear();
    for (int n = 0; n < 120; ++n) instrument.keyboard.emplace_back(static_cast<uint8_t>(n), static_cast<uint8_t>(i + 1));
    instrument.volume.on = true;
    instrument.volume.nodes = {{0, 64}, {40, 40}, {200, 16}, {400, 0}};
    if (i == 3) {
      instrument.pitch.on = true;
      instrument.pitch.filter = true;
      instrument.pitch.nodes = {{0, 32}, {60, -16}, {120, 0}};
    }
    song.instruments.push_back(instrument);
  }
  constexpr int Patterns = 4;
  song.patterns.resize(Patterns);
  constexpr char Commands[] = {0, 'H', 'D', 'J', 'G', 'K', 'E', 'Z'};
  constexpr uint8_t Params[] = {0, 0x46, 0x02, 0x37, 0x10, 0x01, 0x02, 0x50};
  for (int p = 0; p < Patterns; ++p) {
    for (int row = 0; row < 64; ++row) {
      for (int c = 0; c < 64; ++c) {
        it::Cell& cell = song.patterns[static_cast<size_t>(p)].at(row, c, 64);
        if ((row + c) % 2 == 0 && (row * 7 + c * 3 + p) % 5 != 0) {
          cell.note = static_cast<int16_t>(36 + ScaleNote(row / 2 + c + p) + 12 * (c % 3));
          cell.instrument = static_cast<uint8_t>(1 + c % 4);
          if (c % 3 == 0) cell.volume = static_cast<int16_t>(32 + (row % 32));
        }
        const int effect = (row + 3 * c + p) % 8;
        cell.command = Commands[effect];
        cell.param = Params[effect];
      }
    }
  }
  song.orders.clear();  // the 4 patterns twice, 61.4 s
  for (int round = 0; round < 2; ++round)
    for (int p = 0; p < Patterns; ++p) song.orders.push_back(static_cast<uint8_t>(p));
  return song;
}
