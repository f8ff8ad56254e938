// WalkSong runs the replayer on playback's clock without mixing: the row starts it meets (frame,
// song time, order, row, speed, BPM) and the frame where the song ends must be those of a real
// render on the block path, for songs with tempo changes, jumps and loops.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pelvoxa/pelvoxa.h"
#include "player/output/output.h"
#include "player/replay/replayer.h"
#include "player/replay/sequencer.h"

namespace {

struct RowStart {
  int64_t frame;
  int64_t timeMs;
  int order, row, speed, bpm;
  bool operator==(const RowStart&) const = default;
};

class RowRecorder final : public SongWalker {
 public:
  bool BeforeTick(const PlayState& state) override {
    if ((rowStart_ = state.tick == 0)) pending_ = {state.framesMixed, state.timeMs, 0, 0, 0, 0};
    return true;
  }
  void AfterTick(const PlayState& state) override {
    if (!rowStart_) return;
    pending_.order = state.orderPosition;
    pending_.row = state.row;
    pending_.speed = state.speed;
    pending_.bpm = state.bpm;
    rows.push_back(pending_);
  }
  std::vector<RowStart> rows;

 private:
  bool rowStart_ = false;
  RowStart pending_{};
};

// The render's ticks, recorded through the replayer's tickHandler, which the block path calls.
RowRecorder* renderRecorder = nullptr;
void RecordingTick(Replayer& replayer) {
  renderRecorder->BeforeTick(replayer);
  SongTick(replayer);
  renderRecorder->AfterTick(replayer);
}

TEST(SongWalk, MeetsTheRowsOfARenderAndEndsOnItsFrame) {
  const std::string corpus = std::string(PELVOXA_CORPUS_DIR) + "/songs/";
  for (const std::string& name : {std::string(PELVOXA_SOURCE_DIR) + "/assets/song.xm", corpus + "roadblas.xm",
                                  corpus + "JUHO_-_Ihana_paiva.xm"}) {
    SCOPED_TRACE(name);
    SongLoadReport report;
    Song* song = LoadSongFromFile(name, &report);
    ASSERT_NE(song, nullptr) << report.error;
    // Up to the end, or the first 40 s of a long song.
    constexpr int64_t Limit = int64_t{40} * MixRate;
    RowRecorder walked;
    const RenderResult walk = WalkSong(song, RenderUntilEnd, walked);
    ASSERT_EQ(walk.end, RenderEnd::SongEnd);

    RowRecorder rendered;
    renderRecorder = &rendered;
    Player player;
    player.state().replayer.tickHandler = RecordingTick;
    const RenderResult render = player.Render(song, walk.frames < Limit ? RenderUntilEnd : Limit,
                                              [](const int16_t*, int32_t) { return true; });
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

TEST(SongWalk, StopsWhereTheWalkerSays) {
  SongLoadReport report;
  Song* song = LoadSongFromFile(std::string(PELVOXA_SOURCE_DIR) + "/assets/song.xm", &report);
  ASSERT_NE(song, nullptr) << report.error;
  struct StopAtOrder3 final : SongWalker {
    bool BeforeTick(const PlayState& s) override { return !(s.tick == 0 && s.nextOrderPosition == 3); }
    void AfterTick(const PlayState&) override {}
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
