// Test helpers for loading songs from bytes.
#include "tests/support/song_bytes.h"

#include <gtest/gtest.h>

#include "pelvoxa/load.h"

SongPtr LoadBytes(const std::vector<uint8_t>& bytes, std::string* why, SampleDataHook hook) {
  SongLoadReport report;
  SongPtr song(LoadSongFromMemory(bytes, &report, hook));
  // why receives report.error whether or not the load succeeded.
  if (why != nullptr) *why = report.error;
  return song;
}

SongPtr LoadBytesReporting(const std::vector<uint8_t>& bytes, SongLoadReport& report) {
  // No sample hook here; the caller's report keeps the repairs as well as any error.
  return SongPtr(LoadSongFromMemory(bytes, &report));
}

xm::Song SongWithSamples(std::vector<xm::Sample> samples) {
  xm::Song song;
  // Two channels and one instrument holding all the given samples; no patterns are added.
  song.channels = 2;
  xm::Instrument instrument;
  instrument.samples = std::move(samples);
  song.instruments.push_back(instrument);
  return song;
}

void Put16(std::vector<uint8_t>& bytes, size_t at, uint16_t value) {
  // Little-endian, low byte first; at() throws std::out_of_range when at + 1 is past the end
  // instead of growing the vector.
  bytes.at(at) = static_cast<uint8_t>(value);
  bytes.at(at + 1) = static_cast<uint8_t>(value >> 8);
}

uint16_t Get16(const std::vector<uint8_t>& bytes, size_t at) {
  return static_cast<uint16_t>(bytes.at(at) | (bytes.at(at + 1) << 8));
}

void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  // Low half at at, high half at at + 2, so the four bytes are little-endian: 0x12345678 becomes
  // 78 56 34 12.
  Put16(bytes, at, static_cast<uint16_t>(value));
  Put16(bytes, at + 2, static_cast<uint16_t>(value >> 16));
}

std::vector<uint8_t> ReadCorpusFile(const std::string& relativePath) {
  std::vector<uint8_t> bytes;
  // The path joins the build's PELVOXA_CORPUS_DIR and the relative path with one slash.
  ReadFileBytes(std::string(PELVOXA_CORPUS_DIR) + "/" + relativePath, bytes, nullptr);
  return bytes;
}

void ExpectInfoMatchesSong(const SongInfo& info, const Song& song, const std::string& what) {
  // The walk may list fewer instruments than the song has, never more.
  EXPECT_LE(info.instruments.size(), static_cast<size_t>(song.instrumentCount)) << what;
  for (int i = 0; i < song.instrumentCount; ++i) {
    const size_t listed = static_cast<size_t>(i);
    if (listed < info.instruments.size()) {
      EXPECT_EQ(info.instruments[listed].samples.size(), static_cast<size_t>(song.instruments[i].sampleCount))
          << what << " instrument " << i + 1;
    } else {
      // An instrument past the end of the list must have no samples; messages number instruments
      // from 1.
      EXPECT_EQ(song.instruments[i].sampleCount, 0) << what << " instrument " << i + 1 << " is not listed";
    }
  }
}
