// Loading songs for the subcommands and finding the frames a span asks for, on the player the
// subcommand mixes with, so that its rate (and whatever else changes the song's timing) counts.
#include "tools/xmtool/song.h"

#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "tools/xmtool/commands.h"

namespace {

// Standard input read to its end, or to where its first bytes name no format the player reads (the
// load refuses them then, for that reason, without reading on); false with the reason.
bool ReadStandardInput(std::vector<uint8_t>& bytes, std::string& why) {
  // The loop below only appends, so the vector starts empty.
  bytes.clear();
  // Reading a terminal would wait for typing that never ends a song, so it is refused before any
  // read.
  if (::isatty(STDIN_FILENO)) {
    why = "standard input is a terminal; send the song to it from a file or a pipe";
    return false;
  }
  uint8_t chunk[1 << 16];
  for (;;) {
    const ssize_t count = ::read(STDIN_FILENO, chunk, sizeof chunk);
    // The stop signals' handler is installed without SA_RESTART, so a signal arriving during the
    // read makes it fail with EINTR; that is not a read failure, and the read is tried again.
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      why = std::strerror(errno);
      return false;
    }
    if (count == 0) return true;
    const size_t held = bytes.size();
    // The sum is taken in 64 bits and checked before the bytes are appended, so the vector never
    // grows past MaxSongBytes.
    if (static_cast<int64_t>(held) + count > MaxSongBytes) {
      why = "standard input holds more than a song may (" + std::to_string(MaxSongBytes >> 20) + " MiB)";
      return false;
    }
    bytes.insert(bytes.end(), chunk, chunk + count);
    // The head is tested once, on the read that first brings the count to SongHeadBytes; a head
    // the player does not know ends reading there with success, and the load then refuses the
    // bytes.
    if (held < SongHeadBytes && bytes.size() >= SongHeadBytes && !BeginsSong(bytes)) return true;
  }
}

}  // namespace

std::string SongName(const std::string& path) { return path == "-" ? "standard input" : path; }

SongFailure LoadToolSong(const std::string& path, ToolSong& loaded) {
  loaded.path = path;
  SongLoadReport report;
  std::vector<uint8_t> bytes;
  // Either reader puts its reason in report.error, which is the same field the load's failure
  // would use.
  const bool read = path == "-" ? ReadStandardInput(bytes, report.error) : ReadFileBytes(path, bytes, &report.error);
  // The song is parsed only from bytes that were read in full.
  if (read) loaded.song.reset(LoadSongFromMemory(bytes, &report));
  if (!loaded.song) return {ExitBadInput, "cannot load " + SongName(path) + ": " + report.error};
  loaded.info = std::move(report.info);
  loaded.warnings = std::move(report.warnings);
  return {};
}

SongFailure CheckOrderPosition(const ToolSong& loaded, int32_t order) {
  const int32_t length = loaded.song->songLength;
  // Only the upper bound is tested here; an order at or past songLength is a usage failure.
  if (order < length) return {};
  return {ExitBadUsage, "--order " + std::to_string(order) + " lies outside the order list of " +
                            SongName(loaded.path) + " (0.." + std::to_string(length - 1) + ")"};
}

int64_t CapFramesAt(int32_t rate) { return RenderCapFramesAt(rate); }

std::string CapNote(const SongSpan& span) {
  const std::string within = " within " + std::to_string(RenderCapFrames / MixRate / 60) + " minutes";
  if (span.loops > 1) return "its " + std::to_string(span.loops) + " passes do not all end" + within;
  return "it does not come back to a row it played" + within;
}

// The time is rounded to the nearest frame: 1.5 s at 48000 gives frame 72000.
int64_t StartFrameAt(double seconds, int32_t rate) { return std::llround(seconds * rate); }

SongFailure FramesOfSpan(Player& player, const ToolSong& loaded, const SongSpan& span, SpanFrames& frames) {
  const Song& song = *loaded.song;
  const int32_t rate = player.Settings().rate;
  // The order is checked first, so OrderStartFrame only sees a position inside the order list.
  if (SongFailure failure = CheckOrderPosition(loaded, span.order)) return failure;
  frames = SpanFrames{};
  if (span.start) {
    frames.seeked = true;
    frames.start = StartFrameAt(*span.start, rate);
    if (frames.start > CapFramesAt(rate)) {
      return {ExitBadUsage, "--start " + ClockText(frames.start, rate) + " lies past " +
                                std::to_string(RenderCapFrames / MixRate / 60) + " minutes, as far as xmtool goes"};
    }
  } else {
    // A negative start means that playing from the song's start never reaches this order position.
    frames.start = player.OrderStartFrame(&song, span.order);
    if (frames.start < 0) {
      return {ExitBadUsage, "--order " + std::to_string(span.order) + ": " + SongName(loaded.path) +
                                " never reaches that order position when it plays from its start"};
    }
  }
  // A length given in seconds ends the span there, without checking it against the song's end: 10
  // s plus 2 s at 48000 gives frames 480000 to 576000.
  if (span.seconds > 0.0) {
    frames.end = frames.start + std::llround(span.seconds * rate);
    return {};
  }
  frames.toEnd = true;
  // A negative length means these passes never end on their own.
  frames.end = player.SongLengthFrames(&song, span.loops);
  if (frames.end < 0) {
    // One cap however many passes were asked.
    frames.capped = true;
    frames.end = CapFramesAt(rate);
  }
  // This test runs only for a span that plays to the end, where a seek can land past it.
  if (frames.start >= frames.end) {
    return {ExitBadUsage, "--start " + ClockText(frames.start, rate) + " lies past the end of " +
                              SongName(loaded.path) + " (" + ClockText(frames.end, rate) +
                              "); --seconds plays on past it"};
  }
  return {};
}

std::string ClockText(int64_t frames, int32_t rate) {
  if (frames < 0) return "--:--.-";
  // Tenths are truncated: 90000 frames at 48000 make 18 tenths, which prints as "0:01.8".
  const int64_t tenths = frames * 10 / rate;
  const int64_t minutes = tenths / 600;
  char text[48];
  if (minutes >= 60) {
    std::snprintf(text, sizeof text, "%" PRId64 ":%02" PRId64 ":%02" PRId64 ".%" PRId64, minutes / 60, minutes % 60,
                  tenths / 10 % 60, tenths % 10);
  } else {
    std::snprintf(text, sizeof text, "%" PRId64 ":%02" PRId64 ".%" PRId64, minutes, tenths / 10 % 60, tenths % 10);
  }
  return text;
}

std::string SecondsText(int64_t frames, int32_t rate) {
  char text[40];
  // The division is done in double, so part seconds stay in the result.
  std::snprintf(text, sizeof text, "%.3f", static_cast<double>(frames) / rate);
  return text;
}
