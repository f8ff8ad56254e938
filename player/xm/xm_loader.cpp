// The XM song as a whole: LoadXmSong reads the stages in file order (xm_header, xm_patterns,
// xm_instruments, xm_samples, then the song message) into a new Song, recording the song's
// information on the way, and ReleaseSongTree frees one, children first.
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "player/xm/xm_format.h"

namespace {

bool AllocateInstruments(Song* song, XmInput& input) {
  // One spare record so that a song without instruments still gets an array to free.
  song->instruments =
      static_cast<Instrument*>(std::calloc(static_cast<size_t>(song->instrumentCount) + 1, sizeof(Instrument)));
  if (song->instruments == nullptr) input.Fail("out of memory for %d instruments", song->instrumentCount);
  return song->instruments != nullptr;
}

// Instruments from first on, which the file ends before or inside, are left empty.
void EmptyInstrumentsFrom(Song* song, XmInput& input, int first, bool cutInside) {
  for (int i = first; i < song->instrumentCount; ++i) EmptyInstrumentSlots(song->instruments[i]);
  const int last = song->instrumentCount;
  const std::string range = XmRange("instrument", "instruments", first + 1, last);
  if (cutInside) {
    input.Warn("the file ends inside instrument %d; %s %s empty", first + 1, range.c_str(),
               first + 1 == last ? "is" : "are");
  } else {
    input.Warn("%s %s missing (the file ends); %s empty", range.c_str(), first + 1 == last ? "is" : "are",
               first + 1 == last ? "it is" : "they are");
  }
}

// Reads the data of instrument index's kept samples, then passes over the data of those it could
// not keep. Samples whose data the file lacks whole are reported together.
bool LoadSampleData(Song* song, XmInput& input, int index, const XmInstrumentData& data, int64_t& silenceBudget) {
  int firstMissing = -1, lastMissing = -1;
  for (int j = 0; j < song->instruments[index].sampleCount; ++j) {
    const int64_t start = input.Tell();
    const bool hasData = song->instruments[index].samples[j]->length > 0;
    const XmPartResult result = LoadXmSampleData(song, input, index, j, data.samples[static_cast<size_t>(j)],
                                                 silenceBudget);
    if (result == XmPartResult::Rejected) return false;
    if (result == XmPartResult::SourceEnded && hasData && start >= input.Size()) {
      if (firstMissing < 0) firstMissing = j;
      lastMissing = j;
    }
  }
  input.Skip(data.skippedBytes);
  if (firstMissing >= 0) {
    const bool one = firstMissing == lastMissing;
    input.Warn("instrument %d %s %s no data (the file ends); %s silent", index + 1,
               XmRange("sample", "samples", firstMissing + 1, lastMissing + 1).c_str(), one ? "has" : "have",
               one ? "it is" : "they are");
  }
  return true;
}

// 0x0104 and later: each instrument's header and sample headers are followed by its sample data.
bool LoadInstrumentsWithData(Song* song, XmInput& input) {
  int64_t silenceBudget = MaxMissingSampleBytes;
  for (int i = 0; i < song->instrumentCount; ++i) {
    XmInstrumentData data;
    const int64_t start = input.Tell();
    const XmPartResult header = LoadXmInstrument(song, input, i, data);
    if (header == XmPartResult::Rejected) return false;
    if (header == XmPartResult::SourceEnded) {
      EmptyInstrumentsFrom(song, input, i, start < input.Size());
      return true;
    }
    if (!LoadSampleData(song, input, i, data, silenceBudget)) return false;
  }
  return true;
}

// 0x0102: all instruments with their sample headers, then the patterns, then all sample data.
bool LoadOldLayout(Song* song, XmInput& input, const XmHeader& header) {
  std::vector<XmInstrumentData> data(static_cast<size_t>(song->instrumentCount));
  int loaded = 0;
  for (; loaded < song->instrumentCount; ++loaded) {
    const int64_t start = input.Tell();
    const XmPartResult result = LoadXmInstrument(song, input, loaded, data[static_cast<size_t>(loaded)]);
    if (result == XmPartResult::Rejected) return false;
    if (result == XmPartResult::SourceEnded) {
      EmptyInstrumentsFrom(song, input, loaded, start < input.Size());
      break;
    }
  }
  if (!LoadXmPatterns(song, input, header)) return false;
  int64_t silenceBudget = MaxMissingSampleBytes;
  for (int i = 0; i < loaded; ++i)
    if (!LoadSampleData(song, input, i, data[static_cast<size_t>(i)], silenceBudget)) return false;
  return true;
}

bool LoadXm(Song* song, XmInput& input) {
  XmHeader header{};
  if (!LoadXmHeader(song, input, header) || !AllocateInstruments(song, input)) return false;
  const bool loaded = header.version < XmVersionCurrentLayout
                          ? LoadOldLayout(song, input, header)
                          : LoadXmPatterns(song, input, header) && LoadInstrumentsWithData(song, input);
  // The chunks some trackers append follow the last sample's data.
  if (loaded) input.Info().message = ReadXmMessage(input);
  return loaded;
}

}  // namespace

Song* LoadXmSong(SongSource& source, SampleDataHook sampleDataHook, SongLoadReport& report, XmLoadDepth depth) {
  void* memory = std::calloc(1, sizeof(Song));
  if (memory == nullptr) {
    report.error = "out of memory";
    return nullptr;
  }
  // Freed with std::free by ReleaseSongTree, like the rest of the tree.
  auto* song = new (memory) Song{};
  song->sampleDataHook = sampleDataHook;
  XmInput input(source, report, depth);
  if (LoadXm(song, input)) return song;
  if (report.error.empty()) report.error = "the song cannot be read";
  ReleaseSongTree(song);
  return nullptr;
}

void ReleaseSongTree(Song* song) {
  if (song == nullptr) return;
  if (song->instruments != nullptr) {
    for (int i = 0; i < song->instrumentCount; ++i) {
      Instrument& instrument = song->instruments[i];
      // Slots into the song's shared samples are the instrument's own; the samples are the song's.
      if (song->sharedSamples != nullptr) {
        std::free(const_cast<const Sample**>(instrument.samples));
        instrument = Instrument{};
      } else {
        EmptyInstrumentSlots(instrument);
      }
    }
    std::free(song->instruments);
  }
  if (song->sharedSamples != nullptr) {
    for (int s = 0; s < song->sampleCount; ++s) {
      if (song->sharedSamples[s] == nullptr) continue;
      std::free(song->sharedSamples[s]->data);
      std::free(song->sharedSamples[s]);
    }
    std::free(song->sharedSamples);
  }
  std::free(const_cast<MidiMacros*>(song->midiMacros));
  if (song->patterns != nullptr) {
    for (int p = 0; p < song->patternCount; ++p) FreePatternCells(song->patterns[p], song->channelCount);
    std::free(song->patterns);
  }
  song->~Song();
  std::free(song);
}
