// The MOD, S3M and IT songs the benchmarks measure beside the corpus's XM songs (bench_songs.cpp).
#pragma once

#include "tools/writers/it_writer.h"
#include "tools/writers/mod_writer.h"
#include "tools/writers/s3m_writer.h"

// 4 channels, ProTracker's layout.
mod::Song BenchMod();
// 16 channels, Scream Tracker 3's layout.
s3m::Song BenchS3m();
// 64 channels, heavy with new-note actions and resonant filters.
it::Song BenchIt();
