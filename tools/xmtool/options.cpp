// The shared options with their ranges. The parser checks every range before a subcommand runs,
// so a value out of range is refused with the same words (and exit code 2) wherever it is given.
#include "tools/xmtool/options.h"

#include <map>
#include <string>

void AddSharedOptions(CLI::App& command, SharedOptions& options, unsigned groups) {
  SongSpan& span = options.span;
  PlayerSettings& settings = options.settings;
  if (groups & StartOption) {
    command
        .add_option("--order", span.order,
                    "start at the first row of this order position, as the song reaches it (default 0)")
        ->check(CLI::Range(0, MaxSongOrders - 1));
  }
  if (groups & (LengthOptions | LoopsOption)) {
    CLI::Option* loops =
        command
            .add_option("--loops", span.loops,
                        "passes through the song: up to its end, then round its loop again (default 1)")
            ->check(CLI::Range(1, MaxLoops));
    if (groups & LengthOptions) {
      command
          .add_option("--seconds", span.seconds,
                      "this many seconds from the start, on past the song's end if need be (default: up to "
                      "the song's end)")
          ->check(CLI::Range(0.001, MaxSpanSeconds))
          ->excludes(loops);
    }
  }
  if (groups & MixOptions) {
    command.add_option("--rate", settings.rate, "output frames per second (default 44100)")
        ->check(CLI::Range(MinRate, MaxRate));
    const std::map<std::string, Interpolation> interpolations = {{"nearest", Interpolation::Nearest},
                                                                 {"linear", Interpolation::Linear},
                                                                 {"cubic", Interpolation::Cubic},
                                                                 {"sinc", Interpolation::Sinc}};
    command
        .add_option("--interpolation", settings.interpolation,
                    "how samples are read between their frames: nearest, linear, cubic or sinc (default linear)")
        ->transform(CLI::CheckedTransformer(interpolations, CLI::ignore_case).description(""));
    command
        .add_option("--stereo-separation", settings.stereoSeparation,
                    "percent: 0 mono, 100 the song's own panning, up to 200 (default 100)")
        ->check(CLI::Range(0, MaxStereoSeparation));
    command.add_option("--gain", settings.gainDb, "gain in dB before clipping, -60 to 24 (default 0)")
        ->check(CLI::Range(MinGainDb, MaxGainDb));
    command.add_option("--channels", settings.channels, "1 for mono, 2 for stereo (default 2)")
        ->check(CLI::IsMember({1, 2}));
  }
  if (groups & ProfileOption) {
    command
        .add_option_function<std::string>(
            "--profile", [&settings](const std::string& name) { settings.profile = ProfileFromName(name); },
            "whose rules the song plays by: ft2, the tracker's (the default for songs from files), or native, "
            "the player's own")
        ->check(CLI::IsMember({ProfileName(PlaybackProfile::Ft2), ProfileName(PlaybackProfile::Native)}));
  }
}

void AddSongArguments(CLI::App& command, std::vector<std::string>& songs, bool several) {
  CLI::Option* option =
      command.add_option("SONG", songs, several ? "the XM songs" : "the XM song")->required();
  if (!several) option->expected(1);
}

std::string Count(int64_t count, const char* noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}
