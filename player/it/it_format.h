// The IT layout as the loader reads it: header field offsets and flags, the instrument, envelope and
// sample headers, the packed pattern bytes, the compressed sample blocks, and the limits a song must
// keep. Internal to the IT loader's files.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "pelvoxa/load.h"
#include "pelvoxa/song.h"
#include "player/source/byte_reader.h"

// ---- Header ----
constexpr int ItTitleOffset = 4;
constexpr int ItTitleSize = 26;
constexpr int ItOrderCountOffset = 0x20;
constexpr int ItInstrumentCountOffset = 0x22;
constexpr int ItSampleCountOffset = 0x24;
constexpr int ItPatternCountOffset = 0x26;
constexpr int ItCreatedWithOffset = 0x28;     // the tracker and version that wrote the file
constexpr int ItCompatibleWithOffset = 0x2A;  // the oldest version that reads it (the format's version)
constexpr int ItFlagsOffset = 0x2C;
constexpr int ItSpecialOffset = 0x2E;
constexpr int ItGlobalVolumeOffset = 0x30;
constexpr int ItMixVolumeOffset = 0x31;
constexpr int ItSpeedOffset = 0x32;
constexpr int ItTempoOffset = 0x33;
constexpr int ItSeparationOffset = 0x34;
constexpr int ItMessageLengthOffset = 0x36;
constexpr int ItMessageOffsetOffset = 0x38;
constexpr int ItReservedOffset = 0x3C;  // later trackers sign their files here
constexpr int ItChannelPanningOffset = 0x40;
constexpr int ItChannelVolumeOffset = 0x80;
constexpr int ItOrdersOffset = 0xC0;
constexpr int ItHeaderSize = 0xC0;
constexpr int ItChannelSlots = 64;

// Header flags.
constexpr uint16_t ItFlagStereo = 1;
constexpr uint16_t ItFlagInstruments = 4;
constexpr uint16_t ItFlagLinearSlides = 8;
constexpr uint16_t ItFlagOldEffects = 16;
constexpr uint16_t ItFlagCompatibleGxx = 32;
constexpr uint16_t ItFlagMidiPitch = 64;
constexpr uint16_t ItFlagEmbeddedMidi = 128;
constexpr uint16_t ItFlagExtendedFilterRange = 0x1000;  // written by later trackers
// Special flags: what follows the offset tables.
constexpr uint16_t ItSpecialMessage = 1;
constexpr uint16_t ItSpecialEditHistory = 2;
constexpr uint16_t ItSpecialHighlights = 4;
constexpr uint16_t ItSpecialMidiConfiguration = 8;
constexpr int ItEditHistoryEntrySize = 8;
constexpr int ItMidiConfigurationSize = 9 * 32 + 16 * 32 + 128 * 32;

// Channel panning bytes: 0..64, 100 surround, +128 muted.
constexpr uint8_t ItPanningSurround = 100;
constexpr uint8_t ItPanningMuted = 128;
constexpr uint8_t ItMaxPanning = 64;

// Order entries: 254 marks a position to skip, 255 the end of the song.
constexpr uint8_t ItOrderSkip = 254;
constexpr uint8_t ItOrderEnd = 255;

// ---- Instruments ----
constexpr int ItInstrumentSize = 554;
constexpr int ItInstrumentNameOffset = 0x20;
constexpr int ItInstrumentNameSize = 26;
constexpr int ItKeyboardOffset = 0x40;  // 120 pairs of note and sample (1-based, 0 none)
constexpr int ItKeyboardNotes = 120;
constexpr int ItEnvelopesOffset = 0x130;  // volume, panning, pitch
constexpr int ItEnvelopeSize = 82;        // flags, count, loop and sustain loop, 25 nodes of 3 bytes, 1 spare
constexpr int ItEnvelopeNodes = 25;
constexpr uint8_t ItEnvelopeOn = 1;
constexpr uint8_t ItEnvelopeLoop = 2;
constexpr uint8_t ItEnvelopeSustain = 4;
constexpr uint8_t ItEnvelopeCarry = 8;
constexpr uint8_t ItEnvelopeFilter = 0x80;
constexpr uint8_t ItInstrumentValueSet = 0x80;  // default panning, cutoff and resonance: the value is used
// The old instrument layout (format versions before 2.00): one volume envelope of up to 25 nodes.
constexpr int ItOldNodesOffset = 0x1F8;
constexpr uint16_t ItNewInstrumentFormat = 0x200;

// ---- Samples ----
constexpr int ItSampleHeaderSize = 0x50;
constexpr int ItSampleNameOffset = 0x14;
constexpr int ItSampleNameSize = 26;
constexpr uint8_t ItSampleHasData = 1;
constexpr uint8_t ItSampleSixteenBit = 2;
constexpr uint8_t ItSampleStereo = 4;
constexpr uint8_t ItSampleCompressed = 8;
constexpr uint8_t ItSampleLoop = 16;
constexpr uint8_t ItSampleSustainLoop = 32;
constexpr uint8_t ItSamplePingPongLoop = 64;
constexpr uint8_t ItSamplePingPongSustain = 128;
// Conversion flags.
constexpr uint8_t ItConvertSigned = 1;
constexpr uint8_t ItConvertBigEndian = 2;
constexpr uint8_t ItConvertDelta = 4;  // on a compressed sample: IT 2.15's double delta
constexpr uint8_t ItConvertAdpcm = 0xFF;  // 4-bit ADPCM, as another tracker writes it (8-bit samples)
constexpr uint32_t ItDefaultC5Speed = 8363;
constexpr uint32_t ItMaxC5Speed = 9999999;

// ---- Patterns ----
constexpr int ItPatternHeaderSize = 8;  // packed length, rows, 4 spare bytes
constexpr uint8_t ItMaskNote = 1;
constexpr uint8_t ItMaskInstrument = 2;
constexpr uint8_t ItMaskVolume = 4;
constexpr uint8_t ItMaskCommand = 8;
constexpr uint8_t ItMaskLastNote = 16;
constexpr uint8_t ItMaskLastInstrument = 32;
constexpr uint8_t ItMaskLastVolume = 64;
constexpr uint8_t ItMaskLastCommand = 128;
constexpr uint8_t ItNoteOff = 255;
constexpr uint8_t ItNoteCut = 254;
constexpr uint8_t ItHighestNote = 119;
constexpr int ItHighestVolumeColumn = 212;
constexpr int ItLastCommand = 26;  // Z

// ---- Limits of a song we accept ----
constexpr int ItMaxOrders = 256;
constexpr int ItMaxInstruments = 255;  // a cell names at most these
constexpr int ItMaxSamples = 255;      // slot 255 of a note map is kept for "no sample"
constexpr int ItMaxPatterns = 254;     // order entries name patterns below the two markers
constexpr int ItMaxPatternRows = 1024;
constexpr int ItEmptyPatternRows = 64;  // a pattern the file lacks or stores without rows

// Whether bytes start an IT (the IMPM signature).
bool LooksLikeIt(std::span<const uint8_t> head);
// Loads an IT from its whole bytes: the song, or null with the reason in the report.
// Its information goes into report.info as the walk meets it; to the depth Information the walk
// reads no cells and no sample frames, and the song it returns is only to be released.
Song* LoadItSong(std::span<const uint8_t> bytes, SampleDataHook sampleDataHook, SongLoadReport& report,
                 LoadDepth depth = LoadDepth::Song);
// The tracker that wrote the file, by its created-with field and the signatures later trackers leave.
std::string ItTrackerName(const ByteReader& reader);
// The file's playback switches as words ("instruments", "linear slides", "old effects", ...).
std::vector<std::string> ItFlagNames(const ByteReader& reader);
// The song message: the file's text with its line ends as '\n'; empty when it has none.
std::string ItMessage(const ByteReader& reader);

// Where each old order position lands in the order list without its skip markers (as for S3M).
using ItOrderMap = std::vector<uint8_t>;
// Decodes the packed pattern whose rows start at `at` (after its header) into rows x the song's
// channels. Returns false when the data runs past `end` (the rows up to there are kept).
bool DecodeItPattern(const ByteReader& reader, int64_t at, int64_t end, int rows, const Song& song,
                     const ItOrderMap& orders, NoteCell* cells);
// The highest channel (0-based) the packed pattern names, or -1; reads no further than `end`.
int HighestItPatternChannel(const ByteReader& reader, int64_t at, int64_t end, int rows);

// IT 2.14 and 2.15 compressed samples (it_compression.cpp): up to `frames` frames decoded from the
// bytes into out (16-bit values; 8-bit data scaled by 256).
struct ItDecompressed {
  int64_t frames = 0;     // frames decoded
  int64_t bytesRead = 0;  // bytes of blocks used
  bool damaged = false;   // a block ended early or held a width the format does not have
};
ItDecompressed DecompressItSample(std::span<const uint8_t> bytes, int64_t frames, bool sixteenBit, bool it215,
                                  int16_t* out);
