// A 4-bit ADPCM encoder for test songs: the XM writer stores what it makes with the reserved byte
// 0xAD, as the trackers that write such samples do.
#pragma once

#include <cstdint>
#include <vector>

// Encodes 8-bit frames (-128..127): a table of the 16 most frequent frame-to-frame deltas, then for
// each frame the table entry that lands nearest it from the value decoded so far, two entries per
// byte, low nibble first. Exact when the deltas take at most 16 values.
std::vector<uint8_t> EncodeAdpcm(const std::vector<int16_t>& frames);
