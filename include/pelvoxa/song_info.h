// What a song says about itself, for display: its format, title, tracker, version, and the names of
// its instruments and samples, which the loaded Song does not keep. A separate, read-only walk of the
// bytes, of whichever format they are (MOD and S3M samples are each listed as an instrument of one).
// Text comes as UTF-8, read from the code page the trackers wrote (437); control bytes are spaces.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct SampleInfo {
  std::string name;
  int bits = 8;        // as stored: 8 or 16
  bool adpcm = false;  // stored as 4-bit ADPCM (8-bit samples only)
};

struct InstrumentInfo {
  std::string name;
  std::vector<SampleInfo> samples;
};

struct SongInfo {
  std::string format;  // "XM", "MOD" or "S3M"; empty for bytes of no format the player reads
  std::string title;
  std::string tracker;  // the tracker that wrote the file, as its bytes tell
  uint16_t version = 0;  // XM's format version; S3M's tracker version field; 0 for MOD
  int storedPatterns = 0;  // patterns the file holds, as its header declares them
  // The song message some trackers store in a "text" chunk after the sample data; lines end in
  // '\n'. Empty when the file has none.
  std::string message;
  // As far as the bytes go: a song cut short lists the instruments it still holds.
  std::vector<InstrumentInfo> instruments;
};

// Reads the metadata of song bytes; fields the bytes lack are left empty. Never reads outside the span.
SongInfo ReadSongInfo(std::span<const uint8_t> bytes);
