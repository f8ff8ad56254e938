// Options for tests and benchmarks that drive the mixer directly: an interpolation and a kernel set,
// with filter tables for cubic and sinc built once for the whole program, as a player hands its own
// to the mixer.
#pragma once

#include "player/mix/fir_tables.h"
#include "player/mix/mixer.h"

// Cubic and sinc both built.
const FirTables& SharedFirTables();
MixOptions TestMixOptions(Interpolation interpolation, MixKernelSet set = MixKernelSet::Portable);
