// The XM layout as the loader reads it: field offsets, the limits a song must keep, and the
// bounded input through which every loader stage reads. Internal to the loader's files.
#pragma once

#include <cstdint>

#include "pelvoxa/load.h"
#include "pelvoxa/song.h"
#include "player/source/song_source.h"

constexpr char XmSignature[] = "Extended Module: ";
constexpr int XmSignatureSize = 17;
constexpr int XmVersionOffset = 58;
constexpr int XmHeaderSizeOffset = 60;  // the header size counts from here
constexpr int XmFixedHeaderSize = 16;   // song length .. default BPM (eight 16-bit fields), before the order table
constexpr int XmOrderTableSize = 256;
// Before 0x0104 instruments and sample headers come right after the song header, then the
// patterns (with a one-byte row count), then all sample data.
constexpr uint16_t XmVersionOldLayout = 0x0102;
constexpr uint16_t XmVersionCurrentLayout = 0x0104;
constexpr int XmPatternHeaderSize = 9;
constexpr int XmOldPatternHeaderSize = 8;
constexpr int XmInstrumentNameOffset = 4;
constexpr int XmInstrumentNameSize = 22;
constexpr int XmInstrumentSampleCountOffset = 27;
constexpr int XmSampleHeaderSize = 40;
constexpr int XmSampleNameOffset = 18;
constexpr int XmSampleNameSize = 22;
constexpr int XmSampleTypeSixteenBit = 0x10;
// The reserved byte of a sample header marks 4-bit delta-compressed data, which we do not read.
constexpr int XmSampleReservedOffset = 17;
constexpr uint8_t XmCompressedSampleMark = 0xAD;
constexpr uint8_t XmKeyOffNote = 97;
constexpr uint8_t XmHighestNote = 96;
constexpr uint8_t XmPackedCellFlag = 0x80;

// Limits of a song we accept.
constexpr int MinSongLength = 1;
constexpr int MaxSongLength = XmOrderTableSize;
constexpr int MinChannelCount = 1;  // at most MaxChannels, the replayer's channel table
constexpr int MinBpm = 1;
constexpr int MaxBpm = 255;
constexpr int MaxPatternRows = 65535;
constexpr int EmptyPatternRows = 64;  // a pattern the order list names but the file lacks
// Cells address instruments 1..128; instruments beyond are unreachable and are not read.
constexpr int MaxInstruments = 128;
constexpr int MaxCellInstrument = 128;
// A sample whose data the source cuts short keeps at most this many missing bytes as silence;
// beyond that its length stops at the cut, so a tiny file cannot claim gigabytes of silence.
constexpr int64_t MaxMissingSampleBytes = 2 << 20;

// Little-endian fields decoded from a byte run.
inline uint16_t DecodeU16(const uint8_t* bytes) {
  return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}
inline uint32_t DecodeU32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
         (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

// Every read of the loader goes through here: positions are 64-bit, nothing is asked of the source
// beyond its size, and a read that comes up short says so. The source is expected to behave as a
// stream: a read of n bytes moves it n bytes on, a seek lands where asked. The load's report goes
// with it, so every stage can say why it fails or what it repaired.
class XmInput {
 public:
  // Measures the source: a seek past the end leaves a source at its end.
  XmInput(SongSource& source, SongLoadReport& report);
  // Reads exactly size bytes; false when the source ends first (the bytes missing stay as they were).
  bool Read(void* buffer, int64_t size);
  // Reads what is there, up to size bytes, and returns the count.
  int64_t ReadUpTo(void* buffer, int64_t size);
  bool ReadU8(uint8_t& value);
  bool ReadU16(uint16_t& value);
  bool ReadU32(uint32_t& value);
  // Moves to an absolute position; false (left at the end) when it lies beyond the source.
  bool SeekTo(int64_t position);
  bool Skip(int64_t count) { return SeekTo(Tell() + count); }
  int64_t Tell() const { return position_; }
  int64_t Size() const { return size_; }
  int64_t Remaining() const { return size_ - position_; }

  // Records why the load fails (printf-style); the first reason wins, later ones are echoes of it.
  [[gnu::format(printf, 2, 3)]] void Fail(const char* format, ...);
  // Records a repair the loader made to a damaged file.
  [[gnu::format(printf, 2, 3)]] void Warn(const char* format, ...);

 private:
  SongSource& source_;
  SongLoadReport& report_;
  int64_t size_;
  int64_t position_;  // kept here so a one-byte read costs one reader call
};

struct XmHeader {
  uint16_t version;
  uint32_t headerSize;
  uint16_t filePatternCount;
  uint16_t fileInstrumentCount;
};

// Result of reading one instrument or one sample's data.
enum class XmPartResult { Loaded, SourceEnded, Rejected };

// The loader's stages, in file order for 0x0104; each records its reason on the input when it fails.
bool LoadXmHeader(Song* song, XmInput& input, XmHeader& header);
bool LoadXmPatterns(Song* song, XmInput& input, const XmHeader& header);
// Reads instrument index's header and its sample headers into song->instruments[index];
// storedBytes[j] receives sample j's byte count as stored (a 16-bit sample may have an odd one).
XmPartResult LoadXmInstrument(Song* song, XmInput& input, int index, uint32_t* storedBytes);
// Reads the data of sample slot sampleIndex of instrument index. Bytes the source lacks become
// silence, drawn from missingBudget (bytes); past the budget the sample ends at the cut.
XmPartResult LoadXmSampleData(Song* song, XmInput& input, int index, int sampleIndex, uint32_t storedBytes,
                              int64_t& missingBudget);
// Clamps the loop into the sample and turns an empty or absent loop into LoopNone over the whole sample.
void NormalizeSampleLoop(Sample& sample);
// Frees what an instrument owns and leaves it empty: no samples, every slot on EmptySample.
void EmptyInstrumentSlots(Instrument& instrument);
// The read-only all-zero cells shared by patterns without data; never freed. Null when the block
// cannot be mapped.
NoteCell* SharedEmptyCells();
// Reads an XM song from the source: the whole tree, or null with the reason in the report.
Song* LoadXmSong(SongSource& source, SampleDataHook sampleDataHook, SongLoadReport& report);
// Frees a song's tree and the record itself; null is ignored.
void ReleaseSongTree(Song* song);
