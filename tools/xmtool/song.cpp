// Loading songs for the subcommands and finding the frames a span asks for, on the player the
// subcommand mixes with, so that its rate (and whatever else changes the song's timing) counts.
#include "tools/xmtool/song.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "tools/xmtool/commands.h"

SongFailure LoadToolSong(const std::string& path, ToolSong& loaded) {
  loaded.path = path;
  SongLoadReport report;
  if (ReadFileBytes(path, loaded.bytes, &report.error)) loaded.song.reset(LoadSongFromMemory(loaded.bytes, &report));
  if (!loaded.song) return {ExitBadInput, "cannot load " + path + ": " + report.error};
  loaded.info = ReadSongInfo(loaded.bytes);
  loaded.warnings = std::move(report.warnings);
  return {};
}

SongFailure CheckOrderPosition(const ToolSong& loaded, int32_t order) {
  const int32_t length = loaded.song->songLength;
  if (order < length) return {};
  return {ExitBadUsage, "--order " + std::to_string(order) + " lies outside the order list of " + loaded.path +
                            " (0.." + std::to_string(length - 1) + ")"};
}

int64_t CapFramesAt(int32_t rate) { return RenderCapFrames * rate / MixRate; }

SongFailure FramesOfSpan(Player& player, const ToolSong& loaded, const SongSpan& span, SpanFrames& frames) {
  const Song& song = *loaded.song;
  const int32_t rate = player.Settings().rate;
  if (SongFailure failure = CheckOrderPosition(loaded, span.order)) return failure;
  frames = SpanFrames{};
  frames.start = player.OrderStartFrame(&song, span.order);
  if (frames.start < 0) {
    return {ExitBadUsage, "--order " + std::to_string(span.order) + ": " + loaded.path +
                              " never reaches that order position when it plays from its start"};
  }
  if (span.seconds > 0.0) {
    frames.end = frames.start + std::llround(span.seconds * rate);
    return {};
  }
  frames.toEnd = true;
  frames.end = player.SongLengthFrames(&song, span.loops);
  if (frames.end < 0) {
    frames.capped = true;
    frames.end = CapFramesAt(rate) * span.loops;
  }
  return {};
}

std::string ClockText(int64_t frames, int32_t rate) {
  if (frames < 0) return "--:--.-";
  const int64_t tenths = frames * 10 / rate;
  char text[40];
  std::snprintf(text, sizeof text, "%" PRId64 ":%02" PRId64 ".%" PRId64, tenths / 600, tenths / 10 % 60, tenths % 10);
  return text;
}

std::string SecondsText(int64_t frames, int32_t rate) {
  char text[40];
  std::snprintf(text, sizeof text, "%.3f", static_cast<double>(frames) / rate);
  return text;
}
