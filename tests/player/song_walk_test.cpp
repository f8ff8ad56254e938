// WalkSong runs the replayer on playback's clock without mixing: the row starts it meets (frame,
// song time, order, row, speed, BPM) and the frame where the song ends must be those of a real
// render on the block path, for songs with tempo changes, jumps and loops.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "player/output/output.h"
#include "pelvoxa/player.h"
#include "pelvoxa/render.h"
#include "player/replay/sequencer.h"
#include "pelvoxa/song_source.h"

namespace {

struct RowStart {
  int64_t frame;
  int32_t timeMs;
  int order, row, speed, bpm;
  bool operator==(const RowStart&) const = default;
};

class RowRecorder final : public SongWalker {
 public:
  bool BeforeTick(const Song& song) override {
    if ((rowStart_ = song.tick == 0)) pending_ = {song.framesMixed, song.timeMs, 0, 0, 0, 0};
    return true;
  }
  void AfterTick(const Song& song) override {
    if (!rowStart_) return;
    pending_.order = song.orderPosition;
    pending_.row = song.row;
    pending_.speed = song.speed;
    pending_.bpm = song.bpm;
    rows.push_back(pending_);
  }
  std::vector<RowStart> rows;

 private:
  bool rowStart_ = false;
  RowStart pending_{};
};

// The render's ticks, recorded through the song's tickHandler, which RenderSong calls on the block path.
RowRecorder* renderRecorder = nullptr;
void RecordingTick(Song* song) {
  renderRecorder->BeforeTick(*song);
  SongTick(song);
  renderRecorder->AfterTick(*song);
}

TEST(SongWalk, MeetsTheRowsOfARenderAndEndsOnItsFrame) {
  const std::string corpus = std::string(PELVOXA_CORPUS_DIR) + "/songs/";
  for (const std::string& name : {std::string(PELVOXA_SOURCE_DIR) + "/assets/song.xm", corpus + "roadblas.xm",
                                  corpus + "JUHO_-_Ihana_paiva.xm"}) {
    SCOPED_TRACE(name);
    std::string why;
    Song* song = LoadSongFromFile(name, &why);
    ASSERT_NE(song, nullptr) << why;
    // Up to the end, or the first 40 s of a long song.
    constexpr int64_t Limit = int64_t{40} * MixRate;
    RowRecorder walked;
    const RenderResult walk = WalkSong(song, RenderUntilEnd, walked);
    ASSERT_EQ(walk.end, RenderEnd::SongEnd);

    RowRecorder rendered;
    renderRecorder = &rendered;
    song->tickHandler = RecordingTick;
    const RenderResult render = RenderSong(song, walk.frames < Limit ? RenderUntilEnd : Limit,
                                           [](const int16_t*, int32_t) { return true; });
    song->tickHandler = SongTick;
    renderRecorder = nullptr;
    if (walk.frames < Limit) {
      EXPECT_EQ(render.frames, walk.frames);
    }
    // The render mixes on to the end of its last block; rows after its last frame do not count.
    while (!rendered.rows.empty() && rendered.rows.back().frame >= render.frames) rendered.rows.pop_back();
    ASSERT_FALSE(rendered.rows.empty());
    ASSERT_LE(rendered.rows.size(), walked.rows.size());
    walked.rows.resize(rendered.rows.size());
    EXPECT_TRUE(walked.rows == rendered.rows);
    FreeSong(song);
  }
}

TEST(SongWalk, StopsWhereTheWalkerSaysAndNotWhilePlaying) {
  std::string why;
  Song* song = LoadSongFromFile(std::string(PELVOXA_SOURCE_DIR) + "/assets/song.xm", &why);
  ASSERT_NE(song, nullptr) << why;
  struct StopAtOrder3 final : SongWalker {
    bool BeforeTick(const Song& s) override { return !(s.tick == 0 && s.nextOrderPosition == 3); }
    void AfterTick(const Song&) override {}
  } walker;
  const RenderResult walk = WalkSong(song, RenderUntilEnd, walker);
  EXPECT_EQ(walk.end, RenderEnd::Stopped);
  EXPECT_EQ(walk.frames, 3 * 64 * 3528);  // three 64-row patterns at speed 4, 125 BPM
  const RenderResult limited = WalkSong(song, 1000, walker);
  EXPECT_EQ(limited.end, RenderEnd::Limit);
  EXPECT_EQ(limited.frames, 1000);
  EXPECT_EQ(WalkSong(nullptr, 1000, walker).end, RenderEnd::NoSong);
  FreeSong(song);
}

}  // namespace
