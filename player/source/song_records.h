// Building the song records for the loaders that read a file from its whole bytes (MOD, S3M, IT): the
// song, its patterns of plain cells and its instruments, allocated the way ReleaseSongTree frees them. A failure records its reason on the reader and returns false or null.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "pelvoxa/song.h"
#include "player/source/byte_reader.h"

constexpr int SampleExtraFrames = 8;  // frames after a sample's end that the mixer's filters may read

// A loader's entry over a song's whole bytes: a new song of the format, which load(song, reader)
// fills over a reader of the bytes to the depth asked. Null, with the reason in the report, when load
// refuses the song (false; "the song cannot be read" where it gave no reason) or memory runs out.
Song* LoadFromBytes(std::span<const uint8_t> bytes, SongFormat format, SampleDataHook hook, SongLoadReport& report,
                    LoadDepth depth, const std::function<bool(Song*, const ByteReader&)>& load);
// A new empty song of the format, with the format's tracker as its default profile and every
// channel at volume 64; null when out of memory.
Song* NewSong(SongFormat format, const ByteReader& reader);
// song->patternCount patterns, each without cells.
bool AllocatePatterns(Song* song, const ByteReader& reader);
// Cells for rowCount rows of the song's channels, all empty; null when out of memory.
NoteCell* AllocateCells(const Song& song, int32_t rowCount, const ByteReader& reader);
// song->instrumentCount instruments (and a spare record, as the XM loader keeps), each empty.
bool AllocateInstruments(Song* song, const ByteReader& reader);
// Gives instrument index one sample, which every note plays, and returns it for the loader to fill;
// its number in the song (Sample::index) is the next free one.
Sample* AddOneSampleInstrument(Song* song, int index, const ByteReader& reader);
// Room for the sample's `length` frames and the extra ones, all zero; false when out of memory.
bool AllocateSampleFrames(Sample& sample, const ByteReader& reader);
// The sample's frames from the hook, in place of the file's: sample `index` as 16-bit frames, into
// the room AllocateSampleFrames made.
void TakeHookFrames(Sample& sample, SampleDataHook hook, int index);
// After the frames are in: the frame at the loop end that interpolation reads (the loop's first
// frame again, or for ping-pong its last), as the XM loader writes it.
void WriteLoopEndFrame(Sample& sample);
// Numbered parts for one warning line: "sample 5", "samples 5 and 7", "samples 5, 7 and 9", or for
// more than three "12 samples from 15 to 119".
std::string NumberedParts(const char* singular, const char* plural, const std::vector<int>& numbers);
// Copies text into a fixed NUL-terminated field, cutting what does not fit.
void CopyTrackerName(Song* song, const char* text);
