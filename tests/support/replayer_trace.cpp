// Per-tick replayer traces for golden tests.
#include "tests/support/replayer_trace.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include <memory>

#include "pelvoxa/song.h"
#include "player/replay/replayer.h"
#include "player/replay/sequencer.h"

namespace {

// Position of the tick just run (SongTick has already advanced its tick counter).
void AppendChannel(std::string& out, const Replayer& r, int tickIndex, int index) {
  const Channel& c = r.channels[index];
  // The channel's voice pointer is dereferenced as is, so every traced channel must have a voice
  // once the replayer is reset.
  const Voice& v = *c.voice;
  char line[320];
  // The sample field shows '-' for no sample, 'E' for the shared EmptySample and 'S' for any
  // other; the update flags print as two hex digits, and snprintf cuts a line longer than 320
  // bytes rather than writing past it.
  std::snprintf(line, sizeof line,
                "t%05d o%02d r%02d c%02d | n%d i%d p%d pd%d v%d vd%d pan%d ev%d ep%d f%d k%d fl%02x | "
                "V%02d s%s f%d fp%d L%d R%d st%d.%u pos%d\n",
                tickIndex, r.orderPosition, r.row, index, c.note, c.instrument, c.period,
                c.periodDelta, c.volume, c.volumeDelta, c.panning, c.volumeEnvelope.output,
                c.panningEnvelope.output, c.fadeoutVolume, c.keyOff, c.updateFlags, v.index,
                v.sample == nullptr ? "-" : v.sample == &EmptySample ? "E" : "S", v.finalVolume,
                v.finalPanning, v.volumeLeft, v.volumeRight, v.step, v.stepFraction, v.position);
  out += line;
}

}  // namespace

std::string TraceReplayer(const Song* song, int ticks) {
  const auto replayer = std::make_unique<Replayer>();
  ResetReplayer(*replayer, song);
  std::string out;
  // Only the first MaxChannels channels are traced, even when the song declares more.
  const int channels = song->channelCount < MaxChannels ? song->channelCount : MaxChannels;
  for (int tick = 0; tick < ticks; ++tick) {
    // SongTick runs before tracing, so the lines for tick 0 show the state after the first tick,
    // not the reset state.
    SongTick(*replayer);
    for (int i = 0; i < channels; ++i) AppendChannel(out, *replayer, tick, i);
  }
  return out;
}

std::string ReadTextFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // A file that cannot be opened leaves the stream with nothing to copy, so an empty string
  // results.
  text << in.rdbuf();
  return text.str();
}

bool WriteTextFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  // The stream's state after writing reports a failure to open or to write.
  return static_cast<bool>(out);
}
