// The S3M layout as the loader reads it: header field offsets, the channel settings, the sample
// header, the packed pattern bytes, and the limits a song must keep. Internal to the S3M loader's files.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "pelvoxa/load.h"
#include "pelvoxa/song.h"
#include "player/source/byte_reader.h"

constexpr int S3mTitleSize = 28;
constexpr int S3mOrderCountOffset = 32;
constexpr int S3mInstrumentCountOffset = 34;
constexpr int S3mPatternCountOffset = 36;
constexpr int S3mFlagsOffset = 38;
constexpr int S3mTrackerOffset = 40;         // "created with tracker / version"
constexpr int S3mSampleFormatOffset = 42;    // 1: signed samples, 2: unsigned
constexpr int S3mSignatureOffset = 44;       // "SCRM"
constexpr int S3mGlobalVolumeOffset = 48;
constexpr int S3mSpeedOffset = 49;
constexpr int S3mTempoOffset = 50;
constexpr int S3mMasterVolumeOffset = 51;    // bit 7: stereo
constexpr int S3mUltraClickOffset = 52;
constexpr int S3mDefaultPanningOffset = 53;  // 252: a panning table follows the parapointers
constexpr int S3mSpecialOffset = 62;
constexpr int S3mChannelSettingsOffset = 64;
constexpr int S3mOrdersOffset = 96;
constexpr int S3mHeaderSize = 96;
constexpr uint8_t S3mPanningTablePresent = 252;
constexpr int S3mChannelSlots = 32;
// A parapointer counts 16-byte paragraphs from the file's start.
constexpr int64_t S3mParagraph = 16;

// Header flag bits.
constexpr uint16_t S3mFlagOldVibrato = 1;
constexpr uint16_t S3mFlagZeroVolumeCut = 8;
constexpr uint16_t S3mFlagAmigaLimits = 16;
constexpr uint16_t S3mFlagFastVolumeSlides = 64;
// Scream Tracker 3.00 slid volumes on every tick whatever its flags.
constexpr uint16_t S3mTrackerScreamTracker300 = 0x1300;

// Channel settings: 255 unused; bit 7 disabled; the rest 0..7 left, 8..15 right, 16..31 AdLib.
constexpr uint8_t S3mChannelUnused = 255;
constexpr uint8_t S3mChannelDisabledBit = 0x80;
constexpr uint8_t S3mFirstRightChannel = 8;
constexpr uint8_t S3mFirstAdlibChannel = 16;

// Sample (instrument) header: type, DOS file name, data pointer, length, loop, volume, pack, flags,
// C-4 speed, internal fields, name, "SCRS".
constexpr int S3mSampleHeaderSize = 80;
constexpr uint8_t S3mSampleTypePcm = 1;  // 2..7 are AdLib instruments
constexpr int S3mSampleNameOffset = 48;
constexpr int S3mSampleNameSize = 28;
constexpr int S3mSampleFileNameOffset = 1;
constexpr int S3mSampleFileNameSize = 12;
// Where the tracker kept the sample in the GUS's memory, in 32-byte units: above 1 only in files it
// saved while playing through its GUS driver.
constexpr int S3mSampleGusAddressOffset = 40;
constexpr uint8_t S3mSampleLooped = 1;
constexpr uint8_t S3mSampleStereo = 2;
constexpr uint8_t S3mSampleSixteenBit = 4;

// Patterns: a 16-bit packed size, then 64 rows, each a run of channel entries ended by a 0 byte.
constexpr int S3mRows = 64;
constexpr uint8_t S3mEntryChannelMask = 0x1F;
constexpr uint8_t S3mEntryNote = 0x20;     // note and instrument follow
constexpr uint8_t S3mEntryVolume = 0x40;   // a volume follows
constexpr uint8_t S3mEntryCommand = 0x80;  // command and parameter follow
constexpr uint8_t S3mNoteEmpty = 255;
constexpr uint8_t S3mNoteCut = 254;

// Order entries: 254 marks a position to skip, 255 the end of the song.
constexpr uint8_t S3mOrderSkip = 254;
constexpr uint8_t S3mOrderEnd = 255;

// Limits of a song we accept.
constexpr int S3mMaxOrders = 256;
constexpr int S3mMaxInstruments = 255;  // an instrument byte names at most these
constexpr int S3mMaxPatterns = 254;     // order entries name patterns below the two markers

// Whether bytes start an S3M (the SCRM signature at 44).
bool LooksLikeS3m(std::span<const uint8_t> head);
// Loads an S3M from its whole bytes: the song, or null with the reason in the report.
// Its information goes into report.info as the walk meets it; to the depth Information the walk
// reads no cells and no sample frames, and the song it returns is only to be released.
Song* LoadS3mSong(std::span<const uint8_t> bytes, SampleDataHook sampleDataHook, SongLoadReport& report,
                  LoadDepth depth = LoadDepth::Song);
// The tracker that wrote the file, by its tracker-version field (and, for the files of one other
// tracker that wears Scream Tracker 3.20's, by the header fields it leaves as it does).
std::string S3mTrackerName(const ByteReader& reader);

// Where each old order position lands in the order list without its skip markers: a jump to a
// skipped position goes on to the next kept one, one at or past the end to position 0.
using S3mOrderMap = std::array<uint8_t, 256>;
// Decodes the packed pattern at `at` (its 16-bit size first) into 64 rows of the song's channels;
// channels the song does not play (disabled, AdLib, beyond channelCount) are left empty. Returns
// false when the rows run past the end of the file (the rows up to there are kept).
bool DecodeS3mPattern(const ByteReader& reader, int64_t at, const Song& song, const S3mOrderMap& orders,
                      NoteCell* cells);
