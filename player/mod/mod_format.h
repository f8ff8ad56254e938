// The MOD layout as the loader reads it: field offsets, the tags that name the channel count, the
// plausibility checks that recognise a tagless 15-sample Soundtracker file, and the limits a song
// must keep. Internal to the MOD loader's files.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "pelvoxa/load.h"
#include "pelvoxa/song.h"
#include "player/source/byte_reader.h"

constexpr int ModTitleSize = 20;
constexpr int ModSampleHeadersOffset = 20;
constexpr int ModSampleHeaderSize = 30;  // name (22), length, finetune, volume, loop start, loop length
constexpr int ModSampleNameSize = 22;
constexpr int ModSampleCount = 31;
constexpr int SoundtrackerSampleCount = 15;  // the original layout, without a tag
constexpr int ModOrderTableSize = 128;
// After the sample headers: song length (1), restart position (1), order table (128), then the tag
// (4) of the 31-sample layout.
constexpr int ModTagSize = 4;
constexpr int ModRows = 64;
constexpr int ModCellBytes = 4;
constexpr int ModMaxVolume = 64;
constexpr int ModMaxChannels = 32;
// A 31-sample file's tag lies at 1080, its patterns from 1084; a Soundtracker file's patterns from 600.
constexpr int64_t ModHeaderBytes(int sampleCount) {
  return ModSampleHeadersOffset + int64_t{sampleCount} * ModSampleHeaderSize + 2 + ModOrderTableSize +
         (sampleCount == ModSampleCount ? ModTagSize : 0);
}
constexpr int64_t ModTagOffset = ModHeaderBytes(ModSampleCount) - ModTagSize;  // 1080

// How a MOD file is laid out, from its tag or, without one, from the checks that make it a
// Soundtracker file.
struct ModLayout {
  int sampleCount;     // 31, or 15 for Soundtracker
  int channels;        // 1..32
  bool flt8;           // StarTrekker's 8 channels: each pattern stored as two of 4 channels
  const char* tracker;  // the tracker the tag names
  // The tracker plays the extended (Exy) commands. StarTrekker has none of them: its files keep
  // whatever Exy bytes were in the patterns, and they do nothing (a loop or a delay there would
  // otherwise change the song's length).
  bool extendedEffects = true;
};

// The layout of the bytes at the start of a file (at least the first 1084 where there are so many),
// or none when they are no MOD. A tag that names a channel count outside 1..32 is a MOD that cannot
// be played: its layout carries that count, and the loader refuses it.
std::optional<ModLayout> ModLayoutOf(std::span<const uint8_t> head);

// Loads a MOD from its whole bytes: the song, or null with the reason in the report.
// Its information goes into report.info as the walk meets it; to the depth Information the walk
// reads no cells and no sample frames, and the song it returns is only to be released.
Song* LoadModSong(std::span<const uint8_t> bytes, SampleDataHook sampleDataHook, SongLoadReport& report,
                  LoadDepth depth = LoadDepth::Song);

// The XM-numbered note (1..120) of a period a MOD cell gives, by ProTracker's table with the
// octaves below and above it that other trackers write; 0 for period 0.
uint8_t ModNoteOfPeriod(uint16_t period);
// Decodes a pattern of `channels` channels' 4-byte cells (64 rows, row-major) into cells, which
// have room for channelCount channels per row starting at firstChannel; Exy commands are dropped
// when the tracker has none.
void DecodeModPattern(std::span<const uint8_t> stored, int channels, NoteCell* cells, int channelCount,
                      int firstChannel, bool extendedEffects);
