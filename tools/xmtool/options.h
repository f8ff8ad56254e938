// The options that play, render, positions and info share: where in the song to start, how long to
// go on, how to mix, and how much to say. Each is declared once, with its range, in options.cpp; a
// subcommand takes the groups it needs, so adding an option is one line there and every subcommand
// that takes its group has it. Numbers are read strictly as decimals, names of choices whole.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "pelvoxa/pelvoxa.h"

// Where to start and how long to go on.
struct SongSpan {
  int order = 0;                // --order: the first row of this order position, as the song reaches it
  std::optional<double> start;  // --start: this many seconds into the song, as a seek reaches it
  double seconds = 0.0;         // --seconds: this long from the start; 0: up to the end of the last pass
  int loops = 1;                // --loops: passes through the song, the later ones round its loop
};

// How much goes to stderr beside failures: -q nothing else, -v also the settings and the speed.
enum class Verbosity { Quiet, Normal, Verbose };

struct SharedOptions {
  SongSpan span;
  PlayerSettings settings;
  Verbosity verbosity = Verbosity::Normal;
};

// Option groups a subcommand takes.
enum OptionGroup : unsigned {
  StartOptions = 1,     // --order, --start (one or the other)
  LengthOptions = 2,    // --seconds, --loops (one or the other)
  LoopsOption = 4,      // --loops alone
  MixOptions = 8,       // --rate, --interpolation, --stereo-separation, --gain, --channels
  ProfileOption = 16,   // --profile
  VerbosityOptions = 32,  // -q, -v
};

constexpr int MaxSongOrders = 256;  // entries of an order list
constexpr double MaxSpanSeconds = 24.0 * 3600.0;
constexpr int MaxLoops = 1000;

// Adds the options of the groups to the subcommand, writing into options, which must outlive it.
// Values out of range are usage errors, reported by the parser in the same words everywhere.
void AddSharedOptions(CLI::App& command, SharedOptions& options, unsigned groups);

// Adds the SONG... argument: one or more songs ("-" for standard input), or exactly one.
void AddSongArguments(CLI::App& command, std::vector<std::string>& songs, bool several, const std::string& what = "");

// Strict decimal numbers: an optional sign and digits, for fractions a point and digits; leading
// zeros are decimal too. No octal, hexadecimal, exponents, nan or inf. None for anything else.
std::optional<int64_t> ParseDecimalInteger(std::string_view text);
std::optional<double> ParseDecimal(std::string_view text);
// A time: seconds ("90", "90.5"), M:SS or H:MM:SS, the last field with an optional fraction.
std::optional<double> ParseTime(std::string_view text);

// An integer option read by ParseDecimalInteger, checked against min..max.
CLI::Option* AddIntegerOption(CLI::App& command, const std::string& name, int32_t& value, int32_t min,
                              int32_t max, const std::string& description, const std::string& typeName = "N");
// A decimal option read by ParseDecimal, checked against min..max.
CLI::Option* AddDecimalOption(CLI::App& command, const std::string& name, double& value, double min, double max,
                              const std::string& description, const std::string& typeName = "X");
// An option naming one of choices (any case); anything else is refused with the choices listed.
template <typename T>
CLI::Option* AddChoiceOption(CLI::App& command, const std::string& name, T& value,
                             const std::vector<std::pair<std::string, T>>& choices, const std::string& description);

// "1 order", "2 orders".
std::string Count(int64_t count, const char* noun);
// "a, b and c", or with "or".
std::string ListOf(const std::vector<std::string>& names, const char* last = " and ");

// --- template definitions

namespace detail {
std::string LowercaseText(std::string text);
}

template <typename T>
CLI::Option* AddChoiceOption(CLI::App& command, const std::string& name, T& value,
                             const std::vector<std::pair<std::string, T>>& choices, const std::string& description) {
  std::vector<std::string> names;
  for (const auto& choice : choices) names.push_back(choice.first);
  const std::string typeName = [&] {
    std::string joined;
    for (const std::string& n : names) joined += (joined.empty() ? "" : "|") + n;
    return joined;
  }();
  CLI::Option* option = command.add_option_function<std::string>(
      name,
      [&value, choices](const std::string& text) {
        for (const auto& [choice, meaning] : choices)
          if (choice == detail::LowercaseText(text)) value = meaning;
      },
      description);
  option->type_name(typeName);
  option->check(CLI::Validator(
      [names](std::string& text) -> std::string {
        for (const std::string& choice : names)
          if (choice == detail::LowercaseText(text)) return {};
        return "'" + text + "' is not " + ListOf(names, " or ");
      },
      "", ""));
  return option;
}
