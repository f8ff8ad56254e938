// What a song says about itself, for display: its format, title, tracker, version, and the names of
// its instruments and samples, which the loaded Song does not keep (MOD and S3M samples are each
// listed as an instrument of one). Every load hands it over in SongLoadReport::info: each format's
// loader records it in the one walk that loads the song, and ReadSongInfo takes that walk alone,
// without cells or sample data. A song the load refuses has what its walk met before the refusal.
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
  std::string format;  // "XM", "MOD", "S3M" or "IT"; empty for bytes of no format the player reads
  std::string title;
  std::string tracker;  // the tracker that wrote the file, as its bytes tell
  uint16_t version = 0;  // XM's format version; S3M's tracker version field; IT's compatible-with field; 0 for MOD
  int storedPatterns = 0;  // patterns the file holds, as its header declares them
  // The song message some trackers store in a "text" chunk after the sample data; lines end in
  // '\n'. Empty when the file has none.
  std::string message;
  // IT: the file's playback switches as words: "instruments" or "samples" (which the cells name),
  // "linear slides" or "Amiga slides", "stereo" or "mono", then "old effects", "compatible Gxx",
  // "embedded MIDI macros" and "extended filter range" where set. Empty for the other formats.
  std::vector<std::string> switches;
  // As far as the bytes go: a song cut short lists the instruments it still holds.
  std::vector<InstrumentInfo> instruments;
};

// The information of song bytes of any format the player reads, as a load of them would record it,
// without building the song: the format's walk of its layout, reading neither cells nor sample data
// where the format allows. Fields the bytes lack, or a refused song never reached, are left empty.
// Never reads outside the span.
SongInfo ReadSongInfo(std::span<const uint8_t> bytes);
