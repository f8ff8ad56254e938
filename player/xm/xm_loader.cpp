// The XM song as a whole: LoadXmSong reads the stages in file order (xm_header, xm_patterns,
// xm_instruments, xm_samples) into a new Song, and ReleaseSongTree frees one, children first.
#include <cstdlib>

#include "player/xm/xm_format.h"

namespace {

bool AllocateInstruments(Song* song, XmInput& input) {
  // One spare record so that a song without instruments still gets an array to free.
  song->instruments =
      static_cast<Instrument*>(std::calloc(static_cast<size_t>(song->instrumentCount) + 1, sizeof(Instrument)));
  if (song->instruments == nullptr) input.Fail("out of memory for %d instruments", song->instrumentCount);
  return song->instruments != nullptr;
}

// Instruments the source ends before, or inside, are kept as empty instruments.
void EmptyInstrumentsFrom(Song* song, int first) {
  for (int i = first; i < song->instrumentCount; ++i) EmptyInstrumentSlots(song->instruments[i]);
}

// 0x0104 and later: each instrument's header and sample headers are followed by its sample data.
bool LoadInstrumentsWithData(Song* song, XmInput& input) {
  int64_t missingBudget = MaxMissingSampleBytes;
  for (int i = 0; i < song->instrumentCount; ++i) {
    uint32_t storedBytes[MaxSamplesPerInstrument] = {};
    const XmPartResult header = LoadXmInstrument(song, input, i, storedBytes);
    if (header == XmPartResult::Rejected) return false;
    if (header == XmPartResult::SourceEnded) {
      EmptyInstrumentsFrom(song, i);
      return true;
    }
    for (int j = 0; j < song->instruments[i].sampleCount; ++j)
      if (LoadXmSampleData(song, input, i, j, storedBytes[j], missingBudget) == XmPartResult::Rejected)
        return false;
  }
  return true;
}

// 0x0102: all instruments with their sample headers, then the patterns, then all sample data.
bool LoadOldLayout(Song* song, XmInput& input, const XmHeader& header) {
  uint32_t storedBytes[MaxInstruments][MaxSamplesPerInstrument] = {};
  for (int i = 0; i < song->instrumentCount; ++i) {
    const XmPartResult result = LoadXmInstrument(song, input, i, storedBytes[i]);
    if (result == XmPartResult::SourceEnded) input.Fail("the file ends inside instrument %d", i + 1);
    if (result != XmPartResult::Loaded) return false;
  }
  if (!LoadXmPatterns(song, input, header)) return false;
  int64_t missingBudget = MaxMissingSampleBytes;
  for (int i = 0; i < song->instrumentCount; ++i)
    for (int j = 0; j < song->instruments[i].sampleCount; ++j)
      if (LoadXmSampleData(song, input, i, j, storedBytes[i][j], missingBudget) == XmPartResult::Rejected)
        return false;
  return true;
}

bool LoadXm(Song* song, XmInput& input) {
  XmHeader header{};
  if (!LoadXmHeader(song, input, header) || !AllocateInstruments(song, input)) return false;
  if (header.version < XmVersionCurrentLayout) return LoadOldLayout(song, input, header);
  return LoadXmPatterns(song, input, header) && LoadInstrumentsWithData(song, input);
}

}  // namespace

Song* LoadXmSong(SongSource& source, SampleDataHook sampleDataHook, SongLoadReport& report) {
  auto* song = static_cast<Song*>(std::calloc(1, sizeof(Song)));
  if (song == nullptr) {
    report.error = "out of memory";
    return nullptr;
  }
  song->sampleDataHook = sampleDataHook;
  XmInput input(source, report);
  if (LoadXm(song, input)) return song;
  if (report.error.empty()) report.error = "the song cannot be read";
  ReleaseSongTree(song);
  return nullptr;
}

void ReleaseSongTree(Song* song) {
  if (song == nullptr) return;
  if (song->instruments != nullptr) {
    for (int i = 0; i < song->instrumentCount; ++i) EmptyInstrumentSlots(song->instruments[i]);
    std::free(song->instruments);
  }
  if (song->patterns != nullptr) {
    const NoteCell* shared = SharedEmptyCells();
    for (int p = 0; p < song->patternCount; ++p)
      if (song->patterns[p].cells != shared) std::free(song->patterns[p].cells);
    std::free(song->patterns);
  }
  std::free(song);
}
