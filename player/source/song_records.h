// Building the song records for the loaders whose samples are each an instrument of their own (MOD,
// S3M): the song, its 64-row patterns of plain cells and its one-sample instruments, allocated the
// way ReleaseSongTree frees them. A failure records its reason on the reader and returns false or null.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pelvoxa/song.h"
#include "player/source/byte_reader.h"

constexpr int SampleExtraFrames = 8;  // frames after a sample's end that the mixer's filters may read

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
// After the frames are in: the frame at the loop end that interpolation reads (the loop's first
// frame again, or for ping-pong its last), as the XM loader writes it.
void WriteLoopEndFrame(Sample& sample);
// Numbered parts for one warning line: "sample 5", "samples 5 and 7", "samples 5, 7 and 9", or for
// more than three "12 samples from 15 to 119".
std::string NumberedParts(const char* singular, const char* plural, const std::vector<int>& numbers);
// Copies text into a fixed NUL-terminated field, cutting what does not fit.
void CopyTrackerName(Song* song, const char* text);
