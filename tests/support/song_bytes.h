// Test helpers for loading songs from bytes: an owning pointer that frees through FreeSong, tiny
// XM songs from the writer, and little-endian patching of written bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pelvoxa/load.h"
#include "pelvoxa/song_info.h"
#include "tools/writers/xm_writer.h"

// Loads from the bytes in memory; why receives the reason of a failure.
SongPtr LoadBytes(const std::vector<uint8_t>& bytes, std::string* why = nullptr,
                  SampleDataHook hook = nullptr);

// Loads from the bytes in memory into report: the reason of a failure, or the repairs made.
SongPtr LoadBytesReporting(const std::vector<uint8_t>& bytes, SongLoadReport& report);

// Offset of the first instrument in a written song without patterns (its header is 336 bytes).
constexpr size_t FirstInstrumentAt = 336;
// Offset of sample header j of the first instrument in such a song (instrument header size 243).
constexpr size_t SampleHeaderAt(size_t j) { return FirstInstrumentAt + 243 + 40 * j; }

// One instrument with the given samples and every note on sample 0; no patterns.
xm::Song SongWithSamples(std::vector<xm::Sample> samples);

void Put16(std::vector<uint8_t>& bytes, size_t at, uint16_t value);
uint16_t Get16(const std::vector<uint8_t>& bytes, size_t at);
void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value);
std::vector<uint8_t> ReadCorpusFile(const std::string& relativePath);

// Expects the metadata walk to agree with the loaded song: every instrument with samples is listed
// with as many samples, and instruments listed have the loader's counts.
void ExpectInfoMatchesSong(const SongInfo& info, const Song& song, const std::string& what);
