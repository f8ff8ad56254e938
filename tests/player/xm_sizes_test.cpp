// The sizes an XM file states, honoured by the loader and by the metadata walk alike: song, pattern,
// instrument and sample header sizes, packed pattern sizes, instruments with more than 16 samples,
// and 4-bit ADPCM sample data. Each case checks the part after the one it resizes, which only loads
// right when the loader found where that part starts.
#include <gtest/gtest.h>

#include <cstdio>
#include <span>

#include "pelvoxa/song_info.h"
#include "tests/support/adpcm_encoder.h"
#include "tests/support/song_bytes.h"

namespace {

// The name lets the metadata walk be checked on the same sample.
xm::Sample EightBit(std::vector<int16_t> frames, std::string name = "") {
  xm::Sample s;
  s.frames = std::move(frames);
  s.name = std::move(name);
  return s;
}

// One empty pattern, then two instruments: the first with the given samples, the second with one
// sample {7, 8} named "next".
xm::Song WithNextInstrument(std::vector<xm::Sample> samples) {
  xm::Song song = SongWithSamples(std::move(samples));
  song.patterns.resize(1);
  xm::Instrument next;
  next.name = "next";
  next.samples = {EightBit({7, 8})};
  song.instruments.push_back(next);
  return song;
}

// This passes only if the loader found where the second instrument starts after whatever the first
// one holds.
void ExpectNextInstrument(const Song& song, const std::string& what) {
  ASSERT_EQ(song.instrumentCount, 2) << what;
  const Instrument& next = song.instruments[1];
  ASSERT_EQ(next.sampleCount, 1) << what;
  ASSERT_EQ(next.samples[0]->length, 2u) << what;
  EXPECT_EQ(next.samples[0]->data[0], 7 * 256) << what;
  EXPECT_EQ(next.samples[0]->data[1], 8 * 256) << what;
}

// Offsets in such a song: its first instrument follows the song header and a 9-byte pattern.
constexpr size_t InstrumentAt = FirstInstrumentAt + 9;
// Sample header offsets shift by the same 9-byte pattern header as InstrumentAt.
constexpr size_t SampleHeaderOf(size_t j) { return SampleHeaderAt(j) + 9; }

// ReadSongInfo is the metadata walk. The tests expect it to reach the same instruments and samples
// as the loader.
SongInfo InfoOf(const std::vector<uint8_t>& bytes) { return ReadSongInfo(std::span<const uint8_t>(bytes)); }

// Builds failure labels. For example, 243 and 0 give "written 243, stated 0".
std::string Sizes(uint32_t written, uint32_t stated) {
  char text[64];
  std::snprintf(text, sizeof text, "written %u, stated %u", written, stated);
  return text;
}

// Two 4-row patterns of two channels, every cell with a note, then one instrument.
xm::Song TwoPatterns(uint32_t headerLength) {
  xm::Song song = SongWithSamples({EightBit({11, 12})});
  song.patterns.resize(2);
  for (int p = 0; p < 2; ++p) {
    song.patterns[p].rows = 4;
    song.patterns[p].headerLength = headerLength;
    // The 8 cells are 4 rows of 2 channels, holding notes 1..8 in pattern 0 and 11..18 in pattern
    // 1.
    for (int i = 0; i < 8; ++i) song.patterns[p].cells.push_back({static_cast<uint8_t>(10 * p + i + 1), 1, 0, 0, 0});
  }
  return song;
}

void ExpectTwoPatterns(const Song& song, int wholeRowsOfFirst, const std::string& what) {
  ASSERT_EQ(song.patternCount, 2) << what;
  for (int i = 0; i < 8; ++i) {
    // A whole row is two cells, so with 3 whole rows cells 0..5 keep their notes and cells 6..7
    // are 0.
    const int expected = i < 2 * wholeRowsOfFirst ? i + 1 : 0;
    EXPECT_EQ(song.patterns[0].cells[i].note, expected) << what << " cell " << i;
    EXPECT_EQ(song.patterns[1].cells[i].note, 10 + i + 1) << what << " cell " << i;
  }
  ASSERT_EQ(song.instruments[0].sampleCount, 1) << what;
  // Frame 12 at 3072 proves the instrument after both patterns was found.
  EXPECT_EQ(song.instruments[0].samples[0]->data[1], 12 * 256) << what;
}

// The first pattern header sits directly after the song header.
constexpr size_t FirstPatternAt = 336;

TEST(XmSizes, PatternHeaderLengthLongerThanItsFieldsIsSkipped) {
  // A length of 9 covers exactly the fields. 16 and 300 add padding the loader and the metadata
  // walk must both step over.
  for (uint32_t length : {9u, 16u, 300u}) {
    const std::vector<uint8_t> bytes = xm::Write(TwoPatterns(length));
    SongLoadReport report;
    const SongPtr song = LoadBytesReporting(bytes, report);
    ASSERT_TRUE(song) << length << ": " << report.error;
    ExpectTwoPatterns(*song, 4, Sizes(length, length));
    EXPECT_TRUE(report.warnings.empty()) << length;
    EXPECT_EQ(InfoOf(bytes).instruments.size(), 1u) << length;
  }
}

TEST(XmSizes, PatternHeaderLengthPastTheEndIsReadAsItsFields) {
  std::vector<uint8_t> bytes = xm::Write(TwoPatterns(0));
  // The header length is the pattern header's first 32-bit field. 0x80000000 runs past the file,
  // so the loader falls back to 9 and warns.
  Put32(bytes, FirstPatternAt, 0x80000000u);
  SongLoadReport report;
  const SongPtr song = LoadBytesReporting(bytes, report);
  ASSERT_TRUE(song) << report.error;
  ExpectTwoPatterns(*song, 4, "length past the end");
  EXPECT_EQ(report.warnings,
            std::vector<std::string>{"pattern 0 states a header of 2147483648 bytes, past the end of the file; read as 9"});
  EXPECT_EQ(InfoOf(bytes).instruments.size(), 1u);
}

TEST(XmSizes, PackedSizeBoundsTheCells) {
  const std::vector<uint8_t> clean = xm::Write(TwoPatterns(0));
  // The packed size is the 16-bit field at +7 of the pattern header.
  const uint16_t packedSize = Get16(clean, FirstPatternAt + 7);
  const size_t dataEnd = FirstPatternAt + 9 + packedSize;
  // Surplus bytes after the cells (here bytes that would read as notes) are skipped.
  std::vector<uint8_t> surplus = clean;
  surplus.insert(surplus.begin() + static_cast<long>(dataEnd), {0x81, 50, 0x81, 51, 0x81});
  Put16(surplus, FirstPatternAt + 7, static_cast<uint16_t>(packedSize + 5));
  // A packed size that ends before the last row (each cell here packs into 3 bytes): it is empty.
  std::vector<uint8_t> shorter = clean;
  // Removes the last 6 bytes, which are the last row's two 3-byte cells.
  shorter.erase(shorter.begin() + static_cast<long>(dataEnd - 6), shorter.begin() + static_cast<long>(dataEnd));
  Put16(shorter, FirstPatternAt + 7, static_cast<uint16_t>(packedSize - 6));
  struct Case {
    const char* what;
    // Each Case refers to surplus or shorter by reference, and both outlive the loop.
    const std::vector<uint8_t>& bytes;
    int wholeRows;
    std::vector<std::string> warnings;
  } cases[] = {
      {"surplus", surplus, 4, {}},
      {"shorter", shorter, 3, {"pattern 0 ends after row 3 of 4; the rest is empty"}},
  };
  for (const Case& c : cases) {
    SongLoadReport report;
    const SongPtr song = LoadBytesReporting(c.bytes, report);
    ASSERT_TRUE(song) << c.what << ": " << report.error;
    ExpectTwoPatterns(*song, c.wholeRows, c.what);
    EXPECT_EQ(report.warnings, c.warnings) << c.what;
    EXPECT_EQ(InfoOf(c.bytes).instruments.size(), 1u) << c.what;
  }
}

// An instrument whose fields all differ from zero, so a header that does not cover them shows.
xm::Song WithFullInstrumentFields(uint32_t headerSize) {
  xm::Song song = WithNextInstrument({EightBit({5, 6}), EightBit({9})});
  xm::Instrument& first = song.instruments[0];
  first.name = "first";
  first.headerSize = headerSize;
  // Every note maps to sample 1, so a note map that was read shows 1 at note 95.
  for (int n = 0; n < 96; ++n) first.sampleForNote[n] = 1;
  first.volume.points = {{0, 64}, {10, 32}};
  first.volume.flags = EnvelopeOn;
  first.vibratoDepth = 5;
  // A fadeout of 100 loads doubled as 200.
  first.fadeout = 100;
  return song;
}

TEST(XmSizes, InstrumentHeaderSizeBoundsItsFields) {
  struct Case {
    uint32_t written, stated;
    bool fieldsRead;  // note map, envelopes, vibrato and fade-out
    const char* warning;
  } cases[] = {
      {243, 243, true, nullptr},
      {241, 241, true, nullptr},
      {263, 263, true, nullptr},
      {300, 300, true, nullptr},
      // Covers the name and the sample count only: the other fields are zero.
      {29, 29, false, nullptr},
      {100, 100, false, nullptr},
      {263, 0, true, "instrument 1 states a header of 0 bytes, too small to be one; read as 263"},
      {263, 0xFFFFFF00u, true, "instrument 1 states a header of 4294967040 bytes, past the end of the file; read as 263"},
  };
  // The writer sizes the header to the written value, then the stated value is patched over it.
  // 241 still reads every checked field, while 29 and 100 read none of them. A stated 0, or a size
  // past the file, is read as 263 with a warning.
  for (const Case& c : cases) {
    const std::string what = Sizes(c.written, c.stated);
    std::vector<uint8_t> bytes = xm::Write(WithFullInstrumentFields(c.written));
    // InstrumentAt holds the instrument's 32-bit header size.
    Put32(bytes, InstrumentAt, c.stated);
    SongLoadReport report;
    const SongPtr song = LoadBytesReporting(bytes, report);
    ASSERT_TRUE(song) << what << ": " << report.error;
    const Instrument& first = song->instruments[0];
    ASSERT_EQ(first.sampleCount, 2) << what;
    EXPECT_EQ(first.samples[0]->data[1], 6 * 256) << what;
    EXPECT_EQ(first.samples[1]->data[0], 9 * 256) << what;
    EXPECT_EQ(first.sampleForNote[95], c.fieldsRead ? 1 : 0) << what;
    EXPECT_EQ(first.volumeEnvelope.flags, c.fieldsRead ? EnvelopeOn : 0) << what;
    EXPECT_EQ(first.vibratoDepth, c.fieldsRead ? 5 : 0) << what;
    EXPECT_EQ(first.fadeout, c.fieldsRead ? 200 : 0) << what;
    ExpectNextInstrument(*song, what);
    EXPECT_EQ(report.warnings, c.warning ? std::vector<std::string>{c.warning} : std::vector<std::string>{}) << what;
    // The metadata walk must find both instruments and the first one's 2 samples under every
    // stated size.
    const SongInfo info = InfoOf(bytes);
    ASSERT_EQ(info.instruments.size(), 2u) << what;
    EXPECT_EQ(info.instruments[0].samples.size(), 2u) << what;
    EXPECT_EQ(info.instruments[1].name, "next") << what;
  }
}

TEST(XmSizes, InstrumentHeaderTooShortForTheSampleCountHasNoSamples) {
  xm::Song song = WithNextInstrument({});
  std::vector<uint8_t> bytes = xm::Write(song);  // an empty first instrument of 29 bytes
  Put32(bytes, InstrumentAt, 27);                 // ends before its sample count
  bytes.erase(bytes.begin() + InstrumentAt + 27, bytes.begin() + InstrumentAt + 29);
  SongLoadReport report;
  const SongPtr song1 = LoadBytesReporting(bytes, report);
  ASSERT_TRUE(song1) << report.error;
  // A 27-byte header ends before its sample count, which then reads as 0 without any warning.
  EXPECT_EQ(song1->instruments[0].sampleCount, 0);
  ExpectNextInstrument(*song1, "27-byte header");
  EXPECT_TRUE(report.warnings.empty());
}

TEST(XmSizes, SampleHeaderSize) {
  struct Case {
    uint32_t written, stated;
    const char* warning;
  } cases[] = {
      {40, 40, nullptr},
      // The tracker reads 40-byte headers whatever the field says; files store 0 and 18 there.
      {40, 0, nullptr},
      {40, 18, nullptr},
      {48, 48, nullptr},
      {40, 0x10000000u, "instrument 1 states sample headers of 268435456 bytes, past the end of the file; read as 40"},
  };
  // Worked examples: stated 0 and 18 are read as 40 with no warning, while 48 is honoured.
  // 0x10000000 = 268,435,456 runs past the file and falls back to 40 with a warning.
  for (const Case& c : cases) {
    const std::string what = Sizes(c.written, c.stated);
    xm::Song song = WithNextInstrument({EightBit({1, 2}, "one"), EightBit({3, 4}, "two")});
    song.instruments[0].sampleHeaderSize = c.written;
    std::vector<uint8_t> bytes = xm::Write(song);
    // The sample header size field sits right after the 29 bytes that a sample-less instrument
    // header covers.
    Put32(bytes, InstrumentAt + 29, c.stated);
    SongLoadReport report;
    const SongPtr loaded = LoadBytesReporting(bytes, report);
    ASSERT_TRUE(loaded) << what << ": " << report.error;
    ASSERT_EQ(loaded->instruments[0].sampleCount, 2) << what;
    EXPECT_EQ(loaded->instruments[0].samples[0]->data[1], 2 * 256) << what;
    EXPECT_EQ(loaded->instruments[0].samples[1]->data[1], 4 * 256) << what;
    ExpectNextInstrument(*loaded, what);
    EXPECT_EQ(report.warnings, c.warning ? std::vector<std::string>{c.warning} : std::vector<std::string>{}) << what;
    const SongInfo info = InfoOf(bytes);
    ASSERT_EQ(info.instruments.size(), 2u) << what;
    ASSERT_EQ(info.instruments[0].samples.size(), 2u) << what;
    EXPECT_EQ(info.instruments[0].samples[1].name, "two") << what;
    EXPECT_EQ(info.instruments[1].name, "next") << what;
  }
}

TEST(XmSizes, SongHeaderSize) {
  xm::Song padded = WithNextInstrument({EightBit({1, 2})});
  padded.headerSize = 300;
  std::vector<uint8_t> pastEnd = xm::Write(WithNextInstrument({EightBit({1, 2})}));
  // Offset 60 is the 32-bit song header size, as the rejected-song case at 60 shows. Past the end
  // of the file, it is read as 276 instead.
  Put32(pastEnd, 60, 0xFFFFFFF0u);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* warning;
  } cases[] = {
      {"padded to 300", xm::Write(padded), nullptr},
      {"past the end", pastEnd, "the song header states 4294967280 bytes, past the end of the file; read as 276"},
  };
  for (const Case& c : cases) {
    SongLoadReport report;
    const SongPtr song = LoadBytesReporting(c.bytes, report);
    ASSERT_TRUE(song) << c.what << ": " << report.error;
    ASSERT_EQ(song->instruments[0].sampleCount, 1) << c.what;
    EXPECT_EQ(song->instruments[0].samples[0]->data[1], 2 * 256) << c.what;
    ExpectNextInstrument(*song, c.what);
    EXPECT_EQ(report.warnings, c.warning ? std::vector<std::string>{c.warning} : std::vector<std::string>{}) << c.what;
    EXPECT_EQ(InfoOf(c.bytes).instruments.size(), 2u) << c.what;
  }
}

TEST(XmSizes, InstrumentsKeepMoreThanSixteenSamples) {
  std::vector<xm::Sample> samples;
  for (int j = 0; j < 23; ++j) {
    char name[8];
    std::snprintf(name, sizeof name, "s%d", j);
    samples.push_back(EightBit({static_cast<int16_t>(j + 1)}, name));
  }
  xm::Song song = WithNextInstrument(samples);
  // n % 24 maps notes to slots 0..23. Slot 23 is past the 23 samples, which fill slots 0..22.
  for (int n = 0; n < 96; ++n) song.instruments[0].sampleForNote[n] = static_cast<uint8_t>(n % 24);
  const std::vector<uint8_t> bytes = xm::Write(song);
  SongLoadReport report;
  const SongPtr loaded = LoadBytesReporting(bytes, report);
  ASSERT_TRUE(loaded) << report.error;
  const Instrument& first = loaded->instruments[0];
  ASSERT_EQ(first.sampleCount, 23);
  for (int j = 0; j < 23; ++j) {
    EXPECT_EQ(SampleInSlot(first, j).data[0], (j + 1) * 256) << j;
    // index counts samples across the whole song, so the next instrument's sample is 23 and the
    // song holds 24.
    EXPECT_EQ(SampleInSlot(first, j).index, j) << j;
  }
  // Slot 23 of the note map names a sample the instrument does not have.
  EXPECT_EQ(&SampleInSlot(first, first.sampleForNote[23]), &EmptySample);
  ExpectNextInstrument(*loaded, "23 samples");
  EXPECT_EQ(loaded->instruments[1].samples[0]->index, 23);
  EXPECT_EQ(loaded->sampleCount, 24);
  EXPECT_TRUE(report.warnings.empty());
  const SongInfo info = InfoOf(bytes);
  ASSERT_EQ(info.instruments.size(), 2u);
  ASSERT_EQ(info.instruments[0].samples.size(), 23u);
  EXPECT_EQ(info.instruments[0].samples[22].name, "s22");
  EXPECT_EQ(info.instruments[1].name, "next");
}

TEST(XmSizes, SamplesBeyondWhatTheNoteMapCanNameAreSkipped) {
  std::vector<xm::Sample> samples;
  // The warning shows 258 samples, so 256 are kept. Frame j % 100 gives slot 255 the value 55.
  for (int j = 0; j < MaxSamplesPerInstrument + 2; ++j) samples.push_back(EightBit({static_cast<int16_t>(j % 100), 1}));
  const std::vector<uint8_t> bytes = xm::Write(WithNextInstrument(samples));
  SongLoadReport report;
  const SongPtr loaded = LoadBytesReporting(bytes, report);
  ASSERT_TRUE(loaded) << report.error;
  ASSERT_EQ(loaded->instruments[0].sampleCount, MaxSamplesPerInstrument);
  EXPECT_EQ(SampleInSlot(loaded->instruments[0], 255).data[0], 55 * 256);
  ExpectNextInstrument(*loaded, "258 samples");
  // Samples are counted from 1 in the warning, so 257 and 258 are the two cut.
  EXPECT_EQ(report.warnings,
            std::vector<std::string>{"instrument 1 has 258 samples; samples 257 to 258 cannot be played and are skipped"});
  const SongInfo info = InfoOf(bytes);
  ASSERT_EQ(info.instruments.size(), 2u);
  EXPECT_EQ(info.instruments[0].samples.size(), size_t{MaxSamplesPerInstrument});
  EXPECT_EQ(info.instruments[1].name, "next");
}

// 37 frames (an odd count) whose deltas take 16 values, wrapping past 127 once.
std::vector<int16_t> AdpcmFrames() {
  // 7 and 16 share no factor, so each run of 16 frames uses every delta exactly once.
  const int deltas[16] = {1, 2, 3, 5, -1, -2, -3, -5, 8, -8, 13, -13, 0, 21, -21, 100};
  std::vector<int16_t> frames;
  int value = 0;
  for (int k = 0; k < 37; ++k) {
    // Going through uint8 and then int8 keeps value in -128..127, the range of 8-bit sample
    // frames.
    value = static_cast<int8_t>(static_cast<uint8_t>(value + deltas[(k * 7) % 16]));
    frames.push_back(static_cast<int16_t>(value));
  }
  return frames;
}

xm::Sample AdpcmSample(const std::vector<int16_t>& frames) {
  xm::Sample s = EightBit(frames, "adpcm");
  // The sample carries both the encoded bytes and the frames the loader should give back.
  s.adpcm = EncodeAdpcm(frames);
  return s;
}

TEST(XmSizes, AdpcmSamplesDecodeAndTheirDataSizeIsHonoured) {
  const std::vector<int16_t> frames = AdpcmFrames();
  const std::vector<uint8_t> bytes = xm::Write(WithNextInstrument({AdpcmSample(frames), EightBit({9, 10}, "plain")}));
  SongLoadReport report;
  const SongPtr loaded = LoadBytesReporting(bytes, report);
  ASSERT_TRUE(loaded) << report.error;
  const Sample& adpcm = *loaded->instruments[0].samples[0];
  // ADPCM frames load as 16-bit, scaled by 256 like plain 8-bit data.
  ASSERT_EQ(adpcm.length, frames.size());
  EXPECT_EQ(adpcm.bits, 16);
  for (size_t k = 0; k < frames.size(); ++k) EXPECT_EQ(adpcm.data[k], frames[k] * 256) << k;
  // The plain sample after the ADPCM one loads, so the ADPCM data size was stepped over exactly.
  EXPECT_EQ(loaded->instruments[0].samples[1]->data[1], 10 * 256);
  ExpectNextInstrument(*loaded, "after ADPCM");
  EXPECT_TRUE(report.warnings.empty());
  const SongInfo info = InfoOf(bytes);
  ASSERT_EQ(info.instruments.size(), 2u);
  EXPECT_TRUE(info.instruments[0].samples[0].adpcm);
  EXPECT_FALSE(info.instruments[0].samples[1].adpcm);
  EXPECT_EQ(info.instruments[0].samples[1].name, "plain");
  EXPECT_EQ(info.instruments[1].name, "next");
}

TEST(XmSizes, AdpcmMarkOnASixteenBitSampleIsPlainDeltaData) {
  xm::Sample sixteen;
  sixteen.sixteenBit = true;
  sixteen.frames = {1000, -2000, 3000};
  std::vector<uint8_t> bytes = xm::Write(WithNextInstrument({sixteen}));
  // Byte 17 of the sample header takes the 0xAD mark. On a 16-bit sample the data is still
  // delta-decoded, so frame 2 stays 3000.
  bytes[SampleHeaderOf(0) + 17] = 0xAD;
  const SongPtr loaded = LoadBytes(bytes);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->instruments[0].samples[0]->data[2], 3000);
  ExpectNextInstrument(*loaded, "16-bit with the mark");
}

TEST(XmSizes, AdpcmSampleCutShortIsSilentFromTheCut) {
  const std::vector<int16_t> frames = AdpcmFrames();
  std::vector<uint8_t> bytes = xm::Write(WithNextInstrument({AdpcmSample(frames)}));
  bytes.resize(SampleHeaderOf(1) + 16 + 5);  // the table and 5 bytes of indices: 10 frames
  SongLoadReport report;
  const SongPtr loaded = LoadBytesReporting(bytes, report);
  ASSERT_TRUE(loaded) << report.error;
  const Sample& s = *loaded->instruments[0].samples[0];
  ASSERT_EQ(s.length, frames.size());
  // Frames 0..9 match the encoded frames, and frames 10..36 are silent.
  for (size_t k = 0; k < frames.size(); ++k) EXPECT_EQ(s.data[k], k < 10 ? frames[k] * 256 : 0) << k;
  EXPECT_EQ(report.warnings, (std::vector<std::string>{"instrument 1 sample 1 ends after 10 of 37 frames; the rest is silent",
                                                       "instrument 2 is missing (the file ends); it is empty"}));
}

// Records the byte count the hook is asked for at instrument 0, sample 0.
int adpcmHookBytes = 0;
// Fills every requested byte with 1 and returns 0.
int HookForAdpcm(void* buffer, int32_t byteCount, int32_t, int32_t instrument, int32_t sample) {
  if (instrument == 0 && sample == 0) adpcmHookBytes = byteCount;
  auto* bytes = static_cast<uint8_t*>(buffer);
  for (int32_t i = 0; i < byteCount; ++i) bytes[i] = 1;
  return 0;
}

TEST(XmSizes, SampleDataHookReplacesAdpcmDataAndItsBytesAreSkipped) {
  const std::vector<int16_t> frames = AdpcmFrames();
  const SongPtr loaded = LoadBytes(xm::Write(WithNextInstrument({AdpcmSample(frames)})), nullptr, HookForAdpcm);
  ASSERT_TRUE(loaded);
  // The hook is asked for 37 bytes, one per frame, not for the size of the ADPCM data in the file.
  EXPECT_EQ(adpcmHookBytes, 37);
  // Byte 1 taken as an 8-bit frame scales to 256, so hook data gets no ADPCM decoding.
  EXPECT_EQ(loaded->instruments[0].samples[0]->data[36], 256);
  // The ADPCM bytes in the file are still skipped, so the next instrument's sample loads.
  EXPECT_EQ(loaded->instruments[1].sampleCount, 1);
}

}  // namespace
