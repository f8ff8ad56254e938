// The IT loader: the header's settings and switches, the channels, the order list and its markers,
// cells in the shared vocabulary, instruments with their note maps and envelopes, samples of every
// stored kind (IT 2.14 and 2.15 compression included), the MIDI macros, the tracker that wrote the
// file, and what a damaged file is repaired to.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "pelvoxa/pelvoxa.h"
#include "player/it/it_format.h"
#include "player/replay/effects.h"
#include "tests/support/song_bytes.h"
#include "tools/writers/it_writer.h"

namespace {

// A square wave with a period of 20 frames: frames 0 to 9 hold 50 and frames 10 to 19 hold -50, so
// frame 10 is the first low value, as the sample checks further down expect.
it::Sample Square(int frames = 100) {
  it::Sample sample;
  sample.name = "square";
  for (int i = 0; i < frames; ++i) sample.frames.push_back(i % 20 < 10 ? 50 : -50);
  return sample;
}

// The smallest song the writer can produce: one pattern with note 60 and instrument 1 on row 0,
// channel 0, and one square sample; each test starts from it and changes only what it checks.
it::Song OneNoteSong() {
  it::Song song;
  song.patterns.resize(1);
  it::Cell& cell = song.patterns[0].at(0, 0, song.channels);
  cell.note = 60;
  cell.instrument = 1;
  song.samples.push_back(Square());
  return song;
}

// Writes the song with the IT writer and loads the resulting bytes, so every test goes through the
// file format; the loader's error and warnings land in `report`.
SongPtr Load(const it::Song& song, SongLoadReport& report) { return LoadBytesReporting(it::Write(song), report); }

TEST(ItLoader, HeaderSettingsChannelsAndSwitches) {
  it::Song song = OneNoteSong();
  song.speed = 4;
  song.tempo = 150;
  song.globalVolume = 100;
  song.mixVolume = 80;
  song.separation = 64;
  song.flags = it::FlagInstruments | it::FlagOldEffects | it::FlagCompatibleGxx | it::FlagExtendedFilterRange;
  song.instruments.resize(1);
  // Panning pairs as the expectations below read them: 0 stays 0, 64 becomes 255, 100 becomes
  // centre 128 plus the surround flag, and 128 + 16 becomes the muted flag plus 64, a quarter of
  // the field.
  song.channelPanning[0] = 0;
  song.channelPanning[1] = 64;
  song.channelPanning[2] = 100;       // surround
  song.channelPanning[3] = 128 + 16;  // muted, a quarter from the left
  song.channelVolume[1] = 20;
  // A note on row 5, channel 3 makes channel 3 the highest one used, which is why the loader
  // reports four channels.
  song.patterns[0].at(5, 3, song.channels).note = 50;
  SongLoadReport report;
  const SongPtr loaded = Load(song, report);
  ASSERT_TRUE(loaded) << report.error;
  EXPECT_TRUE(report.warnings.empty());
  EXPECT_EQ(loaded->format, SongFormat::It);
  EXPECT_EQ(loaded->defaultSpeed, 4);
  EXPECT_EQ(loaded->defaultBpm, 150);
  EXPECT_EQ(loaded->initialGlobalVolume, 100);
  EXPECT_EQ(loaded->mixVolume, 80);
  EXPECT_EQ(loaded->panSeparation, 64);
  // No linear-slides switch is among the flags written, so the loaded song keeps linear slides
  // off.
  EXPECT_EQ(loaded->flags & SongFlagLinear, 0);
  // No stereo switch is set either, so the loader adds FormatFlagMono beside the four switches the
  // song asked for.
  EXPECT_EQ(loaded->formatFlags, FormatFlagMono | FormatFlagInstrumentMode | FormatFlagOldEffects |
                                     FormatFlagCompatibleGxx | FormatFlagExtendedFilterRange);
  EXPECT_EQ(loaded->channelCount, 4);  // the highest channel a pattern names
  const uint8_t panning[4] = {0, 255, 128, 64};
  const uint8_t flags[4] = {0, 0, ChannelSurround, ChannelMuted};
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(loaded->channelPanning[c], panning[c]) << c;
    EXPECT_EQ(loaded->channelFlags[c], flags[c]) << c;
  }
  EXPECT_EQ(loaded->channelVolume[1], 20);
  // Channel 0's volume was never set, so it reads back as the full 64.
  EXPECT_EQ(loaded->channelVolume[0], 64);
  EXPECT_STREQ(loaded->tracker, "Impulse Tracker 2.14");
}

// Marker 254 is dropped from the order list, and marker 255 ends it, so the pattern after it is
// never read.
TEST(ItLoader, OrderMarkersLeaveTheListAndJumpsFollow) {
  it::Song song = OneNoteSong();
  song.patterns.resize(3);
  // Expected result: {0, 254, 1, 2, 255, 1} loads as {0, 1, 2} with a song length of 3.
  song.orders = {0, 254, 1, 2, 255, 1};
  it::Cell& jump = song.patterns[2].at(0, 1, song.channels);
  jump.command = 'B';
  jump.param = 2;  // the old position of pattern 1, after the skip marker
  SongLoadReport report;
  const SongPtr loaded = Load(song, report);
  ASSERT_TRUE(loaded) << report.error;
  EXPECT_EQ(loaded->songLength, 3);
  EXPECT_EQ(std::vector<uint8_t>(loaded->orderTable, loaded->orderTable + 3), (std::vector<uint8_t>{0, 1, 2}));
  const NoteCell& cell = loaded->patterns[2].cells[1];
  EXPECT_EQ(cell.effect, EffectPositionJump);
  // The jump's target is renumbered. It was 2 in the written list, and once the skip marker is
  // gone, pattern 1 sits at position 1.
  EXPECT_EQ(cell.param, 1);
}

TEST(ItLoader, CellsTakeTheSharedVocabulary) {
  // Each case maps one IT cell to the shared NoteCell. Notes 0 to 119 become 1 to 120. 255 becomes
  // a key-off, 254 a note cut, and other values past 119 (200 here) a note fade. Volumes 0 to 64
  // become 0x10 to 0x50, and 128 to 192 become panning 0 to 64. The other volume ranges map to
  // their own commands with an offset. A 'J' with parameter 0 recalls the last arpeggio.
  struct Case {
    int16_t note;
    int16_t volume;
    char command;
    uint8_t param;
    NoteCell want;  // note, instrument, volume column, effect, parameter
  } cases[] = {
      {0, 0, 'A', 3, {1, 1, 0x10, EffectSetSpeed, 3}},
      {119, 64, 'C', 0x12, {120, 1, 0x50, EffectPatternBreak, 0x12}},
      {255, 65, 'D', 0x0F, {KeyOffNote, 1, ItVolumeColumnFineUp, EffectVolumeSlide, 0x0F}},
      {254, 128, 'J', 0, {NoteCutNote, 1, ItVolumeColumnPanning, EffectArpeggioRecall, 0}},
      {200, 192, 'J', 0x37, {NoteFadeNote, 1, ItVolumeColumnPanning + 64, EffectArpeggio, 0x37}},
      {it::NoNote, 212, 'M', 0x20, {0, 1, ItVolumeColumnVibrato + 9, EffectChannelVolume, 0x20}},
      {it::NoNote, 126, 'N', 0x01, {0, 1, 0, EffectChannelVolumeSlide, 0x01}},  // 125..127 mean nothing
      {it::NoNote, 193, 'S', 0x91, {0, 1, ItVolumeColumnPortamento, EffectSpecial, 0x91}},
      {it::NoNote, 105, 'T', 0x05, {0, 1, ItVolumeColumnPitchDown, EffectSetTempo, 0x05}},
      {it::NoNote, 124, 'V', 0x80, {0, 1, ItVolumeColumnPitchUp + 9, EffectSetGlobalVolume, 0x80}},
      {it::NoNote, it::NoVolume, 'W', 0x0F, {0, 1, 0, EffectGlobalVolumeSlide, 0x0F}},
      {it::NoNote, it::NoVolume, 'X', 0xC0, {0, 1, 0, EffectSetPanning, 0xC0}},
      {it::NoNote, it::NoVolume, 'Y', 0x44, {0, 1, 0, EffectPanbrello, 0x44}},
      {it::NoNote, it::NoVolume, 'Z', 0x80, {0, 1, 0, EffectMidiMacro, 0x80}},
      {it::NoNote, it::NoVolume, 'P', 0xF1, {0, 1, 0, EffectPanningSlide, 0xF1}},
  };
  it::Song song = OneNoteSong();
  // With a single channel, row i's cell is cells[i] in the loaded pattern, which is how the check
  // loop indexes it.
  song.channels = 1;
  song.patterns[0].cells.clear();
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Every cell carries instrument 1, so each expected cell has instrument 1 too.
    it::Cell& cell = song.patterns[0].at(static_cast<int>(i), 0, 1);
    cell = {cases[i].note, 1, cases[i].volume, cases[i].command, cases[i].param};
  }
  SongLoadReport report;
  const SongPtr loaded = Load(song, report);
  ASSERT_TRUE(loaded) << report.error;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const NoteCell& got = loaded->patterns[0].cells[i];
    const NoteCell& want = cases[i].want;
    EXPECT_EQ(got.note, want.note) << i;
    EXPECT_EQ(got.instrument, want.instrument) << i;
    EXPECT_EQ(got.volumeColumn, want.volumeColumn) << i;
    EXPECT_EQ(got.effect, want.effect) << i;
    EXPECT_EQ(got.param, want.param) << i;
  }
}

// The packed rows repeat a channel's last mask and values, as the tracker writes them: a hand-packed
// pattern of four rows on channel 3.
TEST(ItLoader, PackedRowsRepeatTheLastMaskAndValues) {
  const it::Song song = OneNoteSong();
  std::vector<uint8_t> bytes = it::Write(song);
  // The written pattern: its pointer follows the order list and the one sample pointer.
  const size_t pointer = 0xC0 + song.orders.size() + 4;
  // The pattern's file offset is a 32-bit little-endian value, read here as its low and high
  // halves.
  const uint32_t at = Get16(bytes, pointer) | (uint32_t{Get16(bytes, pointer + 2)} << 16);
  // A channel byte with bit 7 set (0x83) means a mask follows. Without bit 7 (0x03), the channel's
  // last mask is reused. Mask 0x0F reads fresh note, instrument, volume and command values, and
  // 0xF0 reuses the last ones. Each row ends with a 0 byte.
  const std::vector<uint8_t> packed = {
      0x83, 0x0F, 48, 1, 32, 4, 0x11, 0,  // a new mask: note, instrument, volume, D11
      0x83, 0xF0, 0,                      // a new mask: all four last values again
      0x83, 0x0F, 52, 2, 10, 5, 0x22, 0,  // new values
      0x03, 55, 3, 20, 6, 0x33, 0,        // no mask given: the last one, 0x0F
  };
  // The pattern is replaced from its offset onward: an 8-byte header, then the hand-packed rows.
  bytes.resize(at);
  // The packed length, as a 16-bit little-endian count of bytes.
  bytes.push_back(static_cast<uint8_t>(packed.size()));
  bytes.push_back(0);
  // The row count's low byte. Of the five zeros that follow, the first is its high byte and the
  // other four are the header's reserved bytes.
  bytes.push_back(4);  // rows
  bytes.insert(bytes.end(), 5, 0);
  bytes.insert(bytes.end(), packed.begin(), packed.end());
  SongLoadReport report;
  const SongPtr loaded = LoadBytesReporting(bytes, report);
  ASSERT_TRUE(loaded) << report.error;
  // Channel byte 3 names the third channel, so three channels are reported and that channel sits
  // at index 2 of each row.
  ASSERT_EQ(loaded->channelCount, 3);
  ASSERT_EQ(loaded->patterns[0].rowCount, 4);
  // Worked row 0: note 48 loads as 49, volume 32 as 0x10 + 32 = 0x30, and command 4 with 0x11 as a
  // volume slide. Row 2 uses command 5 (portamento down), row 3 command 6 (portamento up).
  const NoteCell expected[4] = {{49, 1, 0x30, EffectVolumeSlide, 0x11},
                                {49, 1, 0x30, EffectVolumeSlide, 0x11},
                                {53, 2, 0x1A, EffectPortamentoDown, 0x22},
                                {56, 3, 0x24, EffectPortamentoUp, 0x33}};
  for (int row = 0; row < 4; ++row) {
    // Each row holds three cells, one per channel, so row r's third channel is cell r * 3 + 2.
    const NoteCell& got = loaded->patterns[0].cells[row * 3 + 2];
    EXPECT_EQ(got.note, expected[row].note) << row;
    EXPECT_EQ(got.instrument, expected[row].instrument) << row;
    EXPECT_EQ(got.volumeColumn, expected[row].volumeColumn) << row;
    EXPECT_EQ(got.effect, expected[row].effect) << row;
    EXPECT_EQ(got.param, expected[row].param) << row;
  }
}

TEST(ItLoader, InstrumentsKeepTheirNoteMapsAndEnvelopes) {
  it::Song song = OneNoteSong();
  song.flags |= it::FlagInstruments;
  song.samples.push_back(Square(50));
  it::Instrument instrument;
  instrument.name = "lead";
  // New-note action 3, duplicate-check type 2 and action 1 load as fade, sample and off.
  instrument.newNoteAction = 3;
  instrument.duplicateCheckType = 2;
  instrument.duplicateCheckAction = 1;
  // The fade-out is stored in file units and read scaled by 64, so 256 becomes 16384.
  instrument.fadeout = 256;
  instrument.pitchPanSeparation = -8;
  instrument.pitchPanCentre = 48;
  instrument.globalVolume = 100;
  // Setting a default panning, a cutoff and a resonance raises the three itFlags bits expected
  // below.
  instrument.defaultPanning = 16;
  instrument.randomVolume = 25;
  instrument.randomPanning = 10;
  instrument.cutoff = 90;
  instrument.resonance = 30;
  // Each note n plays note n of sample 1, except the two entries changed next.
  instrument.keyboard.assign(120, {0, 0});
  for (int n = 0; n < 120; ++n) instrument.keyboard[static_cast<size_t>(n)] = {static_cast<uint8_t>(n), 1};
  instrument.keyboard[60] = {72, 2};  // C-5 plays C-6 of sample 2
  instrument.keyboard[61] = {61, 0};  // C#5 plays nothing
  // The fields run: on, loop, sustain, a fourth switch (the filter switch on the pitch envelope,
  // per its flags below), loop start, loop end, two more indices, then the points as tick and
  // value.
  instrument.volume = {true, true, true, false, 1, 2, 0, 0, {{0, 64}, {10, 32}, {20, 16}}};
  // Panning points of -32 to 32 load shifted by 32 into 0 to 64.
  instrument.panning = {true, false, false, false, 0, 0, 0, 0, {{0, -32}, {5, 32}}};
  // Pitch points are centred on 32 as well, so -16 loads as 16.
  instrument.pitch = {true, false, false, true, 0, 0, 0, 0, {{0, 0}, {8, -16}}};
  song.instruments = {instrument, it::Instrument{}};
  song.instruments[1].volume = {true, true, false, false, 0, 5, 0, 0, {{0, 64}, {4, 0}}};  // loop past the points
  SongLoadReport report;
  const SongPtr loaded = Load(song, report);
  ASSERT_TRUE(loaded) << report.error;
  // Only instrument 2's broken loop warns. Its loop flag is dropped and just EnvelopeOn remains.
  EXPECT_EQ(report.warnings,
            std::vector<std::string>{"instrument 2: its volume envelope's loop lies outside its points; it does not loop"});
  ASSERT_EQ(loaded->instrumentCount, 2);
  const Instrument& a = loaded->instruments[0];
  EXPECT_EQ(a.newNoteAction, NewNoteFade);
  EXPECT_EQ(a.duplicateCheckType, DuplicateCheckSample);
  EXPECT_EQ(a.duplicateCheckAction, DuplicateOff);
  EXPECT_EQ(a.fadeout, 256 * 64);
  EXPECT_EQ(a.pitchPanSeparation, -8);
  EXPECT_EQ(a.pitchPanCentre, 48);
  EXPECT_EQ(a.globalVolume, 100);
  EXPECT_EQ(a.itFlags, InstrumentHasPanning | InstrumentHasCutoff | InstrumentHasResonance);
  EXPECT_EQ(a.defaultPanning, 16);
  EXPECT_EQ(a.randomVolume, 25);
  EXPECT_EQ(a.randomPanning, 10);
  EXPECT_EQ(a.filterCutoff, 90);
  EXPECT_EQ(a.filterResonance, 30);
  // The loaded note map holds 0-based sample slots: the file's sample 1 is slot 0 and sample 2 is
  // slot 1.
  EXPECT_EQ(a.sampleForNote[59], 0);
  EXPECT_EQ(a.noteForNote[59], 59);
  EXPECT_EQ(a.sampleForNote[60], 1);
  EXPECT_EQ(a.noteForNote[60], 72);
  // The two addresses are compared, so the instrument's sample must be the very object the song
  // shares, not a copy.
  EXPECT_EQ(&SampleInSlot(a, a.sampleForNote[60]), loaded->sharedSamples[1]);  // shared with the song
  // An entry with no sample resolves to the shared EmptySample.
  EXPECT_EQ(&SampleInSlot(a, a.sampleForNote[61]), &EmptySample);
  EXPECT_EQ(a.volumeEnvelope.flags, EnvelopeOn | EnvelopeLoop | EnvelopeSustain);
  EXPECT_EQ(a.volumeEnvelope.pointCount, 3);
  EXPECT_EQ(a.volumeEnvelope.loopStart, 1);
  EXPECT_EQ(a.volumeEnvelope.loopEnd, 2);
  EXPECT_EQ(a.volumeEnvelope.points[1].tick, 10);
  EXPECT_EQ(a.volumeEnvelope.points[1].value, 32);
  EXPECT_EQ(a.panningEnvelope.points[0].value, 0);   // -32, centred on 32
  EXPECT_EQ(a.panningEnvelope.points[1].value, 64);  // +32
  EXPECT_EQ(a.pitchEnvelope.flags, EnvelopeOn | EnvelopeFilter);
  EXPECT_EQ(a.pitchEnvelope.points[1].value, 16);
  EXPECT_EQ(loaded->instruments[1].volumeEnvelope.flags, EnvelopeOn);
}

// Without the instruments switch, the loader builds one instrument per sample. Instrument i plays
// sample i with its notes unchanged.
TEST(ItLoader, SampleModeGivesEachSampleAnInstrument) {
  it::Song song = OneNoteSong();
  song.samples.push_back(Square(30));
  SongLoadReport report;
  const SongPtr loaded = Load(song, report);
  ASSERT_TRUE(loaded) << report.error;
  ASSERT_EQ(loaded->instrumentCount, 2);
  for (int i = 0; i < 2; ++i) {
    const Instrument& instrument = loaded->instruments[i];
    EXPECT_EQ(&SampleInSlot(instrument, instrument.sampleForNote[60]), loaded->sharedSamples[i]) << i;
    EXPECT_EQ(instrument.noteForNote[60], 60) << i;
  }
}

// The loaded sample's first `length` values, copied out so they can be compared as a whole.
std::vector<int16_t> Frames(const Sample& sample) { return {sample.data, sample.data + sample.length}; }

// Frames that need every width of the compressed stream: long smooth runs, jumps of every size and
// the values that sit next to each width's escape codes.
std::vector<int16_t> DemandingFrames(bool sixteenBit, int count, uint32_t seed) {
  // A fixed seed, so each sample's frames are the same on every run.
  std::mt19937 random(seed);
  const int top = sixteenBit ? 32767 : 127;
  std::vector<int16_t> frames;
  int32_t value = 0;
  for (int i = 0; i < count; ++i) {
    const int kind = static_cast<int>(random() % 6);
    // The six kinds of step reach 1, 8, 70, 130, 5000 or twice the top value, which gives both
    // smooth runs and large jumps.
    const int reach = kind == 0 ? 1 : kind == 1 ? 8 : kind == 2 ? 70 : kind == 3 ? 130 : kind == 4 ? 5000 : 2 * top;
    // `random() % (2 * reach + 1)` spans 0 to 2·reach, so the step falls in [-reach, reach]. For
    // reach 8 that is -8 to 8.
    value += static_cast<int32_t>(random() % (2 * reach + 1)) - reach;
    // Values are held inside the sample's width: -128 to 127 for 8 bits, -32768 to 32767 for 16
    // bits.
    value = std::clamp(value, -top - 1, top);
    frames.push_back(static_cast<int16_t>(value));
  }
  return frames;
}

TEST(ItLoader, SamplesOfEveryStoredKind) {
  it::Song song = OneNoteSong();
  it::Sample looped = Square(200);
  looped.loop = true;
  looped.loopStart = 20;
  // The loop end is exclusive, so 20 to 180 loads as a loop length of 160. The sustain loop, 40 to
  // 60, loads as length 20.
  looped.loopEnd = 180;
  looped.sustainLoop = true;
  looped.pingPongSustain = true;
  looped.sustainStart = 40;
  looped.sustainEnd = 60;
  looped.volume = 40;
  looped.globalVolume = 32;
  looped.panning = 48;
  looped.c5Speed = 22050;
  looped.vibratoSpeed = 10;
  looped.vibratoDepth = 20;
  looped.vibratoRate = 30;
  looped.vibratoType = 2;
  it::Sample sixteen;
  sixteen.sixteenBit = true;
  sixteen.frames = {1000, -2000, 32767, -32768};
  it::Sample unsignedEight;
  // Unsigned 8-bit data loads back as signed values scaled by 256, so -128 becomes -32768.
  unsignedEight.signedData = false;
  unsignedEight.frames = {100, 0, -100, -128};
  it::Sample stereo;
  stereo.frames = {100, 0, -100};
  // The loaded values are the mean of the two sides, with the stereo flag kept. For example, (100
  // + 50) / 2 = 75, scaled by 256.
  stereo.right = {50, 0, -50};
  song.samples = {looped, sixteen, unsignedEight, stereo};
  // Compressed, 8 and 16 bits, IT 2.14 and 2.15, over more than one block.
  for (const bool sixteenBit : {false, true}) {
    for (const bool it215 : {false, true}) {
      it::Sample compressed;
      compressed.compressed = true;
      compressed.sixteenBit = sixteenBit;
      compressed.it215 = it215;
      // Seeds 0 to 3 give each of the four compressed samples its own frames. 40000 frames span
      // more than one compressed block.
      compressed.frames = DemandingFrames(sixteenBit, 40000, sixteenBit * 2 + it215);
      song.samples.push_back(compressed);
    }
  }
  // Compressed stereo as well: every mean of the two sides is (10 + 30) / 2 = 20.
  it::Sample compressedStereo;
  compressedStereo.compressed = true;
  compressedStereo.frames = {10, 20, 30};
  compressedStereo.right = {30, 20, 10};
  song.samples.push_back(compressedStereo);
  SongLoadReport report;
  const SongPtr loaded = Load(song, report);
  ASSERT_TRUE(loaded) << report.error;
  EXPECT_TRUE(report.warnings.empty()) << report.warnings.front();
  const Sample& a = *loaded->sharedSamples[0];
  EXPECT_EQ(a.length, 200u);
  EXPECT_EQ(a.loopMode, LoopForward);
  EXPECT_EQ(a.loopStart, 20u);
  EXPECT_EQ(a.loopLength, 160u);
  EXPECT_EQ(a.sustainLoopMode, LoopPingPong);
  EXPECT_EQ(a.sustainLoopStart, 40u);
  EXPECT_EQ(a.sustainLoopLength, 20u);
  EXPECT_EQ(a.volume, 40);
  EXPECT_EQ(a.globalVolume, 32);
  EXPECT_EQ(a.flags & SampleNoPanning, 0);
  EXPECT_EQ(a.panning, 48);
  EXPECT_EQ(a.c5Speed, 22050u);
  EXPECT_EQ(a.vibratoSpeed, 10);
  EXPECT_EQ(a.vibratoDepth, 20);
  EXPECT_EQ(a.vibratoRate, 30);
  EXPECT_EQ(a.vibratoType, 2);
  // Square's 8-bit 50 loads as 50 × 256 = 12800, and frame 10 is the first low one.
  EXPECT_EQ(a.data[0], 50 * 256);
  EXPECT_EQ(a.data[10], -50 * 256);
  EXPECT_EQ(Frames(*loaded->sharedSamples[1]), (std::vector<int16_t>{1000, -2000, 32767, -32768}));
  EXPECT_EQ(Frames(*loaded->sharedSamples[2]), (std::vector<int16_t>{100 * 256, 0, -100 * 256, -128 * 256}));
  EXPECT_EQ(loaded->sharedSamples[3]->flags & SampleStereo, SampleStereo);
  EXPECT_EQ(Frames(*loaded->sharedSamples[3]), (std::vector<int16_t>{75 * 256, 0, -75 * 256}));
  // Samples 4 to 7 are the compressed ones. 8-bit frames are expected scaled by 256, and 16-bit
  // frames as they were written.
  for (int s = 4; s < 8; ++s) {
    const it::Sample& stored = song.samples[static_cast<size_t>(s)];
    std::vector<int16_t> want = stored.frames;
    if (!stored.sixteenBit) {
      for (int16_t& v : want) v = static_cast<int16_t>(v * 256);
    }
    EXPECT_EQ(Frames(*loaded->sharedSamples[s]), want) << "sample " << s + 1;
  }
  EXPECT_EQ(Frames(*loaded->sharedSamples[8]), (std::vector<int16_t>{20 * 256, 20 * 256, 20 * 256}));
}

// Every module of the shared suite loads whole: its compressed samples decode to their full length.
TEST(ItLoader, SuiteModulesLoadWithoutRepairs) {
  // The corpus directory comes from the build, through PELVOXA_CORPUS_DIR.
  const std::string dir = std::string(PELVOXA_CORPUS_DIR) + "/itsuite/";
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".it") continue;
    SongLoadReport report;
    const SongPtr song(LoadSongFromFile(entry.path().string(), &report));
    ASSERT_TRUE(song) << entry.path() << ": " << report.error;
    EXPECT_TRUE(report.warnings.empty()) << entry.path() << ": " << report.warnings.front();
    ++count;
  }
  // The number of .it files the corpus is expected to hold.
  EXPECT_EQ(count, 78);
}

// A file with no macros gets the tracker's own defaults. A file with macros gets exactly its own,
// so parametered slot 0, empty in the file, loads empty.
TEST(ItLoader, MacrosAreTheFilesOrTheTrackersOwn) {
  it::Song song = OneNoteSong();
  SongLoadReport report;
  SongPtr loaded = Load(song, report);
  ASSERT_TRUE(loaded && loaded->midiMacros);
  EXPECT_STREQ(loaded->midiMacros->parametered[0], "F0F000z");
  EXPECT_STREQ(loaded->midiMacros->parametered[1], "");
  EXPECT_STREQ(loaded->midiMacros->fixed[0], "F0F00100");
  EXPECT_STREQ(loaded->midiMacros->fixed[15], "F0F00178");
  EXPECT_STREQ(loaded->midiMacros->fixed[16], "");
  song.editHistory = 3;  // stepped over to reach the macros
  // 153 strings: 9 global entries, 16 parametered and 128 fixed, in that order. Offsets 9 + n and
  // 9 + 16 + n therefore pick parametered[n] and fixed[n].
  song.macros.assign(9 + 16 + 128, "");
  song.macros[9 + 1] = "F0F001z";
  song.macros[9 + 16 + 127] = "F0F00040";
  loaded = Load(song, report);
  ASSERT_TRUE(loaded && loaded->midiMacros);
  EXPECT_STREQ(loaded->midiMacros->parametered[0], "");
  EXPECT_STREQ(loaded->midiMacros->parametered[1], "F0F001z");
  EXPECT_STREQ(loaded->midiMacros->fixed[127], "F0F00040");
}

// The reserved bytes after the version fields: Impulse Tracker's edit time (any bytes, "oMPT" among
// them) names no other tracker; only OpenMPT's "OMPT" with its own created-with field does.
TEST(ItLoader, TrackersAreNamedByTheirCreatedWithField) {
  struct Case {
    uint16_t createdWith;
    uint16_t compatibleWith;
    std::array<uint8_t, 4> reserved;
    bool unusedChannelsMarked;  // panning 0xFF on the channels the song does not use
    const char* name;
  } cases[] = {
      {0x0214, 0x0200, {}, false, "Impulse Tracker 2.14"},
      {0x0215, 0x0214, {}, false, "Impulse Tracker 2.14p1-2"},
      {0x0217, 0x0214, {'o', 'M', 'P', 'T'}, false, "Impulse Tracker 2.14p4-5"},
      {0x0217, 0x0216, {'g', 'M', 'P', 'T'}, false, "Impulse Tracker 2.15"},
      {0x0215, 0x0215, {}, false, "Impulse Tracker 2.15"},
      {0x1050, 0x0214, {}, false, "Schism Tracker"},
      {0x1050 + 2388, 0x0214, {}, false, "Schism Tracker 2016-05-15"},
      {0x5126, 0x0214, {}, false, "OpenMPT 1.26 (compatibility export)"},
      {0x5130, 0x0214, {'O', 'M', 'P', 'T'}, false, "OpenMPT 1.30"},
      {0x0888, 0x0888, {}, false, "OpenMPT 1.17 to 1.18"},
      {0x0217, 0x0200, {}, true, "ModPlug Tracker 1.09 to 1.16"},
      {0x0217, 0x0200, {}, false, "OpenMPT 1.17 (compatibility export)"},
      {0x0214, 0x0202, {}, false, "ModPlug Tracker b3.3 to 1.09"},
      {0x9000, 0x0214, {}, false, "an unknown tracker (0x9000)"},
  };
  // Each case writes the same song with its own version fields and reserved bytes, and only the
  // tracker name is checked.
  for (const Case& c : cases) {
    it::Song song = OneNoteSong();
    song.createdWith = c.createdWith;
    song.compatibleWith = c.compatibleWith;
    song.reserved = c.reserved;
    // Marks every channel from song.channels onward with panning 0xFF. This alone separates
    // ModPlug Tracker 1.09 to 1.16 from OpenMPT 1.17's export, which share the same version
    // fields.
    if (c.unusedChannelsMarked) std::fill(song.channelPanning.begin() + song.channels, song.channelPanning.end(), 0xFF);
    SongLoadReport report;
    const SongPtr loaded = Load(song, report);
    ASSERT_TRUE(loaded) << report.error;
    EXPECT_STREQ(loaded->tracker, c.name);
  }
}

TEST(ItLoader, DamagedFilesAreRepairedWithAWarningEach) {
  // The written song: the header, one order, the sample and pattern pointers (at 0xC1 and 0xC5), the
  // sample header at 0xC9, the pattern, then the sample's 100 frames at the end.
  const std::vector<uint8_t> good = it::Write(OneNoteSong());
  // Each case damages a copy of the good bytes at fixed offsets into the header or the sample
  // header, as its name says. The song must still load, with exactly the listed warning.
  struct Case {
    const char* what;
    void (*damage)(std::vector<uint8_t>& bytes);
    std::vector<std::string> warnings;
  } cases[] = {
      {"sample data cut", [](std::vector<uint8_t>& b) { b.resize(b.size() - 30); },
       {"sample 1 ends after 70 of 100 frames; it is cut there"}},
      {"pattern pointer past the end", [](std::vector<uint8_t>& b) { Put32(b, 0xC0 + 1 + 4, 0x70000); },
       {"pattern 0 lies past the end of the file; it is empty"}},
      {"sample header past the end", [](std::vector<uint8_t>& b) { Put32(b, 0xC0 + 1, 0x70000); },
       {"sample 1: no sample header where the file points; it is empty"}},
      {"a pattern the file lacks", [](std::vector<uint8_t>& b) { b[0xC0] = 3; },
       {"the order list names patterns 1 to 3, which the file does not have; they are empty"}},
      {"volume above 64", [](std::vector<uint8_t>& b) { b[0xC9 + 0x13] = 99; },
       {"sample 1: a volume above 64; read as 64"}},
      {"no C-5 speed", [](std::vector<uint8_t>& b) { Put32(b, 0xC9 + 0x3C, 0); },
       {"sample 1: a C-5 speed of 0 Hz; read as 8363"}},
      {"a loop past the sample's end",
       [](std::vector<uint8_t>& b) { b[0xC9 + 0x12] |= 16; Put32(b, 0xC9 + 0x34, 10); Put32(b, 0xC9 + 0x38, 150); },
       {"sample 1: its loop ends past its end; it is cut there"}},
      {"data past the end", [](std::vector<uint8_t>& b) { Put32(b, 0xC9 + 0x48, 0x70000); },
       {"sample 1: its data lies past the end of the file; it is silent"}},
      {"compressed data that is no stream",
       [](std::vector<uint8_t>& b) { b[0xC9 + 0x12] |= 8; },
       {"sample 1: its compressed data ends after 1 of 100 frames; it is cut there"}},
      {"tempo below the tracker's lowest", [](std::vector<uint8_t>& b) { b[0x33] = 10; },
       {"speed 6 and tempo 10; read as 6 and 125"}},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so only one kind of damage is present at a time.
    std::vector<uint8_t> bytes = good;
    c.damage(bytes);
    SongLoadReport report;
    const SongPtr loaded = LoadBytesReporting(bytes, report);
    ASSERT_TRUE(loaded) << c.what << ": " << report.error;
    EXPECT_EQ(report.warnings, c.warnings) << c.what;
  }
  // A file that ends inside its header is refused.
  std::string why;
  // 100 bytes end before the 0xC0-byte header is complete, so LoadBytes refuses them and gives the
  // reason.
  EXPECT_FALSE(LoadBytes(std::vector<uint8_t>(good.begin(), good.begin() + 100), &why));
  EXPECT_EQ(why, "the file ends inside the IT header");
}

// No stream of bytes makes the decoder read or write outside its bounds, loop without end, or
// decode more frames than asked; it stops where the stream stops making sense.
TEST(ItLoader, CompressedGarbageDecodesWithinBounds) {
  // Seed 7, so the 200 rounds of random bytes are the same on every run.
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    // Between 1 and 600 bytes of random input per round.
    std::vector<uint8_t> bytes(1 + random() % 600);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    const int64_t frames = 1 + random() % 5000;
    // One extra value beyond the frames asked for, filled with 0x5A5A, catches any write past the
    // end.
    std::vector<int16_t> out(static_cast<size_t>(frames) + 1, 0x5A5A);
    // `round % 2` and `round % 3` cycle the two switches through all four combinations every six
    // rounds.
    const ItDecompressed result = DecompressItSample(bytes, frames, round % 2 == 0, round % 3 == 0, out.data());
    EXPECT_LE(result.frames, frames);
    EXPECT_LE(result.bytesRead, static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(out.back(), 0x5A5A);  // nothing written past the frames asked for
  }
}

}  // namespace
