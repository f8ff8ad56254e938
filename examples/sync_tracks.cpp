// Animates values keyed by rows, as sync-tracker editors keep them, while pulling an XM song a
// video frame at a time: each track is a list of keys (a row, a value, and how the value moves on
// to the next key), read at the row clock's fractional row; a flash follows the song's E8x marks.
// Prints one line per frame; the sound read would go to a file or the host's audio callback.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <pelvoxa/pelvoxa.h>

namespace {

enum class Move { Step, Linear, Smooth, Ramp };

struct Key {
  double row;
  double value;
  Move move;  // from this key to the next
};

// The track's value at a fractional row: the last key's before the first, the first key's before it.
double ValueAt(const std::vector<Key>& track, double row) {
  if (track.empty()) return 0.0;
  auto next = std::upper_bound(track.begin(), track.end(), row, [](double r, const Key& key) { return r < key.row; });
  if (next == track.begin()) return track.front().value;
  if (next == track.end()) return track.back().value;
  const Key& key = *(next - 1);
  double t = (row - key.row) / (next->row - key.row);
  switch (key.move) {
    case Move::Step: t = 0.0; break;
    case Move::Linear: break;
    case Move::Smooth: t = t * t * (3.0 - 2.0 * t); break;
    case Move::Ramp: t = t * t; break;
  }
  return key.value + (next->value - key.value) * t;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: sync_tracks SONG.xm\n");
    return 2;
  }
  SongLoadReport report;
  const SongPtr song(LoadSongFromFile(argv[1], &report));
  if (!song) {
    std::fprintf(stderr, "cannot load %s: %s\n", argv[1], report.error.c_str());
    return 1;
  }
  const std::vector<Key> zoom = {{0, 1.0, Move::Smooth}, {8, 2.0, Move::Linear}, {12, 0.5, Move::Step}, {14, 1.0, Move::Step}};
  const std::vector<Key> turn = {{0, 0.0, Move::Ramp}, {16, 360.0, Move::Step}};

  Player player;
  player.SetEventKinds(EventKindBit(SongEventKind::Sync));
  if (!player.BeginReading(song.get(), 0, ReadEnd::Stop)) return 1;
  const int32_t framesPerPicture = MixRate / 60;
  std::vector<int16_t> sound(2 * static_cast<size_t>(framesPerPicture));
  double flash = 0.0;
  for (int picture = 0;; ++picture) {
    // The clock of the frame the picture shows: the first one of the sound that goes with it.
    RowClock clock;
    if (!player.CopyRowClock(clock)) return 1;
    SongEvent marks[16];
    for (int32_t n = 0; (n = player.PollEvents(marks, 16)) > 0;) flash = marks[n - 1].value / 15.0;
    std::printf("picture %d row %.3f zoom %.3f turn %.1f flash %.2f\n", picture, clock.rows, ValueAt(zoom, clock.rows),
                ValueAt(turn, clock.rows), flash);
    flash *= 0.8;
    if (player.Read(sound.data(), framesPerPicture) < framesPerPicture) break;  // the song has ended
  }
  player.EndReading();
}
