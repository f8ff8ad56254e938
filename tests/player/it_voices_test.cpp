// The it rules' voice pool: notes that new-note actions send to the background keep playing on voices
// of their own, and when every voice of the pool plays, a new note takes the quietest background
// voice; no foreground note is ever dropped.
#include <gtest/gtest.h>

#include <memory>

#include "pelvoxa/pelvoxa.h"
#include "player/replay/it_state.h"
#include "player/replay/replayer.h"
#include "player/replay/sequencer.h"
#include "tests/support/song_bytes.h"
#include "tools/writers/it_writer.h"

namespace {

// 64 channels, each starting a note of a looped instrument with new-note action continue on every
// row: after four rows the 256 voices all play (64 in the foreground, 192 behind). Channel 5's note
// of row 0 plays at volume 1, every other note at 64.
it::Song CrowdedSong() {
  it::Song song;
  song.channels = 64;
  song.flags |= it::FlagInstruments;
  song.patterns.resize(1);
  song.patterns[0].rows = 8;
  for (int row = 0; row < 8; ++row) {
    for (int c = 0; c < song.channels; ++c) {
      it::Cell& cell = song.patterns[0].at(row, c, song.channels);
      cell.note = static_cast<int16_t>(48 + row);
      cell.instrument = 1;
      cell.volume = row == 0 && c == 5 ? 1 : 64;
    }
  }
  it::Instrument instrument;
  instrument.newNoteAction = NewNoteContinue;
  song.instruments.push_back(instrument);
  it::Sample sample;
  for (int i = 0; i < 200; ++i) sample.frames.push_back(i % 20 < 10 ? 60 : -60);
  sample.loop = true;
  sample.loopEnd = 200;
  song.samples.push_back(sample);
  return song;
}

struct PoolRun {
  explicit PoolRun(const Song* song) : replayer(std::make_unique<Replayer>()) {
    UseProfile(*replayer, PlaybackProfile::It);
    ResetReplayer(*replayer, song);
  }
  void Rows(int rows) {
    for (int t = 0; t < rows * replayer->speed; ++t) SongTick(*replayer);
  }
  int VoicesOn() const {
    int on = 0;
    for (const ImpulseTrackerVoice& voice : replayer->itVoices) on += (voice.flags & VoiceOn) != 0;
    return on;
  }
  std::unique_ptr<Replayer> replayer;
};

TEST(ItVoicePool, AFullPoolGivesTheNewNoteItsQuietestBackgroundVoice) {
  SongLoadReport report;
  const SongPtr song = LoadBytesReporting(it::Write(CrowdedSong()), report);
  ASSERT_TRUE(song) << report.error;
  PoolRun run(song.get());
  run.Rows(1);
  const int quiet = run.replayer->channels[5].impulseTracker.voice;
  ASSERT_GE(quiet, 0);
  run.Rows(3);
  ASSERT_EQ(run.VoicesOn(), VoiceCount);
  const ImpulseTrackerVoice& before = run.replayer->itVoices[quiet];
  EXPECT_TRUE(before.background);
  EXPECT_EQ(before.channel, 5);

  // Row 4: channel 0's note comes first and takes the quiet voice; the notes of the other channels
  // take background voices too, never a foreground one.
  SongTick(*run.replayer);
  const ImpulseTrackerVoice& taken = run.replayer->itVoices[quiet];
  EXPECT_EQ(taken.channel, 0);
  EXPECT_FALSE(taken.background);
  EXPECT_EQ(run.replayer->channels[0].impulseTracker.voice, quiet);
  EXPECT_EQ(run.VoicesOn(), VoiceCount);
  for (int c = 0; c < 64; ++c) {
    const int v = run.replayer->channels[c].impulseTracker.voice;
    ASSERT_GE(v, 0) << "channel " << c;
    const ImpulseTrackerVoice& voice = run.replayer->itVoices[v];
    EXPECT_TRUE((voice.flags & VoiceOn) && !voice.background && voice.channel == c) << "channel " << c;
    EXPECT_EQ(voice.note, 52) << "channel " << c;
  }
  // The background notes that stayed are still handed to the mixer.
  const int behind = run.replayer->channels[1].impulseTracker.voice;
  int heard = 0;
  for (int v = 0; v < VoiceCount; ++v) {
    const ImpulseTrackerVoice& voice = run.replayer->itVoices[v];
    if (voice.background && (voice.flags & VoiceOn) && run.replayer->voices[v].sample != nullptr) ++heard;
  }
  EXPECT_GE(behind, 0);
  EXPECT_EQ(heard, VoiceCount - 64);
}

}  // namespace
