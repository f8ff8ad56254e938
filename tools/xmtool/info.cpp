// xmtool info: what songs hold, as the player loads them: header, duration, order list, patterns,
// instruments with their samples, the names the file gives them, its message and what the loader
// repaired. As text, or as JSON for scripts (one object, or an array of them for several songs).
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pelvoxa/pelvoxa.h"
#include "tools/xmtool/commands.h"
#include "tools/xmtool/options.h"
#include "tools/xmtool/song.h"

namespace {

using Json = nlohmann::ordered_json;

// The parsed command line of one info run: CLI11 writes the SONG arguments, --json, --loops and
// --profile into it while parsing, and the callback then hands the whole of it to RunInfo.
struct InfoRequest {
  std::vector<std::string> songs;
  bool json = false;
  SharedOptions options;
};

// Any loop mode other than LoopForward and LoopPingPong reads as "none", so an unknown value never
// prints as a loop.
const char* LoopName(uint8_t loopMode) {
  if (loopMode == LoopForward) return "forward";
  if (loopMode == LoopPingPong) return "ping-pong";
  return "none";
}

// The song's length at the player's settings; -1 when a pass does not end within the render cap.
struct Duration {
  // SongLengthFrames' answer; callers test for any negative value, not for -1 alone, before
  // treating it as a length.
  int64_t frames = -1;
  int32_t rate = MixRate;
  // The --loops value (default 1); DurationText and the JSON "passes" field report it.
  int passes = 1;
  PlaybackProfile profile = PlaybackProfile::Ft2;  // the rules it was measured with
};

// A fresh Player with the asked settings measures the song, so the duration is what play would
// take; the rate is read back from the player rather than from the options, and the profile is the
// one the player picks for this song, whether --profile or the song's own default.
Duration MeasureDuration(const ToolSong& loaded, const SharedOptions& options) {
  Player player;
  player.SetSettings(options.settings);
  return {player.SongLengthFrames(loaded.song.get(), options.span.loops), player.Settings().rate, options.span.loops,
          player.ProfileFor(*loaded.song)};
}

// "ft2, the song's default" or "native (asked; the song's default is ft2)".
std::string ProfileText(const Song& song, const Duration& duration) {
  const std::string name = ProfileName(duration.profile);
  if (duration.profile == song.defaultProfile) return name + ", the song's default";
  return name + " (asked; the song's default is " + ProfileName(song.defaultProfile) + ")";
}

// Patterns the order list names that the file does not hold: the loader gives them 64 empty rows.
std::set<int> MissingPatterns(const Song& song, const SongInfo& info) {
  // A set, so a pattern the order list names several times counts once and prints in order: orders
  // 0 1 5 5 with 3 stored patterns give {5}.
  std::set<int> missing;
  for (int i = 0; i < song.songLength; ++i)
    if (song.orderTable[i] >= info.storedPatterns) missing.insert(song.orderTable[i]);
  return missing;
}

// Samples as the file names them; a song cut short may name fewer than it loaded.
const SampleInfo* SampleInfoOf(const SongInfo& info, int instrument, int sample) {
  // Null when the file named fewer instruments or samples than were loaded; callers then show an
  // empty name and 16 bits.
  if (instrument >= static_cast<int>(info.instruments.size())) return nullptr;
  const std::vector<SampleInfo>& samples = info.instruments[instrument].samples;
  return sample < static_cast<int>(samples.size()) ? &samples[sample] : nullptr;
}

std::string InstrumentName(const SongInfo& info, int instrument) {
  return instrument < static_cast<int>(info.instruments.size()) ? info.instruments[instrument].name : "";
}

std::string DurationText(const Duration& duration) {
  // A song that does not end within the cap: a single pass is called unending, while several
  // passes show the cap note alone.
  if (duration.frames < 0) {
    SongSpan asked;
    asked.loops = duration.passes;
    return (duration.passes > 1 ? "" : "unending: ") + CapNote(asked);
  }
  // Otherwise clock time then seconds, e.g. 1,323,000 frames at 44100 Hz is 30 seconds, followed
  // by what the count covers.
  std::string text = ClockText(duration.frames, duration.rate) + " (" + SecondsText(duration.frames, duration.rate) +
                     " s)";
  return text + (duration.passes > 1 ? ", " + std::to_string(duration.passes) + " passes" : ", up to the song's end");
}

// MOD and S3M channels' own panning, 0 (left) to 255 (right), and what the file turns off:
// "51 204 off fm 204". XM channels have none (the samples pan).
std::string ChannelPanningText(const Song& song) {
  std::string text;
  for (int c = 0; c < song.channelCount; ++c) {
    if (!text.empty()) text += ' ';
    // ChannelDisabled is tested before ChannelFm, so a channel with both flags prints "off".
    if (song.channelFlags[c] & ChannelDisabled) text += "off";
    else if (song.channelFlags[c] & ChannelFm) text += "fm";
    else text += std::to_string(song.channelPanning[c]);
  }
  return text;
}

// A sample's tuning in its format's terms: XM's finetune and relative note, MOD's four-bit
// finetune, S3M's C-5 speed.
std::string TuningText(const Song& song, const Sample& sample) {
  // Integer division truncates toward zero: a stored finetune of -32 shows as -2, and -8 as 0.
  if (song.format == SongFormat::Mod) return "finetune " + std::to_string(sample.finetune / 16);
  // S3M and IT both report C-5 speed; every other format, XM among them, falls through to finetune
  // and relative note.
  if (song.format == SongFormat::S3m || song.format == SongFormat::It) {
    return "C-5 speed " + std::to_string(sample.c5Speed) + " Hz";
  }
  return "finetune " + std::to_string(sample.finetune) + ", relative note " + std::to_string(sample.relativeNote);
}

// The samples an instrument plays: every one it holds, but of an IT instrument (which shares the
// song's samples) only those its note map names.
std::vector<int> PlayedSamples(const Song& song, const Instrument& instrument) {
  std::vector<int> played;
  for (int j = 0; j < instrument.sampleCount; ++j) {
    // For every format but IT, named starts true and the note map is never read; for IT the scan
    // stops at the first note that maps to sample j, so an instrument whose map names only sample
    // 0 lists just that one.
    bool named = song.format != SongFormat::It;
    for (int n = 0; n < MaxCellNote && !named; ++n) named = instrument.sampleForNote[n] == j;
    if (named) played.push_back(j);
  }
  return played;
}

// An empty list gives an empty string, which PrintText never prints because it checks for no
// switches first.
std::string Joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) {
    if (!text.empty()) text += ", ";
    text += word;
  }
  return text;
}

// Labels are padded to 17 columns so values line up; MOD songs get no version line and XM songs no
// channel panning line, as their formats carry none.
void PrintText(const ToolSong& loaded, const Duration& duration) {
  const Song& song = *loaded.song;
  const SongInfo& info = loaded.info;
  const bool xm = song.format == SongFormat::Xm;
  std::printf("file:            %s\n", SongName(loaded.path).c_str());
  std::printf("format:          %s\n", FormatName(song.format));
  std::printf("title:           %s\n", info.title.c_str());
  std::printf("tracker:         %s\n", info.tracker.c_str());
  if (song.format != SongFormat::Mod) std::printf("version:         0x%04X\n", info.version);
  std::printf("channels:        %d\n", song.channelCount);
  if (!xm) std::printf("channel panning: %s\n", ChannelPanningText(song).c_str());
  std::printf("speed:           %d ticks per row\n", song.defaultSpeed);
  std::printf("BPM:             %d\n", song.defaultBpm);
  std::printf("frequency table: %s\n", (song.flags & SongFlagLinear) ? "linear" : "period");
  if (!info.switches.empty()) std::printf("switches:        %s\n", Joined(info.switches).c_str());
  std::printf("profile:         %s\n", ProfileText(song, duration).c_str());
  std::printf("duration:        %s\n", DurationText(duration).c_str());
  std::printf("song length:     %s, restart position %d\n", Count(song.songLength, "order").c_str(),
              song.restartPosition);
  // The label is one space short, because each order number is printed with its own leading space.
  std::printf("order list:     ");
  for (int i = 0; i < song.songLength; ++i) std::printf(" %d", song.orderTable[i]);
  std::printf("\n");

  const std::set<int> missing = MissingPatterns(song, info);
  std::printf("patterns:        %d in the file", info.storedPatterns);
  if (!missing.empty()) {
    std::printf(", and %s the order list names that the file lacks (played as 64 empty rows)",
                std::to_string(missing.size()).c_str());
  }
  std::printf("\n");
  // Patterns past the stored ones that the order list does not name are skipped, so only patterns
  // the file holds or the song plays appear.
  for (int p = 0; p < song.patternCount; ++p) {
    if (p < info.storedPatterns) {
      std::printf("  pattern %3d: %s\n", p, Count(song.patterns[p].rowCount, "row").c_str());
    } else if (missing.count(p) != 0) {
      std::printf("  pattern %3d: %s, not in the file\n", p, Count(song.patterns[p].rowCount, "row").c_str());
    }
  }

  std::printf("instruments:     %d\n", song.instrumentCount);
  for (int i = 0; i < song.instrumentCount; ++i) {
    const Instrument& instrument = song.instruments[i];
    const std::vector<int> played = PlayedSamples(song, instrument);
    // Instruments and samples are numbered from 1 as trackers show them, though their indexes
    // start at 0.
    std::printf("  instrument %3d: \"%s\", %s\n", i + 1, InstrumentName(info, i).c_str(),
                Count(static_cast<int>(played.size()), "sample").c_str());
    for (const int j : played) {
      const Sample& sample = *instrument.samples[j];
      const SampleInfo* named = SampleInfoOf(info, i, j);
      std::printf("    sample %2d: \"%s\", length %u, loop %s %u+%u, %d-bit, volume %u, %s\n", j + 1,
                  named ? named->name.c_str() : "", sample.length, LoopName(sample.loopMode), sample.loopStart,
                  sample.loopLength, named ? named->bits : 16, sample.volume, TuningText(song, sample).c_str());
    }
  }
  // The message is split at newlines and each line indented by two spaces; a message ending in a
  // newline prints a last empty line, because start then equals the size and still passes the loop
  // test.
  if (!info.message.empty()) {
    std::printf("message:\n");
    size_t start = 0;
    while (start <= info.message.size()) {
      const size_t end = info.message.find('\n', start);
      std::printf("  %s\n", info.message.substr(start, end - start).c_str());
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  // The loader's repair notes come last, one line each.
  for (const std::string& warning : loaded.warnings) std::printf("warning:         %s\n", warning.c_str());
}

// Unlike the text, the JSON always carries the version, keeps the path as given, and lists every
// format's tuning fields for each sample, whichever format the song is.
Json JsonOf(const ToolSong& loaded, const Duration& duration) {
  const Song& song = *loaded.song;
  const SongInfo& info = loaded.info;
  char version[8];
  // snprintf truncates rather than overflowing if the hex runs past four digits.
  std::snprintf(version, sizeof version, "0x%04X", info.version);
  Json json;
  json["file"] = loaded.path;
  json["format"] = FormatName(song.format);
  json["title"] = info.title;
  json["tracker"] = info.tracker;
  json["version"] = version;
  json["channels"] = song.channelCount;
  if (song.format != SongFormat::Xm) {
    // Per channel 0..255, or null for a channel the file turns off or gives to FM sound.
    json["channel_panning"] = Json::array();
    for (int c = 0; c < song.channelCount; ++c) {
      const bool silent = (song.channelFlags[c] & (ChannelDisabled | ChannelFm)) != 0;
      json["channel_panning"].push_back(silent ? Json(nullptr) : Json(song.channelPanning[c]));
    }
  }
  json["speed"] = song.defaultSpeed;
  json["bpm"] = song.defaultBpm;
  json["frequency_table"] = (song.flags & SongFlagLinear) ? "linear" : "period";
  if (!info.switches.empty()) json["switches"] = info.switches;
  json["default_profile"] = ProfileName(song.defaultProfile);
  json["profile"] = ProfileName(duration.profile);  // the rules the duration was measured with
  // Seconds rounded to the millisecond, as the text shows them; null for a song that does not end.
  json["duration"] = duration.frames < 0 ? Json(nullptr)
                                         : Json(static_cast<double>(std::llround(static_cast<double>(duration.frames) *
                                                                                 1000.0 / duration.rate)) / 1000.0);
  json["duration_frames"] = duration.frames < 0 ? Json(nullptr) : Json(duration.frames);
  json["rate"] = duration.rate;
  json["passes"] = duration.passes;
  json["restart_position"] = song.restartPosition;
  json["orders"] = Json::array();
  for (int i = 0; i < song.songLength; ++i) json["orders"].push_back(song.orderTable[i]);
  json["patterns_in_file"] = info.storedPatterns;
  json["patterns"] = Json::array();
  const std::set<int> missing = MissingPatterns(song, info);
  for (int p = 0; p < song.patternCount; ++p) {
    // The same filter as the text listing: stored patterns, plus missing ones the order list
    // names.
    if (p >= info.storedPatterns && missing.count(p) == 0) continue;
    json["patterns"].push_back({{"number", p}, {"rows", song.patterns[p].rowCount}, {"in_file", p < info.storedPatterns}});
  }
  json["instruments"] = Json::array();
  for (int i = 0; i < song.instrumentCount; ++i) {
    const Instrument& instrument = song.instruments[i];
    // Built even when the instrument plays no sample, so "samples" is then an empty array, not
    // absent.
    Json samples = Json::array();
    for (const int j : PlayedSamples(song, instrument)) {
      const Sample& sample = *instrument.samples[j];
      const SampleInfo* named = SampleInfoOf(info, i, j);
      samples.push_back({{"number", j + 1},
                         {"name", named ? named->name : ""},
                         {"length", sample.length},
                         {"loop", LoopName(sample.loopMode)},
                         {"loop_start", sample.loopStart},
                         {"loop_length", sample.loopLength},
                         {"bits", named ? named->bits : 16},
                         {"volume", sample.volume},
                         {"finetune", sample.finetune},
                         {"relative_note", sample.relativeNote},
                         {"c5_speed", sample.c5Speed},
                         {"panning", sample.panning}});
    }
    json["instruments"].push_back({{"number", i + 1}, {"name", InstrumentName(info, i)}, {"samples", samples}});
  }
  // Message and warnings are always present, as an empty string or an empty array when there are
  // none.
  json["message"] = info.message;
  json["warnings"] = loaded.warnings;
  return json;
}

int RunInfo(const InfoRequest& request) {
  // Each song is loaded and reported on its own; a failure is written to stderr and raises the
  // exit code with WorseExit, but the remaining songs still run.
  int exitCode = ExitOk;
  Json all = Json::array();
  // Only a song that printed clears it, so a failed first song leaves no leading blank line.
  bool first = true;
  for (const std::string& path : request.songs) {
    ToolSong loaded;
    if (SongFailure failure = LoadToolSong(path, loaded)) {
      std::fprintf(stderr, "%s\n", failure.message.c_str());
      exitCode = WorseExit(exitCode, failure.exitCode);
      // In JSON mode every argument adds exactly one element, an error object or a song, so the
      // output array follows the argument order.
      if (request.json) all.push_back({{"file", path}, {"error", failure.message}});
      continue;
    }
    const Duration duration = MeasureDuration(loaded, request.options);
    if (request.json) {
      all.push_back(JsonOf(loaded, duration));
      continue;
    }
    if (!first) std::printf("\n");
    first = false;
    PrintText(loaded, duration);
    // Flushed after each song so a closed pipe or full disk stops the run at once with exit 1,
    // skipping the songs left.
    if (!FlushStandardOutput()) return WorseExit(exitCode, ExitBadInput);
  }
  if (request.json) {
    // Names come as UTF-8 from the tracker's code page; the handler is a guard, never needed.
    const Json& out = request.songs.size() == 1 ? all.front() : all;
    std::cout << out.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
  }
  return exitCode;
}

}  // namespace

void AddInfoCommand(CLI::App& app, int& exitCode) {
  CLI::App* info = app.add_subcommand(
      "info",
      "Print what songs (XM, MOD, S3M, IT) hold: format and tracker, header, duration, order list, patterns, instruments and samples with their "
      "names, the song message and what the loader repaired; --json for scripts");
  // Shared, because CLI11 keeps references into the request after this function returns, and the
  // callback's copy of the pointer keeps it alive until the run; exitCode is main's variable and
  // outlives parsing.
  auto request = std::make_shared<InfoRequest>();
  AddSongArguments(*info, request->songs, true);
  info->add_flag("--json", request->json,
                 "print JSON: an object per song (an array of them for several songs), with \"error\" for a song "
                 "that does not load");
  // Only --loops and --profile: info measures a length, so it takes no start, mix or --seconds
  // options.
  AddSharedOptions(*info, request->options, LoopsOption | ProfileOption);
  info->callback([request, &exitCode] { exitCode = RunInfo(*request); });
}
