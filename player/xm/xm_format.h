// The XM layout as the loader reads it: field offsets, the limits a song must keep, the rules that
// turn the sizes a file states into the spans it takes, and the bounded input through which every
// loader stage reads. The one walk of the layout: the song's information (SongInfo) is recorded by
// the same stages that load it. Internal to the loader's files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <span>

#include "pelvoxa/load.h"
#include "pelvoxa/song.h"
#include "pelvoxa/song_info.h"
#include "player/source/byte_reader.h"
#include "player/source/song_source.h"

constexpr char XmSignature[] = "Extended Module: ";
constexpr int XmSignatureSize = 17;
constexpr int XmTitleOffset = 17;
constexpr int XmTitleSize = 20;
constexpr int XmTrackerOffset = 38;
constexpr int XmTrackerSize = 20;
constexpr int XmVersionOffset = 58;
constexpr int XmHeaderSizeOffset = 60;  // the header size counts from here
constexpr int XmFixedHeaderSize = 16;   // song length .. default BPM (eight 16-bit fields), before the order table
constexpr int XmOrderTableSize = 256;
// The header size the tracker writes: size field, fixed fields and the whole order table.
constexpr uint32_t XmStandardHeaderSize = 4 + XmFixedHeaderSize + XmOrderTableSize;
// Before 0x0104 instruments and sample headers come right after the song header, then the
// patterns (with a one-byte row count), then all sample data.
constexpr uint16_t XmVersionOldLayout = 0x0102;
constexpr uint16_t XmVersionCurrentLayout = 0x0104;
// Pattern header fields: length (4), packing type (1), rows (2, or 1 before 0x0104), packed size (2).
constexpr int XmPatternHeaderSize = 9;
constexpr int XmOldPatternHeaderSize = 8;
// Instrument header fields: size (4), name (22), type (1), sample count (2), then, for an
// instrument with samples, the sample header size (4), the note map, both envelopes, the envelope,
// auto-vibrato and fade-out run; 241 bytes in all. The tracker writes 263, reserved bytes after.
constexpr int XmInstrumentNameOffset = 4;
constexpr int XmInstrumentNameSize = 22;
constexpr int XmInstrumentSampleCountOffset = 27;
constexpr int XmInstrumentSampleHeaderSizeOffset = 29;
constexpr int XmInstrumentNoteMapOffset = 33;
constexpr int XmInstrumentKnownSize = 241;
constexpr uint32_t XmStandardInstrumentHeaderSize = 263;
// Sample header fields: length, loop start, loop length (4 each), volume, finetune, type, panning,
// relative note, reserved (1 each), name (22).
constexpr int XmSampleHeaderSize = 40;
constexpr int XmSampleTypeOffset = 14;
constexpr int XmSampleReservedOffset = 17;
constexpr int XmSampleNameOffset = 18;
constexpr int XmSampleNameSize = 22;
constexpr int XmSampleTypeSixteenBit = 0x10;
// A reserved byte of 0xAD on an 8-bit sample marks 4-bit ADPCM data: a table of 16 signed deltas,
// then two table indices per byte, low nibble first (xm_adpcm.cpp).
constexpr uint8_t XmAdpcmMark = 0xAD;
constexpr int XmAdpcmTableSize = 16;
constexpr int XmEnvelopePoints = 12;  // points an XM envelope has room for
constexpr uint8_t XmKeyOffNote = 97;
constexpr uint8_t XmHighestNote = 96;
constexpr uint8_t XmPackedCellFlag = 0x80;

// Limits of a song we accept.
constexpr int MinSongLength = 1;
constexpr int MaxSongLength = XmOrderTableSize;
constexpr int MinChannelCount = 1;
constexpr int XmMaxChannels = 32;  // the tracker's own limit, within the replayer's MaxChannels
constexpr int MinBpm = 1;
constexpr int MaxBpm = 255;
// Ticks a row: the set-speed effect sets 1..31; the tracker starts a song that says none at 6.
constexpr int MaxSpeed = 31;
constexpr int DefaultSpeed = 6;
// Order entries are bytes: patterns from 256 on cannot be played, and are skipped.
constexpr int MaxPatterns = 256;
constexpr int MaxPatternRows = 65535;
constexpr int EmptyPatternRows = 64;  // a pattern the order list names but the file lacks, or one of 0 rows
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

// The spans that stated sizes give (xm_layout.cpp). Each takes the size as stated unless it cannot
// be right: a header that would run past the end of the file is taken at the size the tracker
// writes, so that a damaged size field costs one field, not the rest of the song.
//
// Where the patterns start: 60 + the song header size.
int64_t XmPatternsStart(uint32_t statedHeaderSize, int64_t fileSize);
// The bytes a pattern header at start takes; fieldsSize is 9 (8 before 0x0104). A stated length
// below fieldsSize cannot be read; the caller refuses it.
int64_t XmPatternHeaderSpan(uint32_t statedLength, int fieldsSize, int64_t start, int64_t fileSize);
// The bytes an instrument header at start takes: a size too small to hold its own size field is
// read as the standard 263, as the tracker does.
int64_t XmInstrumentHeaderSpan(uint32_t statedSize, int64_t start, int64_t fileSize);
// The bytes each of count sample headers takes, the first at first. The tracker reads 40 whatever
// the field says, and files store 0 or 18 there: sizes up to 40 are 40, larger ones are honoured.
int64_t XmSampleHeaderStride(uint32_t statedSize, uint32_t count, int64_t first, int64_t fileSize);
// Whether a sample header marks ADPCM data, and the bytes its data takes in the file.
bool XmSampleIsAdpcm(const uint8_t* sampleHeader);
int64_t XmStoredSampleBytes(const uint8_t* sampleHeader);

// "instrument 5" or "instruments 5 to 9" (first and last are shown as given).
std::string XmRange(const char* singular, const char* plural, int64_t first, int64_t last);
// Names and messages are in code page 437, the character set of the machines the trackers ran on:
// bytes from 0x80 on are letters with accents, Greek, box drawing. Appends one byte as UTF-8;
// control bytes become blanks.
void AppendCp437(std::string& text, uint8_t c);
// The text of a fixed-width name field as UTF-8, trailing blanks removed.
std::string XmText(const uint8_t* bytes, int64_t width);

// How far a load goes: the whole song, or only the walk of its layout that its information needs
// (names and counts recorded, no pattern decoded, no sample data read).
using XmLoadDepth = LoadDepth;

// Every read of the loader goes through here: positions are 64-bit, nothing is asked of the source
// beyond its size, and a read that comes up short says so. The load's report goes with it, so every
// stage can say why it fails or what it repaired.
class XmInput {
 public:
  // Over the source's bytes, all of which are there to be read (SongSource::Size).
  XmInput(SongSource& source, SongLoadReport& report, XmLoadDepth depth);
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
  // Records a repair the loader made to a damaged file: one line, what was missing and what was done.
  [[gnu::format(printf, 2, 3)]] void Warn(const char* format, ...);
  // What the song says about itself, recorded stage by stage as the walk meets it.
  SongInfo& Info() { return report_.info; }
  // Only the walk and the information are wanted: no cells decoded, no sample data read.
  bool InformationOnly() const { return depth_ == XmLoadDepth::Information; }

 private:
  SongSource& source_;
  SongLoadReport& report_;
  XmLoadDepth depth_;
  int64_t size_;
  int64_t position_;  // kept here so a one-byte read costs one reader call
};

struct XmHeader {
  uint16_t version;
  uint16_t filePatternCount;
  uint16_t fileInstrumentCount;
};

// Result of reading one pattern, instrument or sample's data.
enum class XmPartResult { Loaded, SourceEnded, Rejected };

// Where one kept sample's data lies: its bytes in the file and how they are coded.
struct XmSampleData {
  int64_t storedBytes;
  bool adpcm;
};

// What the loader needs of an instrument after its headers: its kept samples' data in order, then
// the bytes of the samples beyond MaxSamplesPerInstrument, which are skipped.
struct XmInstrumentData {
  std::vector<XmSampleData> samples;
  int64_t skippedBytes = 0;
};

// The loader's stages, in file order for 0x0104; each records its reason on the input when it fails.
bool LoadXmHeader(Song* song, XmInput& input, XmHeader& header);
// Reads the file's patterns (and gives the ones the order list names beyond them 64 empty rows);
// patterns the file ends before are empty, with a warning.
bool LoadXmPatterns(Song* song, XmInput& input, const XmHeader& header);
// Reads instrument index's header and its sample headers into song->instruments[index]. SourceEnded:
// the file ends inside them, and the instrument is left empty.
XmPartResult LoadXmInstrument(Song* song, XmInput& input, int index, XmInstrumentData& data);
// Reads the data of sample slot sampleIndex of instrument index. Frames the source lacks become
// silence, drawn from silenceBudget (bytes of data missing); past the budget the sample ends at the
// cut. A sample cut short is reported here; SourceEnded with nothing read tells the caller the data
// is missing whole. To the depth Information, the data is passed over and the sample left empty.
XmPartResult LoadXmSampleData(Song* song, XmInput& input, int index, int sampleIndex, const XmSampleData& stored,
                              int64_t& silenceBudget);
// Decodes 4-bit ADPCM: stored holds the 16-byte delta table and then up to (frames + 1) / 2 bytes
// of indices; frames is filled as 8-bit values, and frames the bytes do not reach are 0. Returns
// the count of frames the bytes reached.
uint32_t DecodeXmAdpcm(const uint8_t* stored, int64_t storedCount, int8_t* frames, uint32_t frameCount);
// Clamps the loop into the sample and turns an empty or absent loop into LoopNone over the whole sample.
void NormalizeSampleLoop(Sample& sample);
// Frees what an instrument owns and leaves it empty: no samples.
void EmptyInstrumentSlots(Instrument& instrument);
// The read-only all-zero cells shared by patterns without data; never freed. Null when the block
// cannot be mapped.
NoteCell* SharedEmptyCells();
// Zeroed cells for rowCount rows of channelCount channels, allocated as FreePatternCells frees them;
// null when out of memory.
NoteCell* AllocatePatternCells(int32_t rowCount, int channelCount);
// Frees a pattern's cells (not the shared empty ones).
void FreePatternCells(Pattern& pattern, int channelCount);
// Reads an XM song from the source: the whole tree, or null with the reason in the report; the
// report's information says what the walk met of the song, also when the load fails. To the depth
// Information the tree holds no cells and no sample data, and serves only to be released.
Song* LoadXmSong(SongSource& source, SampleDataHook sampleDataHook, SongLoadReport& report,
                 XmLoadDepth depth = XmLoadDepth::Song);
// The song message of the chunks some trackers append after the sample data, read from the input's
// position: a four-letter id, a 32-bit length and that many bytes each; "text" holds the message,
// its lines ended by CR. Stops at anything else and at the instrument and song extensions.
std::string ReadXmMessage(XmInput& input);
// The information of XM bytes: the load's walk to the depth Information (song_info.cpp).
SongInfo ReadXmSongInfo(std::span<const uint8_t> bytes);
// Frees a song's tree and the record itself; null is ignored.
void ReleaseSongTree(Song* song);
