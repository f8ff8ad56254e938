// The options that play, render, positions and info share: where in the song to start, how long to
// go on, and how to mix. Each is declared once, with its range, in xmtool_options.cpp; a subcommand
// takes the groups it needs, so adding an option is one line there and every subcommand that takes
// its group has it.
#pragma once

#include <CLI/CLI.hpp>

#include "pelvoxa/pelvoxa.h"

// Where to start and how long to go on.
struct SongSpan {
  int order = 0;         // --order: the first row of this order position, as the song reaches it
  double seconds = 0.0;  // --seconds: this long from the start; 0: up to the end of the last pass
  int loops = 1;         // --loops: passes through the song, the later ones round its loop
};

struct SharedOptions {
  SongSpan span;
  PlayerSettings settings;
};

// Option groups a subcommand takes.
enum OptionGroup : unsigned {
  StartOption = 1,   // --order
  LengthOptions = 2,  // --seconds, --loops (one or the other)
  LoopsOption = 4,    // --loops alone
  MixOptions = 8,     // --rate, --interpolation, --stereo-separation, --gain, --channels
  ProfileOption = 16,  // --profile
};

constexpr int MaxSongOrders = 256;  // entries of an order list
constexpr double MaxSpanSeconds = 24.0 * 3600.0;
constexpr int MaxLoops = 1000;

// Adds the options of the groups to the subcommand, writing into options, which must outlive it.
// Values out of range are usage errors, reported by the parser in the same words everywhere.
void AddSharedOptions(CLI::App& command, SharedOptions& options, unsigned groups);

// Adds the SONG... argument: one or more songs, or exactly one.
void AddSongArguments(CLI::App& command, std::vector<std::string>& songs, bool several);

// "1 order", "2 orders".
std::string Count(int64_t count, const char* noun);
