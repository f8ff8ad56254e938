// The MOD loader: recognises the layout by the tag at 1080 (or, without one, by the checks that make
// a file Soundtracker's), then reads the header, the 64-row patterns and the 8-bit sample data into
// the song model, each sample an instrument of its own. A file that ends early keeps what it holds:
// missing patterns are empty and samples cut short are silent from the cut, each with one warning.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "player/mod/mod_format.h"
#include "player/source/song_records.h"
#include "player/xm/xm_format.h"

namespace {

constexpr int SoundtrackerMaxPatterns = 64;  // the patterns a tagless file's order entries may name
constexpr int SoundtrackerMaxSampleWords = 32768;
constexpr int ModChannelPanning[4] = {0, 255, 255, 0};  // the Amiga's: channels 1 and 4 left, 2 and 3 right

struct Tag {
  const char* text;
  int channels;
  const char* tracker;
};

constexpr Tag FixedTags[] = {
    {"M.K.", 4, "ProTracker (M.K.)"},     {"M!K!", 4, "ProTracker (M!K!)"}, {"M&K!", 4, "NoiseTracker (M&K!)"},
    {"N.T.", 4, "NoiseTracker (N.T.)"},   {"FLT4", 4, "StarTrekker (FLT4)"}, {"FLT8", 8, "StarTrekker (FLT8)"},
    {"CD81", 8, "Oktalyzer (CD81)"},       {"OKTA", 8, "Oktalyzer (OKTA)"},   {"OCTA", 8, "Octalyser (OCTA)"},
};

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// The tags that spell a channel count: xCHN, xxCH, xxCN and TDZx.
std::optional<ModLayout> CountingTag(const uint8_t* tag) {
  if (IsDigit(tag[0]) && tag[1] == 'C' && tag[2] == 'H' && tag[3] == 'N') {
    return ModLayout{ModSampleCount, tag[0] - '0', false, "FastTracker (xCHN)"};
  }
  if (IsDigit(tag[0]) && IsDigit(tag[1]) && tag[2] == 'C' && (tag[3] == 'H' || tag[3] == 'N')) {
    return ModLayout{ModSampleCount, (tag[0] - '0') * 10 + (tag[1] - '0'), false,
                     tag[3] == 'H' ? "FastTracker 2 (xxCH)" : "TakeTracker (xxCN)"};
  }
  if (tag[0] == 'T' && tag[1] == 'D' && tag[2] == 'Z' && IsDigit(tag[3])) {
    return ModLayout{ModSampleCount, tag[3] - '0', false, "TakeTracker (TDZx)"};
  }
  return std::nullopt;
}

bool PrintableOrNul(std::span<const uint8_t> text) {
  return std::all_of(text.begin(), text.end(), [](uint8_t c) { return c == 0 || (c >= 32 && c < 127); });
}

// A file without a tag is taken for Soundtracker's only when what it says is plausible throughout:
// text fields of text, volumes and lengths in range, a song length of 1..128 and order entries that
// all name one of 64 patterns. Random bytes fail these (the 128 order entries alone, each below 64).
bool LooksLikeSoundtracker(std::span<const uint8_t> head) {
  const int64_t header = ModHeaderBytes(SoundtrackerSampleCount);
  if (static_cast<int64_t>(head.size()) < header) return false;
  if (!PrintableOrNul(head.subspan(0, ModTitleSize))) return false;
  int64_t sampleWords = 0;
  for (int i = 0; i < SoundtrackerSampleCount; ++i) {
    const size_t at = ModSampleHeadersOffset + static_cast<size_t>(i) * ModSampleHeaderSize;
    if (!PrintableOrNul(head.subspan(at, ModSampleNameSize))) return false;
    const int words = (head[at + 22] << 8) | head[at + 23];
    if (words > SoundtrackerMaxSampleWords || head[at + 24] > 15 || head[at + 25] > ModMaxVolume) return false;
    sampleWords += words;
  }
  const size_t lengthAt = ModSampleHeadersOffset + SoundtrackerSampleCount * ModSampleHeaderSize;
  const uint8_t songLength = head[lengthAt];
  if (songLength < 1 || songLength > ModOrderTableSize || sampleWords == 0) return false;
  const std::span<const uint8_t> orders = head.subspan(lengthAt + 2, ModOrderTableSize);
  return std::all_of(orders.begin(), orders.end(), [](uint8_t o) { return o < SoundtrackerMaxPatterns; });
}

}  // namespace

std::optional<ModLayout> ModLayoutOf(std::span<const uint8_t> head) {
  if (static_cast<int64_t>(head.size()) >= ModTagOffset + ModTagSize) {
    const uint8_t* tag = head.data() + ModTagOffset;
    for (const Tag& t : FixedTags) {
      if (std::memcmp(tag, t.text, ModTagSize) == 0) {
        const bool startrekker = std::memcmp(t.text, "FLT", 3) == 0;
        return ModLayout{ModSampleCount, t.channels, std::strcmp(t.text, "FLT8") == 0, t.tracker, !startrekker};
      }
    }
    if (const std::optional<ModLayout> counted = CountingTag(tag)) return counted;
  }
  if (LooksLikeSoundtracker(head)) return ModLayout{SoundtrackerSampleCount, 4, false, "Soundtracker (15 samples)"};
  return std::nullopt;
}

namespace {

struct ModHeader {
  ModLayout layout;
  int64_t ordersAt;
  int songLength;
  int filePatterns;   // patterns the file stores
  int64_t patternBytes;
};

struct StoredSample {
  uint32_t length;  // frames (bytes)
  uint32_t loopStart;
  uint32_t loopLength;
  uint8_t volume;
  uint8_t finetune;  // the low nibble, -8..7
};

StoredSample DecodeSampleHeader(const ByteReader& reader, int64_t at, bool soundtracker) {
  StoredSample s{};
  s.length = 2u * reader.U16be(at + 22);
  s.finetune = reader.U8(at + 24) & 0x0F;
  s.volume = reader.U8(at + 25);
  // Soundtracker states its loop start in bytes, the later trackers in words.
  s.loopStart = (soundtracker ? 1u : 2u) * reader.U16be(at + 26);
  s.loopLength = 2u * reader.U16be(at + 28);
  return s;
}

// The loop as the sample can hold it, with one warning per repair; a loop of one word (2 bytes) or
// less is none.
void TakeLoop(const ByteReader& reader, int number, StoredSample s, Sample& sample) {
  sample.loopMode = LoopNone;
  if (s.loopLength <= 2) return;
  if (s.loopStart + s.loopLength > s.length && s.loopStart / 2 + s.loopLength <= s.length) {
    // Files converted from Soundtracker keep its loop start in bytes.
    reader.Warn("sample %d: its loop runs past its end; the loop start is read in bytes", number);
    s.loopStart /= 2;
  }
  if (s.loopStart >= s.length) {
    if (s.length > 0) reader.Warn("sample %d: its loop starts past its end; it does not loop", number);
    return;
  }
  if (s.loopStart + s.loopLength > s.length) {
    reader.Warn("sample %d: its loop runs past its end; it is cut at the end", number);
    s.loopLength = s.length - s.loopStart;
  }
  sample.loopMode = LoopForward;
  sample.loopStart = s.loopStart;
  sample.loopLength = s.loopLength;
}

bool ReadHeader(const ByteReader& reader, const ModLayout& layout, ModHeader& header) {
  header.layout = layout;
  if (layout.channels < 1 || layout.channels > ModMaxChannels) {
    reader.Fail("a MOD of %d channels (the limit is 1..%d)", layout.channels, ModMaxChannels);
    return false;
  }
  const int64_t lengthAt = ModSampleHeadersOffset + int64_t{layout.sampleCount} * ModSampleHeaderSize;
  header.ordersAt = lengthAt + 2;
  header.songLength = reader.U8(lengthAt);
  if (header.songLength < 1 || header.songLength > ModOrderTableSize) {
    reader.Fail("song length %d (the limit is 1..%d)", header.songLength, ModOrderTableSize);
    return false;
  }
  // StarTrekker's 8-channel patterns are pairs of 4-channel ones: its order entries count in those.
  header.patternBytes = int64_t{ModRows} * (layout.flt8 ? 4 : layout.channels) * ModCellBytes;
  int highest = 0;
  for (int i = 0; i < ModOrderTableSize; ++i) highest = std::max<int>(highest, reader.U8(header.ordersAt + i));
  header.filePatterns = highest + 1;
  if (layout.flt8) header.filePatterns = (highest / 2 + 1) * 2;
  reader.Info().storedPatterns = layout.flt8 ? header.filePatterns / 2 : header.filePatterns;
  return true;
}

int64_t SampleBytesTotal(const ByteReader& reader, const ModHeader& header) {
  int64_t total = 0;
  for (int i = 0; i < header.layout.sampleCount; ++i) {
    total += 2 * int64_t{reader.U16be(ModSampleHeadersOffset + int64_t{i} * ModSampleHeaderSize + 22)};
  }
  return total;
}

// The order entries beyond the song length may name patterns the file does not store (ProTracker
// counts them all): when the file is too short for them and the samples, only the entries the song
// plays count.
void SettlePatternCount(const ByteReader& reader, ModHeader& header) {
  const int64_t patternsAt = ModHeaderBytes(header.layout.sampleCount);
  const int64_t samples = SampleBytesTotal(reader, header);
  if (patternsAt + header.filePatterns * header.patternBytes + samples <= reader.Size()) return;
  int played = 0;
  for (int i = 0; i < header.songLength; ++i) played = std::max<int>(played, reader.U8(header.ordersAt + i));
  int count = played + 1;
  if (header.layout.flt8) count = (played / 2 + 1) * 2;
  if (count < header.filePatterns && patternsAt + count * header.patternBytes + samples <= reader.Size()) {
    reader.Warn("the order table names %d patterns beyond the song, which the file does not hold; read as %d",
                header.filePatterns - count, count);
    header.filePatterns = count;
  }
}

bool ReadOrders(Song* song, const ByteReader& reader, const ModHeader& header) {
  song->songLength = static_cast<int16_t>(header.songLength);
  const uint8_t restart = reader.U8(header.ordersAt - 1);
  song->restartPosition = static_cast<int16_t>(restart < header.songLength ? restart : 0);
  int used = 0;
  for (int i = 0; i < header.songLength; ++i) {
    uint8_t entry = reader.U8(header.ordersAt + i);
    if (header.layout.flt8) entry /= 2;
    song->orderTable[i] = entry;
    used = std::max<int>(used, entry + 1);
  }
  song->usedPatternCount = used;
  const int stored = header.layout.flt8 ? header.filePatterns / 2 : header.filePatterns;
  song->patternCount = std::max(used, stored);
  return true;
}

bool ReadPatterns(Song* song, const ByteReader& reader, const ModHeader& header) {
  if (reader.InformationOnly()) return true;
  if (!AllocatePatterns(song, reader)) return false;
  const int64_t patternsAt = ModHeaderBytes(header.layout.sampleCount);
  const int perPattern = header.layout.flt8 ? 2 : 1;
  int firstMissing = -1;
  for (int p = 0; p < song->patternCount; ++p) {
    Pattern& pattern = song->patterns[p];
    pattern.rowCount = ModRows;
    pattern.cells = AllocateCells(*song, ModRows, reader);
    if (pattern.cells == nullptr) return false;
    for (int half = 0; half < perPattern; ++half) {
      const int64_t stored = int64_t{p} * perPattern + half;
      if (stored >= header.filePatterns) continue;
      const int64_t at = patternsAt + stored * header.patternBytes;
      const std::span<const uint8_t> bytes = reader.Bytes(at, header.patternBytes);
      if (static_cast<int64_t>(bytes.size()) < header.patternBytes && firstMissing < 0) firstMissing = p;
      DecodeModPattern(bytes, header.layout.flt8 ? 4 : header.layout.channels, pattern.cells, song->channelCount,
                       4 * half, header.layout.extendedEffects);
    }
  }
  const int stored = header.layout.flt8 ? header.filePatterns / 2 : header.filePatterns;
  if (firstMissing >= 0) {
    reader.Warn("the file ends inside pattern %d; the rest of the patterns is empty", firstMissing);
  }
  if (song->usedPatternCount > stored) {
    reader.Warn("the order list names patterns %d to %d, which the file does not have; they are empty", stored,
                song->usedPatternCount - 1);
  }
  return true;
}

// The samples' 8-bit data follow the patterns, in order; a sample the file cuts short is silent from
// the cut, one the file lacks entirely is silent throughout.
bool ReadSamples(Song* song, const ByteReader& reader, const ModHeader& header, SampleDataHook hook) {
  const bool soundtracker = header.layout.sampleCount == SoundtrackerSampleCount;
  int64_t at = ModHeaderBytes(header.layout.sampleCount) + int64_t{header.filePatterns} * header.patternBytes;
  int firstMissing = -1, lastMissing = -1;
  for (int i = 0; i < song->instrumentCount; ++i) {
    const int number = i + 1;
    const StoredSample stored =
        DecodeSampleHeader(reader, ModSampleHeadersOffset + int64_t{i} * ModSampleHeaderSize, soundtracker);
    Sample* sample = AddOneSampleInstrument(song, i, reader);
    if (sample == nullptr) return false;
    const std::string name = reader.Text(ModSampleHeadersOffset + int64_t{i} * ModSampleHeaderSize, ModSampleNameSize);
    reader.Info().instruments.push_back({name, {{name, 8, false}}});  // every slot is a sample, if an empty one
    if (reader.InformationOnly()) continue;
    sample->length = stored.length;
    sample->volume = std::min<uint8_t>(stored.volume, ModMaxVolume);
    if (stored.volume > ModMaxVolume) reader.Warn("sample %d: volume %u; read as %d", number, stored.volume, ModMaxVolume);
    // The four-bit finetune in XM's scale: -8..7 eighths of a semitone as -128..112.
    sample->finetune = static_cast<int8_t>(static_cast<int8_t>(stored.finetune << 4));
    sample->c5Speed = C5SpeedOf(0, sample->finetune);
    TakeLoop(reader, number, stored, *sample);
    NormalizeSampleLoop(*sample);
    if (!AllocateSampleFrames(*sample, reader)) return false;
    if (sample->length > 0) {
      const std::span<const uint8_t> data = reader.Bytes(at, sample->length);
      if (data.size() < sample->length) {
        if (data.empty()) {
          if (firstMissing < 0) firstMissing = number;
          lastMissing = number;
        } else {
          reader.Warn("sample %d ends after %zu of %u frames; the rest is silent", number, data.size(), sample->length);
        }
      }
      if (hook != nullptr) {
        std::vector<int8_t> plain(sample->length);
        hook(plain.data(), static_cast<int32_t>(plain.size()), 8, i, 0);
        for (uint32_t k = 0; k < sample->length; ++k) sample->data[k] = static_cast<int16_t>(plain[k] * 256);
      } else {
        for (size_t k = 0; k < data.size(); ++k) sample->data[k] = static_cast<int16_t>(static_cast<int8_t>(data[k]) * 256);
      }
      WriteLoopEndFrame(*sample);
    }
    at += stored.length;
  }
  if (firstMissing >= 0) {
    const bool one = firstMissing == lastMissing;
    reader.Warn("%s %s no data (the file ends); %s silent", XmRange("sample", "samples", firstMissing, lastMissing).c_str(),
                one ? "has" : "have", one ? "it is" : "they are");
  }
  return true;
}

bool LoadMod(Song* song, const ByteReader& reader, const ModLayout& layout, SampleDataHook hook) {
  ModHeader header{};
  if (!ReadHeader(reader, layout, header)) return false;
  SettlePatternCount(reader, header);
  song->channelCount = static_cast<int16_t>(layout.channels);
  for (int c = 0; c < layout.channels; ++c) song->channelPanning[c] = static_cast<uint8_t>(ModChannelPanning[c % 4]);
  song->instrumentCount = static_cast<int16_t>(layout.sampleCount);
  song->defaultSpeed = 6;
  song->defaultBpm = 125;
  CopyTrackerName(song, layout.tracker);
  return ReadOrders(song, reader, header) && ReadPatterns(song, reader, header) &&
         AllocateInstruments(song, reader) && ReadSamples(song, reader, header, hook);
}

}  // namespace

Song* LoadModSong(std::span<const uint8_t> bytes, SampleDataHook sampleDataHook, SongLoadReport& report,
                  LoadDepth depth) {
  return LoadFromBytes(bytes, SongFormat::Mod, sampleDataHook, report, depth, [&](Song* song, const ByteReader& reader) {
    const std::optional<ModLayout> layout = ModLayoutOf(bytes);
    if (!layout) {
      reader.Fail("not a MOD song");
      return false;
    }
    SongInfo& info = reader.Info();
    info.format = "MOD";
    info.title = reader.Text(0, ModTitleSize);
    info.tracker = layout->tracker;
    return LoadMod(song, reader, *layout, sampleDataHook);
  });
}
