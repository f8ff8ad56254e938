// The S3M loader: the header with its flags, the channel settings and panning table, the order list
// (its skip markers taken out, the end marker ending it, jumps renumbered to match), the sample
// headers and data, and the packed patterns, into the song model, each sample an instrument of its
// own. AdLib channels and instruments are not played (one warning); damaged parts are repaired with a
// warning each: patterns and samples the file lacks or cuts short play as far as their data goes.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "player/s3m/s3m_format.h"
#include "player/source/song_records.h"
#include "player/xm/xm_format.h"

namespace {

constexpr uint8_t MaxVolume = 64;
constexpr int PanningSteps = 17;    // a panning of 0..15 as 0..255
constexpr uint8_t LeftPanning = 3;  // the channels' own sides, where the file has no panning table
constexpr uint8_t RightPanning = 12;
constexpr uint8_t PanningTableEntrySet = 0x20;
constexpr int MinTempo = 33;  // the tracker ignores 32 and less
constexpr int DefaultSpeed = 6;
constexpr int DefaultTempo = 125;
constexpr uint32_t DefaultC4Speed = 8363;

struct S3mHeader {
  int orderCount;
  int instrumentCount;
  int patternCount;
  uint16_t flags;
  uint16_t tracker;
  bool unsignedSamples;
  int64_t instrumentPointersAt;
  int64_t patternPointersAt;
};

bool ReadHeader(const ByteReader& reader, S3mHeader& header) {
  SongInfo& info = reader.Info();
  info.format = "S3M";
  info.title = reader.Text(0, S3mTitleSize);
  info.tracker = S3mTrackerName(reader);
  info.version = reader.U16le(S3mTrackerOffset);
  info.storedPatterns = reader.U16le(S3mPatternCountOffset);
  if (!reader.Has(0, S3mHeaderSize)) {
    reader.Fail("the file ends inside the S3M header");
    return false;
  }
  header.orderCount = reader.U16le(S3mOrderCountOffset);
  header.instrumentCount = reader.U16le(S3mInstrumentCountOffset);
  header.patternCount = reader.U16le(S3mPatternCountOffset);
  header.flags = reader.U16le(S3mFlagsOffset);
  header.tracker = reader.U16le(S3mTrackerOffset);
  header.unsignedSamples = reader.U16le(S3mSampleFormatOffset) != 1;
  if (header.orderCount > S3mMaxOrders) {
    reader.Fail("%d orders (the limit is %d)", header.orderCount, S3mMaxOrders);
    return false;
  }
  if (header.instrumentCount > S3mMaxInstruments) {
    reader.Warn("the file states %d instruments; the %d a cell can name are read", header.instrumentCount,
                S3mMaxInstruments);
    header.instrumentCount = S3mMaxInstruments;
  }
  if (header.patternCount > S3mMaxPatterns) {
    reader.Warn("the file states %d patterns; the %d an order can name are read", header.patternCount, S3mMaxPatterns);
    header.patternCount = S3mMaxPatterns;
  }
  header.instrumentPointersAt = S3mOrdersOffset + header.orderCount;
  header.patternPointersAt = header.instrumentPointersAt + 2 * int64_t{reader.U16le(S3mInstrumentCountOffset)};
  return true;
}

// The song-wide settings: speed, tempo, volumes and the tracker's switches.
void ReadSettings(Song* song, const ByteReader& reader, const S3mHeader& header) {
  const uint8_t speed = reader.U8(S3mSpeedOffset);
  song->defaultSpeed = static_cast<int16_t>(speed == 0 || speed == 255 ? DefaultSpeed : speed);
  const uint8_t tempo = reader.U8(S3mTempoOffset);
  song->defaultBpm = static_cast<int16_t>(tempo < MinTempo ? DefaultTempo : tempo);
  song->initialGlobalVolume = std::min(reader.U8(S3mGlobalVolumeOffset), MaxVolume);
  const uint8_t master = reader.U8(S3mMasterVolumeOffset);
  song->masterVolume = master & 0x7F;
  if ((master & 0x80) == 0) song->formatFlags |= FormatFlagMono;
  if (header.flags & S3mFlagAmigaLimits) song->formatFlags |= FormatFlagAmigaLimits;
  if ((header.flags & S3mFlagFastVolumeSlides) || header.tracker == S3mTrackerScreamTracker300) {
    song->formatFlags |= FormatFlagFastVolumeSlides;
  }
  if (header.flags & S3mFlagOldVibrato) song->formatFlags |= FormatFlagOldVibrato;
  if (header.flags & S3mFlagZeroVolumeCut) song->formatFlags |= FormatFlagZeroVolumeCut;
  CopyTrackerName(song, S3mTrackerName(reader).c_str());
}

// Channels up to the last one the file uses, each in its place: disabled channels silent, AdLib
// channels (and the types beyond them, which the tracker shows broken) with effects but no sound.
// Panning by the table where the file has one, else by the channel's side; all centred in mono.
bool ReadChannels(Song* song, const ByteReader& reader, const S3mHeader& header) {
  int count = 0;
  int adlib = 0;
  for (int c = 0; c < S3mChannelSlots; ++c) {
    const uint8_t setting = reader.U8(S3mChannelSettingsOffset + c);
    if (setting == S3mChannelUnused) {
      song->channelFlags[c] = ChannelDisabled;
      continue;
    }
    count = c + 1;
    const uint8_t kind = setting & ~S3mChannelDisabledBit;
    if (setting & S3mChannelDisabledBit) {
      song->channelFlags[c] = ChannelDisabled;
    } else if (kind >= S3mFirstAdlibChannel) {
      song->channelFlags[c] = ChannelFm;
      ++adlib;
    }
    const bool right = kind >= S3mFirstRightChannel && kind < S3mFirstAdlibChannel;
    song->channelPanning[c] = static_cast<uint8_t>(PanningSteps * (right ? RightPanning : LeftPanning));
  }
  if (count == 0) {
    reader.Fail("the S3M has no channel");
    return false;
  }
  song->channelCount = static_cast<int16_t>(count);
  if (adlib > 0) reader.Warn("%d AdLib (FM) channel%s, which this player does not play", adlib, adlib == 1 ? "" : "s");
  if (reader.U8(S3mDefaultPanningOffset) == S3mPanningTablePresent) {
    const int64_t tableAt = header.patternPointersAt + 2 * int64_t{reader.U16le(S3mPatternCountOffset)};
    for (int c = 0; c < count; ++c) {
      const uint8_t entry = reader.U8(tableAt + c);
      if (entry & PanningTableEntrySet) song->channelPanning[c] = static_cast<uint8_t>(PanningSteps * (entry & 0x0F));
    }
  }
  if (song->formatFlags & FormatFlagMono) std::fill(song->channelPanning, song->channelPanning + count, 128);
  return true;
}

// The order list as played: skip markers left out, the first end marker ending it. Jumps to old
// positions are renumbered through `map`.
bool ReadOrders(Song* song, const ByteReader& reader, const S3mHeader& header, S3mOrderMap& map) {
  int kept = 0;
  int end = header.orderCount;
  for (int i = 0; i < header.orderCount; ++i) {
    const uint8_t entry = reader.U8(S3mOrdersOffset + i);
    if (entry == S3mOrderEnd) {
      end = i;
      break;
    }
    if (entry == S3mOrderSkip) continue;
    song->orderTable[kept++] = entry;
  }
  if (kept == 0) {
    reader.Fail("the order list names no pattern");
    return false;
  }
  // Each old position lands on the next position kept at or after it; at or past the end on 0.
  int next = 0;
  map.fill(0);
  for (int i = 0; i < end; ++i) {
    map[static_cast<size_t>(i)] = static_cast<uint8_t>(next < kept ? next : 0);
    if (reader.U8(S3mOrdersOffset + i) != S3mOrderSkip) ++next;
  }
  song->songLength = static_cast<int16_t>(kept);
  song->restartPosition = 0;
  int used = 0;
  for (int i = 0; i < kept; ++i) used = std::max(used, song->orderTable[i] + 1);
  song->usedPatternCount = used;
  song->patternCount = std::max(used, header.patternCount);
  return true;
}

bool ReadPatterns(Song* song, const ByteReader& reader, const S3mHeader& header, const S3mOrderMap& orders) {
  if (reader.InformationOnly()) return true;
  if (!AllocatePatterns(song, reader)) return false;
  std::vector<int> beyond, cut;
  for (int p = 0; p < song->patternCount; ++p) {
    Pattern& pattern = song->patterns[p];
    pattern.rowCount = S3mRows;
    pattern.cells = AllocateCells(*song, S3mRows, reader);
    if (pattern.cells == nullptr) return false;
    if (p >= header.patternCount) continue;
    const int64_t at = S3mParagraph * reader.U16le(header.patternPointersAt + 2 * int64_t{p});
    if (at == 0) continue;  // a pattern stored empty
    if (!reader.Has(at, 2)) {
      beyond.push_back(p);
      continue;
    }
    if (!DecodeS3mPattern(reader, at, *song, orders, pattern.cells)) cut.push_back(p);
  }
  if (!beyond.empty()) {
    reader.Warn("%s %s past the end of the file; %s empty", NumberedParts("pattern", "patterns", beyond).c_str(),
                beyond.size() == 1 ? "lies" : "lie", beyond.size() == 1 ? "it is" : "they are");
  }
  if (!cut.empty()) {
    reader.Warn("%s %s with the file; the rows from there are empty", NumberedParts("pattern", "patterns", cut).c_str(),
                cut.size() == 1 ? "ends" : "end");
  }
  if (song->usedPatternCount > header.patternCount) {
    reader.Warn("the order list names patterns %d to %d, which the file does not have; they are empty",
                header.patternCount, song->usedPatternCount - 1);
  }
  return true;
}

// One frame of the stored data as a signed 16-bit value.
int16_t FrameAt(std::span<const uint8_t> data, int64_t frame, bool sixteen, bool unsignedData) {
  if (sixteen) {
    const auto at = static_cast<size_t>(2 * frame);
    uint16_t value = static_cast<uint16_t>(data[at] | (data[at + 1] << 8));
    if (unsignedData) value ^= 0x8000;
    return static_cast<int16_t>(value);
  }
  uint8_t value = data[static_cast<size_t>(frame)];
  if (unsignedData) value ^= 0x80;
  return static_cast<int16_t>(static_cast<int8_t>(value) * 256);
}

// The sample's frames from the stored bytes; a stereo sample stores its left frames, then its right
// ones, and is heard as their mean, or from its left half alone where the file cuts the right short.
void DecodeFrames(std::span<const uint8_t> data, Sample& sample, bool sixteen, bool stereo, bool unsignedData) {
  const int64_t width = sixteen ? 2 : 1;
  const bool bothHalves = stereo && static_cast<int64_t>(data.size()) >= 2 * width * sample.length;
  for (uint32_t k = 0; k < sample.length; ++k) {
    const int32_t left = FrameAt(data, k, sixteen, unsignedData);
    if (!bothHalves) {
      sample.data[k] = static_cast<int16_t>(left);
      continue;
    }
    const int32_t right = FrameAt(data, int64_t{sample.length} + k, sixteen, unsignedData);
    sample.data[k] = static_cast<int16_t>((left + right) / 2);
  }
}

// The frames whose bytes the file holds: for a stereo sample, those of its left half.
uint32_t FramesHeld(std::span<const uint8_t> data, uint32_t length, bool sixteen) {
  const int64_t width = sixteen ? 2 : 1;
  return static_cast<uint32_t>(std::min<int64_t>(length, static_cast<int64_t>(data.size()) / width));
}

void TakeLoop(const ByteReader& reader, int number, uint32_t begin, uint32_t end, bool looped, Sample& sample) {
  sample.loopMode = LoopNone;
  if (!looped) return;
  if (end > sample.length) {
    reader.Warn("sample %d: its loop ends past its end; it is cut at the end", number);
    end = sample.length;
  }
  if (begin >= end) {
    reader.Warn("sample %d: its loop is empty; it does not loop", number);
    return;
  }
  sample.loopMode = LoopForward;
  sample.loopStart = begin;
  sample.loopLength = end - begin;
}

bool ReadSample(Song* song, const ByteReader& reader, const S3mHeader& header, int index, int64_t at,
                SampleDataHook hook, int& adlib) {
  const int number = index + 1;
  const uint8_t type = reader.U8(at);
  if (type != S3mSampleTypePcm) {
    if (type != 0) ++adlib;
    return true;  // an empty instrument
  }
  Sample* sample = AddOneSampleInstrument(song, index, reader);
  if (sample == nullptr) return false;
  if (reader.InformationOnly()) return true;
  const int64_t dataAt = S3mParagraph * ((int64_t{reader.U8(at + 13)} << 16) | reader.U16le(at + 14));
  // The tracker's GUS driver leaves its memory addresses in the headers (OffsetLoopWraparound).
  if ((header.tracker >> 12) == 1 && reader.U16le(at + S3mSampleGusAddressOffset) > 1) song->formatFlags |= FormatFlagGusDriver;
  const uint8_t pack = reader.U8(at + 30);
  const uint8_t flags = reader.U8(at + 31);
  const bool sixteen = flags & S3mSampleSixteenBit;
  const bool stereo = flags & S3mSampleStereo;
  sample->length = reader.U32le(at + 16);
  const uint8_t volume = reader.U8(at + 28);
  sample->volume = std::min(volume, MaxVolume);
  if (volume > MaxVolume) reader.Warn("sample %d: volume %u; read as %u", number, volume, MaxVolume);
  sample->c5Speed = reader.U32le(at + 32);
  if (sample->c5Speed == 0) {
    reader.Warn("sample %d: a C-4 speed of 0 Hz; read as %u", number, DefaultC4Speed);
    sample->c5Speed = DefaultC4Speed;
  }
  if (stereo) sample->flags |= SampleStereo;
  if (pack != 0) {
    reader.Warn("sample %d is stored compressed, which this player does not read; it is silent", number);
    sample->length = 0;
  }
  // A sample the file cuts short keeps the frames it holds.
  const int64_t stated = int64_t{sample->length} * (sixteen ? 2 : 1) * (stereo ? 2 : 1);
  const std::span<const uint8_t> data = reader.Bytes(dataAt, stated);
  const uint32_t held = FramesHeld(data, sample->length, sixteen);
  if (held < sample->length) {
    reader.Warn("sample %d ends after %u of %u frames; it is cut there", number, held, sample->length);
    sample->length = held;
  } else if (static_cast<int64_t>(data.size()) < stated) {
    reader.Warn("sample %d: the file ends inside its right half; it is heard from its left", number);
  }
  TakeLoop(reader, number, reader.U32le(at + 20), reader.U32le(at + 24), flags & S3mSampleLooped, *sample);
  NormalizeSampleLoop(*sample);
  if (!AllocateSampleFrames(*sample, reader)) return false;
  if (sample->length == 0) return true;
  if (hook != nullptr) {
    TakeHookFrames(*sample, hook, index);
  } else {
    DecodeFrames(data, *sample, sixteen, stereo, header.unsignedSamples);
  }
  WriteLoopEndFrame(*sample);
  return true;
}

bool ReadSamples(Song* song, const ByteReader& reader, const S3mHeader& header, SampleDataHook hook) {
  song->instrumentCount = static_cast<int16_t>(header.instrumentCount);
  if (!AllocateInstruments(song, reader)) return false;
  int adlib = 0;
  std::vector<int> beyond;
  for (int i = 0; i < header.instrumentCount; ++i) {
    const int64_t at = S3mParagraph * reader.U16le(header.instrumentPointersAt + 2 * int64_t{i});
    InstrumentInfo& information = reader.Info().instruments.emplace_back();
    if (at == 0) continue;
    if (!reader.Has(at, S3mSampleHeaderSize)) {
      beyond.push_back(i + 1);
      continue;
    }
    // Every slot is named; only a sample's has one sample (an AdLib instrument has none).
    information.name = reader.Text(at + S3mSampleNameOffset, S3mSampleNameSize);
    if (reader.U8(at) == S3mSampleTypePcm) {
      information.samples.push_back({information.name, (reader.U8(at + 31) & S3mSampleSixteenBit) ? 16 : 8, false});
    }
    if (!ReadSample(song, reader, header, i, at, hook, adlib)) return false;
  }
  if (!beyond.empty()) {
    reader.Warn("%s %s past the end of the file; %s empty", NumberedParts("sample", "samples", beyond).c_str(),
                beyond.size() == 1 ? "lies" : "lie", beyond.size() == 1 ? "it is" : "they are");
  }
  if (adlib > 0) reader.Warn("%d AdLib (FM) instrument%s, which this player does not play", adlib, adlib == 1 ? "" : "s");
  return true;
}

bool LoadS3m(Song* song, const ByteReader& reader, SampleDataHook hook) {
  S3mHeader header{};
  S3mOrderMap orders{};
  if (!ReadHeader(reader, header)) return false;
  ReadSettings(song, reader, header);
  return ReadChannels(song, reader, header) && ReadOrders(song, reader, header, orders) &&
         ReadPatterns(song, reader, header, orders) && ReadSamples(song, reader, header, hook);
}

}  // namespace

bool LooksLikeS3m(std::span<const uint8_t> head) {
  return head.size() >= S3mSignatureOffset + 4 && head[S3mSignatureOffset] == 'S' && head[S3mSignatureOffset + 1] == 'C' &&
         head[S3mSignatureOffset + 2] == 'R' && head[S3mSignatureOffset + 3] == 'M';
}

std::string S3mTrackerName(const ByteReader& reader) {
  const uint16_t version = reader.U16le(S3mTrackerOffset);
  const int major = (version >> 8) & 0x0F;
  const int minor = version & 0xFF;
  char text[48];
  switch (version >> 12) {
    case 1:
      // Another tracker writes Scream Tracker 3.20's number with a header the tracker itself never
      // leaves so: no special data, no click removal, orders in sixteens, only two flags.
      if (version == 0x1320 && reader.U16le(S3mSpecialOffset) == 0 && reader.U8(S3mUltraClickOffset) == 0 &&
          (reader.U16le(S3mOrderCountOffset) & 0x0F) == 0 && (reader.U16le(S3mFlagsOffset) & ~0x50) == 0) {
        return "ModPlug Tracker";
      }
      std::snprintf(text, sizeof text, "Scream Tracker %d.%02X", major, minor);
      return text;
    case 2: std::snprintf(text, sizeof text, "Imago Orpheus %d.%02X", major, minor); return text;
    case 3: std::snprintf(text, sizeof text, "Impulse Tracker %d.%02X", major, minor); return text;
    case 4: return "Schism Tracker";
    case 5: std::snprintf(text, sizeof text, "OpenMPT %d.%02X", major, minor); return text;
    case 6: return "BeRoTracker";
    case 7: return "CreamTracker";
    default: break;
  }
  std::snprintf(text, sizeof text, "an unknown tracker (0x%04X)", version);
  return text;
}

Song* LoadS3mSong(std::span<const uint8_t> bytes, SampleDataHook sampleDataHook, SongLoadReport& report,
                  LoadDepth depth) {
  return LoadFromBytes(bytes, SongFormat::S3m, sampleDataHook, report, depth, [&](Song* song, const ByteReader& reader) {
    if (!LooksLikeS3m(bytes)) {
      reader.Fail("not an S3M song (no \"SCRM\" signature)");
      return false;
    }
    return LoadS3m(song, reader, sampleDataHook);
  });
}
