// Songs built directly as Song records for replayer tests: patterns, instruments and samples in
// memory, owned by the TinySong and freed with it. Configure, then Start() and step with Tick().
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "pelvoxa/song.h"
#include "player/replay/channel.h"
#include "player/replay/replayer.h"
#include "player/replay/voice.h"

class TinySong {
 public:
  // One pattern of `rows` rows; every order position plays pattern 0 unless orders are set.
  TinySong(int channels, int rows = 64, bool linear = true);
  TinySong(const TinySong&) = delete;
  TinySong& operator=(const TinySong&) = delete;

  // Adds a pattern and returns its number.
  int AddPattern(int rows);
  void SetOrders(const std::vector<uint8_t>& orders);
  NoteCell& Cell(int row, int channel, int pattern = 0);
  // Adds an instrument with one sample (every note maps to it) of `length` frames of a square wave,
  // looped forward when `looped`; returns its one-based number as cells use it.
  int AddInstrument(uint32_t length = 1000, bool looped = true);
  Instrument& InstrumentAt(int number);  // one-based
  Sample& SampleOf(int number);  // the instrument's one sample
  void SetEnvelope(int number, bool volume, const std::vector<EnvelopePoint>& points, uint8_t flags,
                   uint8_t sustain = 0, uint8_t loopStart = 0, uint8_t loopEnd = 0);

  // Assembles the Song and resets the replayer to the starting state of playback.
  Song* Start();
  // Runs one replayer tick.
  void Tick();
  // Runs ticks until `count` ticks have run since Start().
  void RunTicks(int count);

  Song song{};
  Replayer replayer;  // the replayer Start and Tick run
  int channels;

 private:
  std::vector<std::vector<NoteCell>> cells_;
  std::vector<int32_t> rowCounts_;
  std::vector<Pattern> patterns_;
  std::vector<Instrument> instruments_;
  std::vector<std::unique_ptr<Sample>> samples_;  // one per instrument
  std::vector<const Sample*> sampleSlots_;        // each instrument's one slot, filled by Start
  std::vector<std::vector<int16_t>> sampleData_;
  int ticksRun_ = 0;
};

// The replayer of the TinySong started last: its channels and voices, for tests to read.
Replayer& Started();
