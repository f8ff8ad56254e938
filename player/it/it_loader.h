// The parts of the IT loader that its files share: instruments (it_instruments.cpp) and samples
// (it_samples.cpp), read into a song the main loader (it_loader.cpp) has sized.
#pragma once

#include <cstdint>

#include "player/it/it_format.h"

// Reads sample `index` from its header at `at` (0: an empty slot) into song->sharedSamples[index],
// which it allocates. False only when memory runs out.
bool ReadItSample(Song* song, const ByteReader& reader, int index, int64_t at, SampleDataHook hook);
// The frames after the ends of a sample's loops that interpolation reads there.
void WriteItLoopEndFrames(Sample& sample);
// Reads instrument `index` from its header at `at` (0: an empty slot) in the layout the format
// version names; its note map points into the song's shared samples. False only when memory runs out.
bool ReadItInstrument(Song* song, const ByteReader& reader, int index, int64_t at, uint16_t formatVersion);
// Makes instrument `index` the one-sample instrument that a sample-mode song's cells name for sample
// `index`: every note plays it at its own pitch. False only when memory runs out.
bool MakeItSampleInstrument(Song* song, const ByteReader& reader, int index);
