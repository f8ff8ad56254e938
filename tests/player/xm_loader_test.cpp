// The XM loader on tiny songs from the writer, patched where a case needs bytes the writer would
// never produce: header fields, patterns, instruments, sample data, and the songs it must refuse.
#include <gtest/gtest.h>

#include <cstring>

#include "pelvoxa/default_player.h"
#include "pelvoxa/load.h"
#include "tests/support/song_bytes.h"

namespace {

// Wraps frames in a default xm::Sample for the writer. The tests expect each 8-bit frame to load
// scaled by 256, so frame 6 reads back as 1536.
xm::Sample EightBit(std::vector<int16_t> frames) {
  xm::Sample s;
  s.frames = std::move(frames);
  return s;
}

// The order list names pattern 7 in a file of 5 patterns, and the test reads back every song
// header field next to one fully set cell.
TEST(XmLoader, HeaderFieldsAndPatternCounts) {
  xm::Song song;
  song.channels = 3;
  song.orders = {0, 7, 2};
  song.restart = 1;
  song.speed = 4;
  song.bpm = 140;
  song.linear = false;
  song.patterns.resize(5);
  song.patterns[0].rows = 10;
  song.patterns[0].cells.resize(30);
  // The cell is row 9, channel 2 of 3 channels. Loaded cells are laid out row by row, so this is
  // cell 9 * 3 + 2 = 29, the last of the 30 resized here.
  song.patterns[0].at(9, 2, 3) = {12, 1, 0x40, 0x0C, 0x20};
  const SongPtr loaded = LoadBytes(xm::Write(song));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->songLength, 3);
  EXPECT_EQ(loaded->restartPosition, 1);
  EXPECT_EQ(loaded->channelCount, 3);
  EXPECT_EQ(loaded->defaultSpeed, 4);
  EXPECT_EQ(loaded->defaultBpm, 140);
  // Setting linear to false must leave the linear-frequency flag clear.
  EXPECT_EQ(loaded->flags & SongFlagLinear, 0);
  // The song sets no global volume, yet 64 is what loads.
  EXPECT_EQ(loaded->initialGlobalVolume, 64);
  // The order list names pattern 7 in a file of 5: patterns 5..7 are empty 64-row patterns.
  EXPECT_EQ(loaded->usedPatternCount, 8);
  EXPECT_EQ(loaded->patternCount, 8);
  for (int p = 5; p < 8; ++p) {
    EXPECT_EQ(loaded->patterns[p].rowCount, 64);
    // Index 64 * 3 - 1 is the last cell of a 64-row, 3-channel pattern, so each padding pattern
    // must be fully allocated and empty.
    EXPECT_EQ(loaded->patterns[p].cells[64 * 3 - 1].note, 0);
  }
  EXPECT_EQ(loaded->patterns[0].rowCount, 10);
  const NoteCell cell = loaded->patterns[0].cells[9 * 3 + 2];
  EXPECT_EQ(cell.note, 12);
  EXPECT_EQ(cell.instrument, 1);
  EXPECT_EQ(cell.volumeColumn, 0x40);
  EXPECT_EQ(cell.effect, 0x0C);
  EXPECT_EQ(cell.param, 0x20);
}

// The orders name only pattern 0, so usedPatternCount is 1, yet all 4 patterns written to the file
// are still loaded.
TEST(XmLoader, FilePatternsBeyondTheOrderListAreKept) {
  xm::Song song;
  song.orders = {0, 0, 0};
  song.patterns.resize(4);
  const SongPtr loaded = LoadBytes(xm::Write(song));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->usedPatternCount, 1);
  EXPECT_EQ(loaded->patternCount, 4);
}

// Pattern bytes written by hand after a song header with one channel and one pattern.
std::vector<uint8_t> SongWithPackedBytes(uint16_t rows, std::vector<uint8_t> packed) {
  xm::Song song;
  song.channels = 1;
  song.patterns.resize(1);
  std::vector<uint8_t> bytes = xm::Write(song);  // header + a pattern without data
  // Pattern 0's header starts at 336. Its 16-bit row count sits at +5 and its 16-bit packed size
  // at +7. The writer left the file ending with this header, so the bytes appended next are read
  // as the pattern's cells.
  Put16(bytes, 336 + 5, rows);
  Put16(bytes, 336 + 7, static_cast<uint16_t>(packed.size()));
  bytes.insert(bytes.end(), packed.begin(), packed.end());
  return bytes;
}

// A first byte with the top bit set is a packing mask. These rows show that 0x01 brings a note,
// 0x02 an instrument, 0x08 an effect and 0x10 a parameter. A first byte without the top bit is the
// note, and four more bytes follow it.
TEST(XmLoader, PackedCellForms) {
  const std::vector<uint8_t> packed = {
      0x80,                    // row 0: an empty cell of one byte
      0x00, 2, 0x10, 0x0F, 3,  // row 1: unpacked, note 0 stays no note
      0x83, 97, 200,           // row 2: key off; instrument 200 is not addressable
      0x81, 98,                // row 3: a note above key off is no note
      0x98, 0x0E, 0x91,        // row 4: effect and parameter only
      50, 1, 0, 0, 0,          // row 5: unpacked note 50
  };
  const SongPtr loaded = LoadBytes(SongWithPackedBytes(6, packed));
  ASSERT_TRUE(loaded);
  const NoteCell* c = loaded->patterns[0].cells;
  // Row 0 was only the mask 0x80, so its cell must be all zero: note, instrument, volume column,
  // effect and parameter.
  EXPECT_EQ(std::memcmp(&c[0], "\0\0\0\0\0", 5), 0);
  EXPECT_EQ(c[1].note, 0);
  EXPECT_EQ(c[1].instrument, 2);
  EXPECT_EQ(c[1].param, 3);
  // Note 97 loads as KeyOffNote, while 98 in row 3 drops to no note. Instrument 200 drops to 0.
  EXPECT_EQ(c[2].note, KeyOffNote);
  EXPECT_EQ(c[2].instrument, 0);
  EXPECT_EQ(c[3].note, 0);
  EXPECT_EQ(c[4].effect, 0x0E);
  EXPECT_EQ(c[4].param, 0x91);
  EXPECT_EQ(c[5].note, 50);
  EXPECT_EQ(c[5].instrument, 1);
}

TEST(XmLoader, PatternWithoutDataTakesOnlyItsHeader) {
  xm::Song song = SongWithSamples({EightBit({5, 6})});
  song.patterns.resize(2);  // no packed data: the instrument follows each 9-byte header directly
  song.patterns[0].rows = 256;
  const SongPtr loaded = LoadBytes(xm::Write(song));
  ASSERT_TRUE(loaded);
  // The pattern keeps all 256 rows although no data follows its header. The index 256 * 2 - 1 is
  // its last cell at two channels per row.
  EXPECT_EQ(loaded->patterns[0].rowCount, 256);
  EXPECT_EQ(loaded->patterns[0].cells[256 * 2 - 1].note, 0);
  // Patterns without packed data share one block of empty cells, so both patterns hold the same
  // pointer.
  EXPECT_EQ(loaded->patterns[0].cells, loaded->patterns[1].cells);  // the shared empty block
  // Frame 6 reads back as 1536 only if the instrument was read directly after the two 9-byte
  // pattern headers.
  EXPECT_EQ(loaded->instruments[0].samples[0]->data[1], 6 * 256);
}

TEST(XmLoader, SampleDecodingLoopEndFrameAndExtraFrames) {
  xm::Sample eight = EightBit({1, -2, 127, -128});
  eight.loopType = 1;
  eight.loopStart = 1;
  eight.loopLength = 3;
  xm::Sample sixteen;
  sixteen.sixteenBit = true;
  sixteen.frames = {1000, -32768, 32767, 5};
  sixteen.loopType = 2;
  sixteen.loopStart = 0;
  sixteen.loopLength = 2;
  const SongPtr loaded = LoadBytes(xm::Write(SongWithSamples({eight, sixteen})));
  ASSERT_TRUE(loaded);
  const Sample& a = *loaded->instruments[0].samples[0];
  EXPECT_EQ(a.bits, 16);
  EXPECT_EQ(a.length, 4u);
  EXPECT_EQ(a.loopMode, LoopForward);
  // Worked example: the 8-bit frames 1, -2, 127 and -128 scale to 256, -512, 32512 and -32768. The
  // loop starts at frame 1 and runs 3 frames, ending at frame 4. Frame 4 holds a copy of
  // loop-start frame 1 (-512), and the 7 values after it are zero.
  const int16_t expectedA[12] = {256, -512, 32512, -32768, -512, 0, 0, 0, 0, 0, 0, 0};  // frame 4 = frame 1
  EXPECT_EQ(std::memcmp(a.data, expectedA, sizeof expectedA), 0);
  const Sample& b = *loaded->instruments[0].samples[1];
  EXPECT_EQ(b.loopMode, LoopPingPong);
  EXPECT_EQ(b.loopLength, 2u);
  // 16-bit frames load as written. The ping-pong loop covers frames 0..1, so frame 2, the loop
  // end, takes the value of frame 1 going back, replacing 32767. Index 4 past the sample is 0.
  const int16_t expectedB[5] = {1000, -32768, -32768, 5, 0};  // frame 2 = frame 1 (ping-pong)
  EXPECT_EQ(std::memcmp(b.data, expectedB, sizeof expectedB), 0);
  // Slot 2 was never filled, so SampleInSlot returns the shared EmptySample object.
  EXPECT_EQ(&SampleInSlot(loaded->instruments[0], 2), &EmptySample);
}

TEST(XmLoader, SampleLoopRules) {
  struct Case {
    const char* what;
    bool sixteenBit;
    uint8_t typeByte;
    // The first three size fields are the raw byte values patched into the sample header. The last
    // three are the values expected after loading, counted in frames.
    uint32_t lengthBytes, loopStartBytes, loopLengthBytes;
    uint8_t mode;
    uint32_t length, loopStart, loopLength;
  } cases[] = {
      {"both loop bits are ping-pong", false, 3, 8, 2, 4, LoopPingPong, 8, 2, 4},
      {"no loop covers the sample", false, 0, 8, 2, 4, LoopNone, 8, 0, 8},
      {"16-bit loop of one byte is no loop", true, 0x11, 344, 0, 1, LoopNone, 172, 0, 172},
      {"16-bit loop over all of it", true, 0x11, 344, 0, 344, LoopForward, 172, 0, 172},
      {"loop end beyond the sample is clamped", false, 1, 8, 6, 100, LoopForward, 8, 6, 2},
      {"loop start beyond the sample is no loop", false, 1, 8, 9, 4, LoopNone, 8, 0, 8},
      {"huge loop fields do not wrap", false, 2, 8, 0xFFFFFFF0u, 0x20, LoopNone, 8, 0, 8},
  };
  // Worked examples. A 16-bit length of 344 bytes is 172 frames, and a 1-byte loop halves to 0
  // frames, so it becomes no loop. Start 6 with length 100 runs past 8 frames, so the loop is
  // clamped to 8 - 6 = 2. Start 0xFFFFFFF0 plus 0x20 would wrap to 0x10 in 32 bits, but the start
  // lies past the sample, so the loop is dropped.
  for (const Case& c : cases) {
    xm::Sample s;
    s.sixteenBit = c.sixteenBit;
    // The data part gets exactly lengthBytes bytes, matching the length patched in below. Only the
    // loop fields and the type byte then differ from what the writer made.
    s.frames.assign(c.sixteenBit ? c.lengthBytes / 2 : c.lengthBytes, 0);
    std::vector<uint8_t> bytes = xm::Write(SongWithSamples({s}));
    // Length, loop start and loop length are the 32-bit fields at +0, +4 and +8 of the sample
    // header, and the type byte is at +14.
    Put32(bytes, SampleHeaderAt(0), c.lengthBytes);
    Put32(bytes, SampleHeaderAt(0) + 4, c.loopStartBytes);
    Put32(bytes, SampleHeaderAt(0) + 8, c.loopLengthBytes);
    bytes[SampleHeaderAt(0) + 14] = c.typeByte;
    const SongPtr loaded = LoadBytes(bytes);
    ASSERT_TRUE(loaded) << c.what;
    const Sample& sample = *loaded->instruments[0].samples[0];
    EXPECT_EQ(sample.loopMode, c.mode) << c.what;
    EXPECT_EQ(sample.length, c.length) << c.what;
    EXPECT_EQ(sample.loopStart, c.loopStart) << c.what;
    EXPECT_EQ(sample.loopLength, c.loopLength) << c.what;
  }
}

TEST(XmLoader, OddSixteenBitByteLengthSkipsTheOddByte) {
  xm::Sample first;
  first.sixteenBit = true;
  first.frames = {100, 200};
  const xm::Sample second = EightBit({7, 8});
  std::vector<uint8_t> bytes = xm::Write(SongWithSamples({first, second}));
  // Make the first sample 5 bytes long by inserting one stray byte after its data.
  Put32(bytes, SampleHeaderAt(0), 5);
  bytes.insert(bytes.begin() + static_cast<long>(SampleHeaderAt(2) + 4), 0x55);
  const SongPtr loaded = LoadBytes(bytes);
  ASSERT_TRUE(loaded);
  // 5 bytes of 16-bit data give 5 / 2 = 2 frames. The odd fifth byte is skipped, so the next
  // sample still starts at its frames 7 and 8.
  EXPECT_EQ(loaded->instruments[0].samples[0]->length, 2u);
  EXPECT_EQ(loaded->instruments[0].samples[0]->data[1], 200);
  EXPECT_EQ(loaded->instruments[0].samples[1]->data[0], 7 * 256);
  EXPECT_EQ(loaded->instruments[0].samples[1]->data[1], 8 * 256);
}

TEST(XmLoader, InstrumentWithoutSamplesResumesAtItsHeaderSize) {
  xm::Song song = SongWithSamples({});
  xm::Instrument second;
  second.samples = {EightBit({3})};
  song.instruments.push_back(second);
  std::vector<uint8_t> bytes = xm::Write(song);
  // Grow the first header from 29 to 40 bytes with junk in between.
  Put32(bytes, FirstInstrumentAt, 40);
  // The 11 junk bytes fill the space between 29 and the stated 40. The second instrument loads
  // only if a sample-less instrument is stepped over by its stated header size.
  bytes.insert(bytes.begin() + FirstInstrumentAt + 29, 11, 0xAB);
  const SongPtr loaded = LoadBytes(bytes);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->instruments[0].sampleCount, 0);
  EXPECT_EQ(&SampleInSlot(loaded->instruments[0], 0), &EmptySample);
  EXPECT_EQ(loaded->instruments[1].sampleCount, 1);
  EXPECT_EQ(loaded->instruments[1].samples[0]->data[0], 3 * 256);
}

// Raising the stated header size from 243 to 263 must not shift where the sample data is found, so
// the second frame matches in both loads.
TEST(XmLoader, InstrumentHeaderSizes243And263LoadAlike) {
  xm::Song song = SongWithSamples({EightBit({9, 10})});
  const SongPtr a = LoadBytes(xm::Write(song));
  song.instruments[0].headerSize = 263;
  const SongPtr b = LoadBytes(xm::Write(song));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(b->instruments[0].samples[0]->data[1], a->instruments[0].samples[0]->data[1]);
}

TEST(XmLoader, EnvelopeFieldsAreMadeSafe) {
  xm::Song song = SongWithSamples({EightBit({1})});
  xm::Instrument& instrument = song.instruments[0];
  instrument.volume.points = {{0, 64}};
  instrument.volume.flags = 1;
  instrument.panning.points = {{0, 32}, {10, 0}, {20, 64}};
  instrument.panning.sustain = 3;
  instrument.panning.loopStart = 0;
  instrument.panning.loopEnd = 2;
  // Flags 7 ask for on, sustain and loop. Sustain point 3 is past the last of 3 points, so only
  // the sustain bit is dropped.
  instrument.panning.flags = 7;
  // Worked example: 0x8001 doubled is 0x10002, whose low 16 bits load as 2.
  instrument.fadeout = 0x8001;
  std::vector<uint8_t> bytes = xm::Write(song);
  const SongPtr loaded = LoadBytes(bytes);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->instruments[0].volumeEnvelope.flags, 0);                    // one point: off
  EXPECT_EQ(loaded->instruments[0].panningEnvelope.flags, EnvelopeOn | EnvelopeLoop);  // sustain 3 of 3 points
  EXPECT_EQ(loaded->instruments[0].fadeout, 2);                            // 16-bit doubling
  bytes[FirstInstrumentAt + 225] = 40;  // volume point count
  bytes[FirstInstrumentAt + 233] = 7;   // volume flags
  bytes[FirstInstrumentAt + 228] = 13;  // volume loop start beyond the points
  const SongPtr clamped = LoadBytes(bytes);
  ASSERT_TRUE(clamped);
  // A stated count of 40 points is cut down to 12.
  EXPECT_EQ(clamped->instruments[0].volumeEnvelope.pointCount, 12);
  // Of flags 7, the loop bit is dropped because loop start 13 lies beyond the 12 points, while
  // sustain stays.
  EXPECT_EQ(clamped->instruments[0].volumeEnvelope.flags, EnvelopeOn | EnvelopeSustain);
}

// The array starts zeroed, so an entry still 0 means the hook was never called for that slot. The
// hook indexes it [instrument][sample], and each test instrument and sample index must stay below
// 4 and 3.
int hookCalls[4][3];
// Fills every requested byte with 3, records byteCount * 100 + bits for the slot, and returns 0.
int HookWritingPlainPcm(void* buffer, int32_t byteCount, int32_t bits, int32_t instrument, int32_t sample) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  for (int32_t i = 0; i < byteCount; ++i) bytes[i] = 3;
  hookCalls[instrument][sample] = byteCount * 100 + bits;
  return 0;
}

TEST(XmLoader, SampleDataHookSuppliesPlainPcm) {
  xm::Sample sixteen;
  sixteen.sixteenBit = true;
  sixteen.frames = {1, 2, 3};
  xm::Song song = SongWithSamples({EightBit({1, 2}), EightBit({}), sixteen});
  // Instrument 1 is a copy of instrument 0, so the hook is called with instrument indices 0 and 1.
  song.instruments.push_back(song.instruments[0]);
  const SongPtr loaded = LoadBytes(xm::Write(song), nullptr, HookWritingPlainPcm);
  ASSERT_TRUE(loaded);
  // Worked example: 2 bytes of 8-bit data give 2 * 100 + 8 = 208. Sample 2 has 3 16-bit frames,
  // which is 6 bytes, giving 6 * 100 + 16 = 616.
  EXPECT_EQ(hookCalls[0][0], 2 * 100 + 8);
  EXPECT_EQ(hookCalls[0][1], 0);  // no call for an empty sample
  EXPECT_EQ(hookCalls[1][2], 6 * 100 + 16);
  // Not delta-decoded; 8-bit still scaled by 256.
  EXPECT_EQ(loaded->instruments[1].samples[0]->data[1], 3 * 256);
  // Two hook bytes of 3 form the 16-bit frame 0x0303, taken as it is with no delta step.
  EXPECT_EQ(loaded->instruments[1].samples[2]->data[2], 0x0303);
}

TEST(XmLoader, RejectedSongsSayWhy) {
  struct Case {
    const char* what;
    size_t at;
    int width;  // bytes to patch: 1, 2 or 4
    uint32_t value;
    const char* reason;
  } cases[] = {
      // Without its signature the file is no format the load calls know.
      {"signature", 0, 1, 'e',
       "not a song this player reads: no XM signature (\"Extended Module: \"), no S3M signature (\"SCRM\" at "
       "byte 44), and no MOD tag at byte 1080 nor a 15-sample MOD layout"},
      {"old version", 58, 2, 0x0101, "unsupported XM version 0x0101"},
      {"version 0x0103", 58, 2, 0x0103, "unsupported XM version 0x0103"},
      {"no channels", 68, 2, 0, "0 channels (the limit is 1..32)"},
      {"33 channels", 68, 2, 33, "33 channels (the limit is 1..32)"},
      {"empty order list", 64, 2, 0, "song length 0 (the limit is 1..256)"},
      {"long order list", 64, 2, 257, "song length 257 (the limit is 1..256)"},
      {"BPM 0", 78, 2, 0, "default BPM 0 (the limit is 1..255)"},
      {"BPM 256", 78, 2, 256, "default BPM 256 (the limit is 1..255)"},
      {"song header shorter than its fields", 60, 4, 19, "the song header is 19 bytes, shorter than its 20 bytes of fields"},
      {"pattern header shorter than its fields", 336, 4, 8, "pattern 0 has a header of 8 bytes, shorter than its 9 bytes of fields"},
  };
  xm::Song song = SongWithSamples({EightBit({1, 2, 3})});
  song.patterns.resize(1);
  const std::vector<uint8_t> good = xm::Write(song);
  // The unpatched file must load, so each failure below comes from its one patched field alone.
  ASSERT_TRUE(LoadBytes(good));
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = good;
    // width chooses a 1-, 2- or 4-byte write of value at offset at. The wider writes go through
    // Put16 and Put32.
    if (c.width == 1) bytes[c.at] = static_cast<uint8_t>(c.value);
    if (c.width == 2) Put16(bytes, c.at, static_cast<uint16_t>(c.value));
    if (c.width == 4) Put32(bytes, c.at, c.value);
    std::string why;
    // A failed load yields an empty SongPtr and fills why with the exact reason checked next.
    EXPECT_FALSE(LoadBytes(bytes, &why)) << c.what;
    EXPECT_EQ(why, c.reason) << c.what;
  }
}

TEST(XmLoader, TooShortSourcesFail) {
  // Each size ends before the song header's fields are whole: the rejected cases above place the
  // version at 58 and the BPM at 78..79. Every cut must fail with some reason.
  for (size_t size : {0, 16, 17, 60, 79}) {
    std::vector<uint8_t> bytes = xm::Write(xm::Song{});
    bytes.resize(size);
    std::string why;
    EXPECT_FALSE(LoadBytes(bytes, &why)) << size;
    EXPECT_FALSE(why.empty()) << size;
  }
}

TEST(XmLoader, SourceEndingInsideAnInstrumentKeepsTheOnesBefore) {
  xm::Song song = SongWithSamples({EightBit({1})});
  song.instruments.push_back(song.instruments[0]);
  std::vector<uint8_t> bytes = xm::Write(song);
  // The cut is counted from the first instrument: its 243-byte header, one 40-byte sample header,
  // one data byte, then 100 bytes into the second instrument.
  bytes.resize(FirstInstrumentAt + 243 + 40 + 1 + 100);  // inside the second instrument's header
  const SongPtr loaded = LoadBytes(bytes);
  ASSERT_TRUE(loaded);
  // The cut instrument still counts toward instrumentCount, but it has no samples, and its slot 0
  // gives EmptySample.
  EXPECT_EQ(loaded->instrumentCount, 2);
  EXPECT_EQ(loaded->instruments[0].sampleCount, 1);
  EXPECT_EQ(loaded->instruments[1].sampleCount, 0);
  EXPECT_EQ(&SampleInSlot(loaded->instruments[1], 0), &EmptySample);
}

TEST(XmLoader, SourceEndingInsideSampleDataLeavesTheRestSilent) {
  xm::Sample sixteen;
  sixteen.sixteenBit = true;
  sixteen.frames = {100, 200, 300, 400, 500};
  sixteen.loopType = 1;
  sixteen.loopLength = 5;
  std::vector<uint8_t> bytes = xm::Write(SongWithSamples({sixteen}));
  // 5 frames are 10 bytes. Dropping the last 5 keeps frames 0 and 1 and half of frame 2, and that
  // half frame loads as 0 like the rest.
  bytes.resize(bytes.size() - 5);  // frames 0..1 whole, half of frame 2
  const SongPtr loaded = LoadBytes(bytes);
  ASSERT_TRUE(loaded);
  const Sample& s = *loaded->instruments[0].samples[0];
  ASSERT_EQ(s.length, 5u);
  // Index 5 lies past the forward loop over all 5 frames and holds loop-start frame 0, which is
  // 100.
  const int16_t expected[6] = {100, 200, 0, 0, 0, 100};
  EXPECT_EQ(std::memcmp(s.data, expected, sizeof expected), 0);
}

TEST(XmLoader, HugeClaimsInATinyFileStayBounded) {
  xm::Song song = SongWithSamples({EightBit({1}), EightBit({2})});
  song.patterns.resize(1);  // no packed data
  std::vector<uint8_t> bytes = xm::Write(song);
  Put16(bytes, 336 + 5, 65535);                       // rows
  Put16(bytes, 68, 32);                               // channels
  Put32(bytes, 336 + 9 + 243, 0xFFFFFFFFu);           // first sample length
  Put32(bytes, 336 + 9 + 243 + 40, 0x7FFFFFFFu);      // second sample length
  // Rows and channels are 16-bit fields, so the pattern really gets 65535 * 32 cells. The sample
  // lengths of up to 0xFFFFFFFF are cut back instead.
  const SongPtr loaded = LoadBytes(bytes);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->patterns[0].rowCount, 65535);
  EXPECT_EQ(loaded->patterns[0].cells[65535 * 32 - 1].note, 0);
  const uint32_t silence = loaded->instruments[0].samples[0]->length + loaded->instruments[0].samples[1]->length;
  // (2u << 20) is 2,097,152 frames. Together the two samples claim billions of frames but hold 2
  // data bytes, so their total length must stay within that budget plus those 2.
  EXPECT_LE(silence, (2u << 20) + 2);  // the two bytes present plus the silence budget
}

TEST(XmLoader, OlderLayoutReadsInstrumentsBeforePatterns) {
  xm::Song song = SongWithSamples({EightBit({4, 5})});
  song.version = 0x0102;
  song.patterns.resize(1);
  song.patterns[0].rows = 256;
  song.patterns[0].cells.resize(256 * 2);
  // Row 255, channel 1 of 2 is cell 255 * 2 + 1 = 511, the last one, so the pattern must be read
  // whole after the instruments.
  song.patterns[0].at(255, 1, 2).note = 49;
  xm::Instrument second;
  second.samples = {EightBit({6})};
  song.instruments.push_back(second);
  const SongPtr loaded = LoadBytes(xm::Write(song));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->patterns[0].rowCount, 256);
  EXPECT_EQ(loaded->patterns[0].cells[255 * 2 + 1].note, 49);
  // Both instruments' data must be found although the patterns come after them in this layout.
  EXPECT_EQ(loaded->instruments[0].samples[0]->data[1], 5 * 256);
  EXPECT_EQ(loaded->instruments[1].samples[0]->data[0], 6 * 256);
}

TEST(XmLoader, NoReaderInstalledFails) {
  // With every reader callback null, LoadSong cannot open its source. The reason is then read back
  // through LastLoadError.
  SetSongReader(nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(LoadSong("", nullptr), nullptr);
  EXPECT_STREQ(LastLoadError(), "cannot open the song source");
  // FreeSong on a null song returns false.
  EXPECT_FALSE(FreeSong(nullptr));
}

}  // namespace
