// The cost of hostile songs beside ordinary ones: CPU time per second of audio rendered, for every
// interpolation, of ordinary songs (to their ends: the intro's, the corpus's XM songs and the bench
// songs of the other formats, bench/bench_songs.h) and of songs crafted to be as expensive as the
// XM format allows: short loops at the top pitch on every channel, ramps and retriggers on every
// tick, and loops that never come back to a played row; and IT songs whose new-note actions keep every
// voice of the pool sounding, at the top pitch, through the resonant filter. No crafted song may cost
// more than MaxRatio times the most expensive ordinary song of its format at the same interpolation
// (an IT song may sound 256 voices where an XM song sounds 32 channels, so each format is held to
// songs of its own); the program prints the table and exits 1 when one does. Run by hand on a quiet
// machine:
//
//   build/release/bench/hostile_songs [--seconds S] [--only NAME] [--write FOLDER]
//
// --only measures the crafted song of that name alone (for a profiler); --write also saves the
// crafted songs as files (the named inputs of tests/malformed).
#include <time.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "pelvoxa/load.h"
#include "pelvoxa/player.h"
#include "pelvoxa/render.h"
#include "bench/bench_songs.h"
#include "tools/writers/it_writer.h"
#include "tools/writers/xm_writer.h"

namespace {

constexpr double MaxRatio = 20.0;
constexpr int Channels = 32;

double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// ---------------------------------------------------------------------------------------------
// Crafted songs

enum : uint8_t {
  PortaUp = 0x1,
  Tremolo = 0x7,
  Extended = 0xE,
};
constexpr uint8_t TopNote = 96;          // B-7; with relative note 23 the highest the tracker plays
constexpr int8_t TopRelativeNote = 23;

// One instrument of one sample, every note mapped to it.
xm::Instrument InstrumentOf(xm::Sample sample) {
  xm::Instrument instrument;
  instrument.name = sample.name;
  instrument.samples.push_back(std::move(sample));
  return instrument;
}

// A sample of frames 8-bit values with a loop of loopFrames at its end.
xm::Sample LoopSample(int frames, int loopFrames, uint8_t loopType) {
  xm::Sample sample;
  sample.name = "loop";
  for (int i = 0; i < frames; ++i) sample.frames.push_back(static_cast<int16_t>(i % 2 == 0 ? 100 : -100));
  sample.loopStart = static_cast<uint32_t>(frames - loopFrames);
  sample.loopLength = static_cast<uint32_t>(loopFrames);
  sample.loopType = loopType;
  sample.relativeNote = TopRelativeNote;
  sample.finetune = 127;
  return sample;
}

// Slow rows (speed 31, 32 BPM, EEF), every channel playing instrument 1 at the top note from row 0,
// with what effect each channel carries on every row.
xm::Song TopPitchSong(xm::Sample sample, uint8_t effect, uint8_t param, bool linear = true) {
  xm::Song song;
  song.name = "hostile";
  song.channels = Channels;
  song.speed = 31;
  song.bpm = 32;
  song.linear = linear;
  xm::Pattern pattern;
  pattern.rows = 4;
  pattern.cells.resize(static_cast<size_t>(pattern.rows) * Channels);
  for (int row = 0; row < pattern.rows; ++row) {
    for (int c = 0; c < Channels; ++c) {
      xm::Cell& cell = pattern.at(row, c, Channels);
      if (row == 0) {
        cell.note = TopNote;
        cell.instrument = 1;
      }
      cell.effect = effect;
      cell.param = param;
    }
    // The last channel's EEF lengthens every row sixteenfold (the rightmost pattern delay counts).
    xm::Cell& last = pattern.at(row, Channels - 1, Channels);
    last.effect = Extended;
    last.param = 0xEF;
  }
  song.patterns.push_back(std::move(pattern));
  song.instruments.push_back(InstrumentOf(std::move(sample)));
  return song;
}

// Every channel nests a loop inside the next one's, E6F each: 16^32 rows before the song comes back
// to a row with the same counts, so it never ends; a short loop at the top pitch plays throughout.
xm::Song UnendingLoopsSong() {
  xm::Song song = TopPitchSong(LoopSample(16, 1, 1), 0, 0);
  song.speed = 1;
  song.bpm = 255;
  xm::Pattern pattern;
  pattern.rows = Channels + 2;
  pattern.cells.resize(static_cast<size_t>(pattern.rows) * Channels);
  for (int c = 0; c < Channels; ++c) {
    pattern.at(0, c, Channels) = {TopNote, 1, 0, Extended, 0x60};
    pattern.at(c + 1, c, Channels) = {0, 0, 0, Extended, 0x6F};
  }
  song.patterns = {std::move(pattern)};
  return song;
}

// 64 channels start a note at the top pitch on every row, at speed 2 and the highest tempo, with an
// instrument whose new-note action keeps the old note sounding and never fades it: background voices
// fill the whole pool, each a three-frame loop at the top note, through the resonant filter
// when `filtered` (cutoff low and resonance full, so that the filter never switches itself off).
// Eight passes of 200 rows: 31 s.
std::vector<uint8_t> BackgroundVoicesSong(bool filtered) {
  constexpr int ItChannels = 64;
  constexpr uint8_t NewNoteContinue = 1;
  it::Song song;
  song.title = "hostile";
  song.flags |= it::FlagInstruments;
  song.speed = 2;
  song.tempo = 255;
  song.channels = ItChannels;
  song.orders.assign(8, 0);
  it::Sample sample;
  sample.name = "loop";
  for (int i = 0; i < 16; ++i) sample.frames.push_back(static_cast<int16_t>((i % 3 - 1) * 100));
  sample.loop = true;
  sample.loopStart = 13;
  sample.loopEnd = 16;
  sample.c5Speed = 8363;  // B-9 then steps over the loop a few times per output frame
  song.samples.push_back(std::move(sample));
  it::Instrument instrument;
  instrument.name = "continue";
  instrument.newNoteAction = NewNoteContinue;
  if (filtered) {
    instrument.cutoff = 48;
    instrument.resonance = 127;
  }
  song.instruments.push_back(std::move(instrument));
  it::Pattern pattern;
  pattern.rows = 200;
  for (int row = 0; row < pattern.rows; ++row)
    for (int c = 0; c < ItChannels; ++c) pattern.at(row, c, ItChannels) = {119, 1, it::NoVolume, 0, 0};
  song.patterns.push_back(std::move(pattern));
  return it::Write(song);
}

struct CraftedSong {
  const char* name;       // also the file name: play_<name>.<extension>
  const char* extension;  // the format the song is written in
  std::function<std::vector<uint8_t>()> bytes;
};

// An XM song's bytes.
std::function<std::vector<uint8_t>()> Xm(std::function<xm::Song()> build) {
  return [build = std::move(build)] { return xm::Write(build()); };
}

const CraftedSong Crafted[] = {
    {"one_frame_loop_top_pitch", "xm", Xm([] { return TopPitchSong(LoopSample(16, 1, 1), 0, 0); })},
    {"one_frame_loop_period_floor", "xm",
     Xm([] { return TopPitchSong(LoopSample(16, 1, 1), PortaUp, 0xFF, false); })},  // periods slid to the floor
    {"two_frame_pingpong_top_pitch", "xm", Xm([] { return TopPitchSong(LoopSample(16, 2, 2), 0, 0); })},
    {"ramps_every_tick", "xm", Xm([] { return TopPitchSong(LoopSample(16, 1, 1), Tremolo, 0xFF); })},
    {"retrigger_every_tick", "xm", Xm([] { return TopPitchSong(LoopSample(16, 1, 1), Extended, 0x91); })},
    {"long_loop_top_pitch", "xm", Xm([] { return TopPitchSong(LoopSample(4096, 4000, 1), 0, 0); })},
    {"unending_nested_loops", "xm", Xm(UnendingLoopsSong)},
    {"full_pool_of_background_voices", "it", [] { return BackgroundVoicesSong(false); }},
    {"full_pool_of_filtered_voices", "it", [] { return BackgroundVoicesSong(true); }},
};

// ---------------------------------------------------------------------------------------------
// Measuring

constexpr Interpolation Interpolations[] = {Interpolation::Nearest, Interpolation::Linear, Interpolation::Cubic,
                                            Interpolation::Sinc};

struct Cost {
  double cpuSeconds = 0;
  double audioSeconds = 0;
  double PerAudioSecondMs() const { return audioSeconds > 0 ? cpuSeconds / audioSeconds * 1000.0 : 0.0; }
};

Cost RenderCost(const Song* song, Interpolation interpolation, int64_t frames) {
  Player player;
  PlayerSettings settings;
  settings.interpolation = interpolation;
  player.SetSettings(settings);
  const double start = ThreadCpuSeconds();
  const RenderResult result = player.Render(song, frames, [](const int16_t*, int32_t) { return true; });
  return {ThreadCpuSeconds() - start, static_cast<double>(result.frames) / MixRate};
}

struct Row {
  std::string name;
  std::string format;  // "XM", "MOD", "S3M" or "IT"
  Cost costs[4];
  bool crafted = false;
  double walkSeconds = -1;  // CPU of measuring 100 passes (info --loops 100), for the crafted
};

// The most expensive ordinary song of each format, per interpolation.
using WorstCosts = std::map<std::string, std::array<double, 4>>;

void PrintTable(const std::vector<Row>& rows, const WorstCosts& worst) {
  std::printf("%-34s %10s %10s %10s %10s   (ms of CPU per second of audio; x: times the worst ordinary song of "
              "the format)\n",
              "song", "nearest", "linear", "cubic", "sinc");
  for (const Row& row : rows) {
    std::printf("%-34s", (row.name + " (" + row.format + ")").c_str());
    for (int i = 0; i < 4; ++i) {
      const double ms = row.costs[i].PerAudioSecondMs();
      const auto reference = worst.find(row.format);
      if (row.crafted && reference != worst.end() && reference->second[static_cast<size_t>(i)] > 0) {
        std::printf(" %6.2f %3.0fx", ms, ms / reference->second[static_cast<size_t>(i)]);
      } else {
        std::printf(" %10.2f", ms);
      }
    }
    if (row.walkSeconds >= 0) std::printf("   measure 100 passes: %.3f s", row.walkSeconds);
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 20.0;
  std::string writeFolder;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (std::strcmp(argv[i], "--write") == 0 && i + 1 < argc) {
      writeFolder = argv[++i];
    } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
      only = argv[++i];
    } else {
      std::fprintf(stderr, "usage: hostile_songs [--seconds S] [--only NAME] [--write FOLDER]\n");
      return 2;
    }
  }
  if (!(seconds > 0 && seconds <= 600)) {
    std::fprintf(stderr, "hostile_songs: --seconds takes 0 to 600\n");
    return 2;
  }

  // The ordinary songs: a name and the song's bytes.
  std::vector<std::pair<std::string, std::vector<uint8_t>>> ordinary;
  std::vector<std::string> corpus = {std::string(PELVOXA_SOURCE_DIR) + "/assets/song.xm"};
  for (const auto& entry : std::filesystem::directory_iterator(std::string(PELVOXA_CORPUS_DIR) + "/songs"))
    if (entry.path().extension() == ".xm") corpus.push_back(entry.path().string());
  std::sort(corpus.begin() + 1, corpus.end());
  for (const std::string& path : corpus) {
    std::vector<uint8_t> bytes;
    std::string why;
    if (!ReadFileBytes(path, bytes, &why)) {
      std::fprintf(stderr, "hostile_songs: cannot read %s: %s\n", path.c_str(), why.c_str());
      return 1;
    }
    ordinary.emplace_back(std::filesystem::path(path).filename().string(), std::move(bytes));
  }
  ordinary.emplace_back("bench_4ch.mod", mod::Write(BenchMod()));
  ordinary.emplace_back("bench_16ch.s3m", s3m::Write(BenchS3m()));
  ordinary.emplace_back("bench_64ch.it", it::Write(BenchIt()));
  if (!only.empty()) ordinary.clear();

  std::vector<Row> rows;
  WorstCosts worst;
  for (const auto& [name, bytes] : ordinary) {
    SongLoadReport report;
    const SongPtr song(LoadSongFromMemory(bytes, &report));
    if (!song) {
      std::fprintf(stderr, "hostile_songs: cannot load %s: %s\n", name.c_str(), report.error.c_str());
      return 1;
    }
    Row row{name, report.info.format, {}, false, -1};
    std::array<double, 4>& worstOfFormat = worst[row.format];
    for (int i = 0; i < 4; ++i) {
      row.costs[i] = RenderCost(song.get(), Interpolations[i], RenderUntilEnd);
      worstOfFormat[static_cast<size_t>(i)] = std::max(worstOfFormat[static_cast<size_t>(i)], row.costs[i].PerAudioSecondMs());
    }
    rows.push_back(row);
  }

  bool over = false;
  const auto frames = static_cast<int64_t>(seconds * MixRate);
  for (const CraftedSong& crafted : Crafted) {
    if (!only.empty() && only != crafted.name) continue;
    const std::vector<uint8_t> bytes = crafted.bytes();
    if (!writeFolder.empty()) {
      const std::string path = writeFolder + "/play_" + crafted.name + "." + crafted.extension;
      if (FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
      }
    }
    SongLoadReport report;
    const SongPtr song(LoadSongFromMemory(bytes, &report));
    if (!song) {
      std::fprintf(stderr, "hostile_songs: %s does not load: %s\n", crafted.name, report.error.c_str());
      return 1;
    }
    Row row{crafted.name, report.info.format, {}, true, -1};
    const auto reference = worst.find(row.format);
    if (only.empty() && reference == worst.end()) {
      std::fprintf(stderr, "hostile_songs: no ordinary %s song to hold %s to\n", row.format.c_str(), crafted.name);
      return 1;
    }
    for (int i = 0; i < 4; ++i) {
      row.costs[i] = RenderCost(song.get(), Interpolations[i], frames);
      const double bound = reference != worst.end() ? MaxRatio * reference->second[static_cast<size_t>(i)] : 0;
      over = over || (bound > 0 && row.costs[i].PerAudioSecondMs() > bound);
    }
    Player player;
    const double start = ThreadCpuSeconds();
    player.SongLengthFrames(song.get(), 100);
    row.walkSeconds = ThreadCpuSeconds() - start;
    rows.push_back(row);
  }
  PrintTable(rows, worst);
  std::printf("%s: no crafted song may cost more than %.0fx the worst ordinary song of its format at its interpolation\n",
              over ? "OVER" : "ok", MaxRatio);
  return over ? 1 : 0;
}
