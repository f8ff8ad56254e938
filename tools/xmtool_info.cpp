// xmtool info: what a song holds, as the player loads it: header, order list, patterns, and
// instruments with their samples, plus the names the file gives them.
#include <cstdio>
#include <string>
#include <vector>

#include "pelvoxa/pelvoxa.h"
#include "pelvoxa/song_info.h"
#include "pelvoxa/load.h"
#include "tools/xmtool_commands.h"

namespace {

// Any loop mode other than LoopForward or LoopPingPong, including an unknown value, prints as
// "none".
const char* LoopName(uint8_t loopMode) {
  if (loopMode == LoopForward) return "forward";
  if (loopMode == LoopPingPong) return "ping-pong";
  return "none";
}

void PrintHeader(const Song& song, const SongInfo& info) {
  std::printf("title:           %s\n", info.title.c_str());
  std::printf("tracker:         %s\n", info.tracker.c_str());
  std::printf("version:         0x%04X\n", info.version);
  std::printf("channels:        %d\n", song.channelCount);
  std::printf("speed:           %d ticks per row\n", song.defaultSpeed);
  std::printf("BPM:             %d\n", song.defaultBpm);
  std::printf("frequency table: %s\n", (song.flags & SongFlagLinear) ? "linear" : "period");
  std::printf("song length:     %d orders, restart position %d\n", song.songLength, song.restartPosition);
  std::printf("order list:     ");
  // Prints the first songLength entries of the order table as pattern numbers; a song length of
  // zero leaves the line empty after its label.
  for (int i = 0; i < song.songLength; ++i) std::printf(" %d", song.orderTable[i]);
  std::printf("\n");
}

void PrintPatterns(const Song& song) {
  std::printf("patterns:        %d (%d named by the order list)\n", song.patternCount, song.usedPatternCount);
  for (int p = 0; p < song.patternCount; ++p) std::printf("  pattern %3d: %d rows\n", p, song.patterns[p].rowCount);
}

void PrintInstruments(const Song& song, const SongInfo& info) {
  std::printf("instruments:     %d\n", song.instrumentCount);
  for (int i = 0; i < song.instrumentCount; ++i) {
    const Instrument& instrument = song.instruments[i];
    // The names read from the file may cover fewer instruments than the song holds; an instrument
    // without an entry prints an empty name.
    const InstrumentInfo* named = i < static_cast<int>(info.instruments.size()) ? &info.instruments[i] : nullptr;
    // Instruments and samples are numbered from 1 here, though the arrays are indexed from 0.
    std::printf("  instrument %3d: \"%s\", %d sample%s\n", i + 1, named ? named->name.c_str() : "",
                instrument.sampleCount, instrument.sampleCount == 1 ? "" : "s");
    for (int j = 0; j < instrument.sampleCount; ++j) {
      const Sample& sample = *instrument.samples[j];
      // A sample has a name only when its instrument has an entry and that entry lists enough
      // samples; without one, the bit depth shown falls back to 16.
      const bool hasName = named && j < static_cast<int>(named->samples.size());
      std::printf("    sample %2d: \"%s\", length %u, loop %s %u+%u, %d-bit, volume %u, finetune %d, "
                  "relative note %d\n",
                  j + 1, hasName ? named->samples[j].name.c_str() : "", sample.length, LoopName(sample.loopMode),
                  sample.loopStart, sample.loopLength, hasName ? named->samples[j].bits : 16, sample.volume,
                  sample.finetune, sample.relativeNote);
    }
  }
}

int RunInfo(const std::string& path) {
  std::vector<uint8_t> bytes;
  SongLoadReport report;
  Song* song = nullptr;
  // A failed read leaves song null and its message in report.error, so both failures share the one
  // report below. The same bytes feed the loader and ReadSongInfo.
  if (ReadFileBytes(path, bytes, &report.error)) song = LoadSongFromMemory(bytes, &report);
  if (song == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), report.error.c_str());
    return ExitBadInput;
  }
  const SongInfo info = ReadSongInfo(bytes);
  PrintHeader(*song, info);
  PrintPatterns(*song);
  PrintInstruments(*song, info);
  // The song is freed only after every print, since each print reads from it.
  FreeSong(song);
  return ExitOk;
}

}  // namespace

void AddInfoCommand(CLI::App& app, int& exitCode) {
  CLI::App* info = app.add_subcommand("info", "Print what an XM song holds: header, orders, patterns, instruments");
  // The path sits in a shared_ptr because the option writes to it and the callback reads it after
  // this function returns; exitCode must outlive app.
  auto path = std::make_shared<std::string>();
  info->add_option("SONG", *path, "the XM song")->required();
  info->callback([path, &exitCode] { exitCode = RunInfo(*path); });
}
