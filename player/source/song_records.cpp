// The song records of the one-sample-per-instrument formats, allocated with the C allocator as
// ReleaseSongTree frees them.
#include "player/source/song_records.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "player/xm/xm_format.h"

// Builds the song, attaches the hook and runs load. On refusal the generic reason is used only
// when load recorded none, and ReleaseSongTree frees whatever load had already allocated, so load
// may stop halfway.
Song* LoadFromBytes(std::span<const uint8_t> bytes, SongFormat format, SampleDataHook hook, SongLoadReport& report,
                    LoadDepth depth, const std::function<bool(Song*, const ByteReader&)>& load) {
  const ByteReader reader(bytes, report, depth);
  Song* song = NewSong(format, reader);
  // NewSong has already recorded "out of memory" through Fail.
  if (song == nullptr) return nullptr;
  song->sampleDataHook = hook;
  if (load(song, reader)) return song;
  if (report.error.empty()) report.error = "the song cannot be read";
  ReleaseSongTree(song);
  return nullptr;
}

Song* NewSong(SongFormat format, const ByteReader& reader) {
  // calloc zeroes every field, so counts start at 0 and pointers at null, and the C allocator
  // matches how ReleaseSongTree frees.
  auto* song = static_cast<Song*>(std::calloc(1, sizeof(Song)));
  if (song == nullptr) {
    reader.Fail("out of memory");
    return nullptr;
  }
  song->format = format;
  song->defaultProfile = TrackerProfileOf(format);
  std::memset(song->channelVolume, 64, sizeof song->channelVolume);
  std::memset(song->channelPanning, 128, sizeof song->channelPanning);
  song->initialGlobalVolume = 64;
  return song;
}

bool AllocatePatterns(Song* song, const ByteReader& reader) {
  // One record more than patternCount, all zeroed: a song with 0 patterns still gets one record.
  song->patterns = static_cast<Pattern*>(std::calloc(static_cast<size_t>(song->patternCount) + 1, sizeof(Pattern)));
  if (song->patterns == nullptr) reader.Fail("out of memory for %d patterns", song->patternCount);
  return song->patterns != nullptr;
}

NoteCell* AllocateCells(const Song& song, int32_t rowCount, const ByteReader& reader) {
  // As FreePatternCells frees them: IT's longer patterns of 64 channels outgrow the plain allocator.
  NoteCell* cells = AllocatePatternCells(rowCount, song.channelCount);
  if (cells == nullptr) reader.Fail("out of memory for a pattern");
  return cells;
}

bool AllocateInstruments(Song* song, const ByteReader& reader) {
  song->instruments =
      static_cast<Instrument*>(std::calloc(static_cast<size_t>(song->instrumentCount) + 1, sizeof(Instrument)));
  if (song->instruments == nullptr) reader.Fail("out of memory for %d instruments", song->instrumentCount);
  return song->instruments != nullptr;
}

Sample* AddOneSampleInstrument(Song* song, int index, const ByteReader& reader) {
  Instrument& instrument = song->instruments[index];
  auto** slots = static_cast<const Sample**>(std::calloc(1, sizeof(const Sample*)));
  auto* sample = static_cast<Sample*>(std::calloc(1, sizeof(Sample)));
  // Both are allocated before either is used; on failure both are freed (free ignores null) and
  // the instrument is left with no samples.
  if (slots == nullptr || sample == nullptr) {
    std::free(slots);
    std::free(sample);
    reader.Fail("out of memory for sample %d", index + 1);
    return nullptr;
  }
  // Takes the song's running count and advances it: the third call gives index 2 and leaves
  // sampleCount at 3.
  sample->index = song->sampleCount++;
  sample->bits = 16;
  sample->loopMode = LoopNone;
  sample->sustainLoopMode = LoopNone;
  sample->globalVolume = 64;
  sample->flags = SampleNoPanning;
  sample->panning = 128;
  slots[0] = sample;
  instrument.samples = slots;
  instrument.sampleCount = 1;
  return sample;
}

bool AllocateSampleFrames(Sample& sample, const ByteReader& reader) {
  if (sample.length == 0) return true;
  // size_t{} widens before the add, so a length near the 32-bit limit does not wrap; the 8 extra
  // frames stay zero for the filters.
  sample.data = static_cast<int16_t*>(std::calloc(size_t{sample.length} + SampleExtraFrames, sizeof(int16_t)));
  if (sample.data == nullptr) reader.Fail("out of memory for a sample of %u frames", sample.length);
  return sample.data != nullptr;
}

void TakeHookFrames(Sample& sample, SampleDataHook hook, int index) {
  std::vector<int16_t> plain(sample.length);
  // The hook is given a byte count (2 per frame: 1000 frames gives 2000). Only length frames are
  // copied back, so the extra frames keep their zeros.
  hook(plain.data(), static_cast<int32_t>(2 * plain.size()), 16, index, 0);
  std::copy(plain.begin(), plain.end(), sample.data);
}

void WriteLoopEndFrame(Sample& sample) {
  if (sample.data == nullptr) return;
  // end is the first frame past the loop and lies within the extra room. For a loop start of 100
  // and length 50, end is 150: forward mode copies frame 100, ping-pong copies frame 149.
  const uint32_t end = sample.loopStart + sample.loopLength;
  if (sample.loopMode == LoopPingPong) sample.data[end] = sample.data[end - 1];
  if (sample.loopMode == LoopForward) sample.data[end] = sample.data[sample.loopStart];
}

std::string NumberedParts(const char* singular, const char* plural, const std::vector<int>& numbers) {
  // An empty list skips every branch and the loop, leaving the plural alone. For {5, 7, 9} the
  // loop appends " 5", then ", 7", then " and 9".
  if (numbers.size() == 1) return std::string(singular) + " " + std::to_string(numbers[0]);
  if (numbers.size() > 3) {
    return std::to_string(numbers.size()) + " " + plural + " from " + std::to_string(numbers.front()) + " to " +
           std::to_string(numbers.back());
  }
  std::string text = plural;
  for (size_t i = 0; i < numbers.size(); ++i) {
    text += i == 0 ? " " : i + 1 == numbers.size() ? " and " : ", ";
    text += std::to_string(numbers[i]);
  }
  return text;
}

void CopyTrackerName(Song* song, const char* text) {
  std::strncpy(song->tracker, text, sizeof song->tracker - 1);
  // strncpy leaves no NUL when text fills the field, so the last byte is set explicitly.
  song->tracker[sizeof song->tracker - 1] = '\0';
}
