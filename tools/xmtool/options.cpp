// The shared options with their ranges. The parser checks every value before a subcommand runs, so
// a value out of range, a number that is not a plain decimal or a name that is not a choice is
// refused with the same words (and exit code 2) wherever it is given.
#include "tools/xmtool/options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace detail {
std::string LowercaseText(std::string text) {
  // Each byte goes through unsigned char so bytes above 127 never reach tolower as negative
  // values; letters are lowered one byte at a time.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}
}  // namespace detail

namespace {

bool IsDigits(std::string_view text) {
  // An empty string fails, and only ASCII 0 to 9 count, so signs, spaces and points are refused.
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The shortest decimal that reads back as the value, for messages.
std::string NumberText(double value) {
  // %g keeps six significant digits, enough for range bounds such as 0.001 or -60.
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

std::string RangeError(const std::string& text, const std::string& min, const std::string& max) {
  // E.g. text 300 against 0 and 200 reads "Value 300 not in range 0 to 200".
  return "Value " + text + " not in range " + min + " to " + max;
}

}  // namespace

std::optional<int64_t> ParseDecimalInteger(std::string_view text) {
  std::string_view digits = text;
  // The sign is dropped only for the digit check; text keeps a minus, which from_chars reads
  // itself.
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
  // Refuses "", "-", " 5", "0x10" and "1e3"; accepts "+42" and "-7".
  if (!IsDigits(digits)) return std::nullopt;
  // from_chars reads base 10 and no prefixes; a leading plus it does not take.
  if (text.front() == '+') text.remove_prefix(1);
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A value too large for int64_t fails in from_chars and gives nullopt rather than a wrapped
  // number.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> ParseDecimal(std::string_view text) {
  // Accepts forms like "1.", ".5", "-0.5" and "+2"; refuses "1e3", "inf" and "1.2.3", whose
  // fraction "2.3" is not digits.
  std::string_view body = text;
  if (!body.empty() && (body.front() == '-' || body.front() == '+')) body.remove_prefix(1);
  const size_t point = body.find('.');
  const std::string_view whole = body.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view{} : body.substr(point + 1);
  const bool wholeOk = whole.empty() || IsDigits(whole);
  const bool fractionOk = point == std::string_view::npos || fraction.empty() || IsDigits(fraction);
  // Whole and fraction both empty catches "", "+", "." and "-.", which have no digit at all; it
  // also guarantees text is not empty when its front is read next.
  if (!wholeOk || !fractionOk || (whole.empty() && fraction.empty())) return std::nullopt;
  if (text.front() == '+') text.remove_prefix(1);
  double value = 0.0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  // Fixed format only, so from_chars takes no exponent; isfinite rejects any value that is not a
  // finite number.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<double> ParseTime(std::string_view text) {
  // Split at every colon: "1:02:03.5" gives 1, 02 and 03.5, which is 3.5 + 2 × 60 + 1 × 3600 =
  // 3723.5 seconds, and "1:" gives an empty last field that ParseDecimal refuses.
  std::vector<std::string_view> fields;
  for (size_t at = 0;;) {
    const size_t colon = text.find(':', at);
    fields.push_back(text.substr(at, colon == std::string_view::npos ? std::string_view::npos : colon - at));
    if (colon == std::string_view::npos) break;
    at = colon + 1;
  }
  // At most hours, minutes and seconds.
  if (fields.size() > 3) return std::nullopt;
  // The last field may have a fraction; the others are whole; below the first, each is under 60.
  const std::optional<double> last = ParseDecimal(fields.back());
  // ParseDecimal alone would accept a signed field such as "+5" or "-0", so the sign is refused
  // here; the field is not empty, since ParseDecimal succeeded.
  if (!last || *last < 0.0 || fields.back().front() == '-' || fields.back().front() == '+') return std::nullopt;
  // With minutes given, seconds must be under 60 and start with a digit: "1:.5" and "1:60" fail,
  // while "1:5" reads as 65 seconds.
  if (fields.size() > 1 && (*last >= 60.0 || fields.back().find('.') == 0)) return std::nullopt;
  double seconds = *last;
  double unit = 60.0;
  // Walks from the field before the last down to the first, with units of 60 then 3600; the first
  // field has no upper bound, so "120:00" is 7200 seconds.
  for (size_t i = fields.size() - 1; i-- > 0;) {
    // IsDigits refuses the signs that ParseDecimalInteger would accept.
    if (!IsDigits(fields[i])) return std::nullopt;
    const std::optional<int64_t> value = ParseDecimalInteger(fields[i]);
    if (!value || (i > 0 && *value >= 60)) return std::nullopt;
    seconds += static_cast<double>(*value) * unit;
    unit *= 60.0;
  }
  return seconds;
}

CLI::Option* AddIntegerOption(CLI::App& command, const std::string& name, int32_t& value, int32_t min, int32_t max,
                              const std::string& description, const std::string& typeName) {
  CLI::Option* option = command.add_option_function<std::string>(
      name, [&value](const std::string& text) { value = static_cast<int32_t>(*ParseDecimalInteger(text)); },
      description);
  option->type_name(typeName);
  // Empty description and name keep the help to the option's own text and type name.
  option->check(CLI::Validator(
      [min, max](std::string& text) -> std::string {
        const std::optional<int64_t> number = ParseDecimalInteger(text);
        if (!number) return "'" + text + "' is not a whole decimal number";
        // Compared as int64_t, so 5000000000 is reported out of range instead of wrapping into
        // int32_t.
        if (*number < min || *number > max) return RangeError(text, std::to_string(min), std::to_string(max));
        return {};
      },
      "", ""));
  return option;
}

CLI::Option* AddDecimalOption(CLI::App& command, const std::string& name, double& value, double min, double max,
                              const std::string& description, const std::string& typeName) {
  CLI::Option* option = command.add_option_function<std::string>(
      name, [&value](const std::string& text) { value = *ParseDecimal(text); }, description);
  option->type_name(typeName);
  option->check(CLI::Validator(
      [min, max](std::string& text) -> std::string {
        const std::optional<double> number = ParseDecimal(text);
        if (!number) return "'" + text + "' is not a decimal number";
        // Bounds are printed with NumberText, so a range like 0.001 to 24 reads as written, not
        // with trailing zeros.
        if (*number < min || *number > max) return RangeError(text, NumberText(min), NumberText(max));
        return {};
      },
      "", ""));
  return option;
}

// groups is a bit mask: only the options of the groups it names are added, and each binds by
// reference into options, which must therefore outlive parsing.
void AddSharedOptions(CLI::App& command, SharedOptions& options, unsigned groups) {
  SongSpan& span = options.span;
  PlayerSettings& settings = options.settings;
  if (groups & StartOptions) {
    // --order and --start both choose where the song begins, so --start excludes --order.
    CLI::Option* order = AddIntegerOption(
        command, "--order", span.order, 0, MaxSongOrders - 1,
        "start at the first row of this order position, as the song reaches it (default 0)");
    command
        .add_option_function<std::string>(
            "--start", [&span](const std::string& text) { span.start = ParseTime(text); },
            "start this far into the song, as a seek there reaches it: seconds (90, 90.5), M:SS or H:MM:SS")
        ->type_name("TIME")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
              const std::optional<double> seconds = ParseTime(text);
              if (!seconds) return "'" + text + "' is not a time: seconds (90.5), M:SS or H:MM:SS";
              // ParseTime refuses signs, so only the upper bound needs a check.
              if (*seconds > MaxSpanSeconds) return RangeError(text, "0", "24:00:00");
              return {};
            },
            "", ""))
        ->excludes(order);
  }
  // --loops comes with either group; --seconds only with LengthOptions, and it excludes --loops
  // because both set how long the span runs.
  if (groups & (LengthOptions | LoopsOption)) {
    CLI::Option* loops = AddIntegerOption(command, "--loops", span.loops, 1, MaxLoops,
                                          "passes through the song: up to its end, then round its loop again "
                                          "(default 1)");
    if (groups & LengthOptions) {
      // The lower bound of 0.001 refuses zero seconds.
      AddDecimalOption(command, "--seconds", span.seconds, 0.001, MaxSpanSeconds,
                       "this many seconds from the start, on past the song's end if need be (default: up to "
                       "the song's end)",
                       "S")
          ->excludes(loops);
    }
  }
  if (groups & MixOptions) {
    AddIntegerOption(command, "--rate", settings.rate, MinRate, MaxRate, "output frames per second (default 44100)",
                     "HZ");
    AddChoiceOption<Interpolation>(
        command, "--interpolation", settings.interpolation,
        {{"nearest", Interpolation::Nearest}, {"linear", Interpolation::Linear}, {"cubic", Interpolation::Cubic},
         {"sinc", Interpolation::Sinc}},
        "how samples are read between their frames (default linear)");
    AddIntegerOption(command, "--stereo-separation", settings.stereoSeparation, 0, MaxStereoSeparation,
                     "0 mono, 100 the song's own panning, up to 200 (default 100)", "PERCENT");
    AddDecimalOption(command, "--gain", settings.gainDb, MinGainDb, MaxGainDb,
                     "gain in dB before clipping, -60 to 24 (default 0)", "DB");
    // The choices are the texts "1" and "2", mapped to channel counts.
    AddChoiceOption<int32_t>(command, "--channels", settings.channels, {{"1", 1}, {"2", 2}},
                             "1 for mono, 2 for stereo (default 2)");
  }
  // An optional, so the player can tell no --profile from an explicit choice of the song's own
  // profile.
  if (groups & ProfileOption) {
    // Unset unless given, so that a song left to its own default keeps it.
    AddChoiceOption<std::optional<PlaybackProfile>>(
        command, "--profile", settings.profile,
        {{ProfileName(PlaybackProfile::Ft2), PlaybackProfile::Ft2},
         {ProfileName(PlaybackProfile::Pt2), PlaybackProfile::Pt2},
         {ProfileName(PlaybackProfile::St3), PlaybackProfile::St3},
         {ProfileName(PlaybackProfile::It), PlaybackProfile::It},
         {ProfileName(PlaybackProfile::Native), PlaybackProfile::Native}},
        "whose rules the songs play by, where they read the song's format: ft2 (XM, MOD), pt2 (MOD), st3 "
        "(S3M), it (IT), or native, the player's own (XM); others play by their tracker's (ft2 for XM, pt2 "
        "for MOD, st3 for S3M, it for IT, the default)");
  }
  if (groups & VerbosityOptions) {
    // -q and -v exclude each other, so verbosity never ends up set by both.
    CLI::Option* quiet = command.add_flag_callback(
        "-q,--quiet", [&options] { options.verbosity = Verbosity::Quiet; },
        "say nothing on stderr but failures (no progress, no reports, no repair warnings)");
    command
        .add_flag_callback(
            "-v,--verbose", [&options] { options.verbosity = Verbosity::Verbose; },
            "also say the settings each song plays or renders with, and how fast it went")
        ->excludes(quiet);
  }
}

void AddSongArguments(CLI::App& command, std::vector<std::string>& songs, bool several, const std::string& what) {
  const std::string text = what.empty() ? (several ? "the songs (XM, MOD, S3M or IT); - reads one from standard input"
                                                   : "the song (XM, MOD, S3M or IT); - reads it from standard input")
                                        : what;
  // Required, so at least one SONG must be given; with several false, expected(1) makes a second
  // one a usage error.
  CLI::Option* option = command.add_option("SONG", songs, text)->required();
  if (!several) option->expected(1);
}

std::string Count(int64_t count, const char* noun) {
  // Plural by adding an s unless the count is exactly 1: 0 rows, 1 row, 2 rows.
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

std::string ListOf(const std::vector<std::string>& names, const char* last) {
  std::string list;
  // The last pair is joined by last, the others by a comma: {"a", "b", "c"} with " or " gives "a,
  // b or c", one name gives itself and none gives an empty string.
  for (size_t i = 0; i < names.size(); ++i) list += (i == 0 ? "" : i + 1 == names.size() ? last : ", ") + names[i];
  return list;
}
