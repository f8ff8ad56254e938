// The IT loader: the header with its flags, the channels' panning and volume, the order list (its
// skip markers taken out, the end marker ending it, jumps renumbered to match), the edit history and
// the MIDI macros (the tracker's defaults when the file has none), the samples and instruments (in
// sample mode each sample is an instrument of its own), and the packed patterns, into the song model.
// Damaged parts are repaired with a warning each: patterns, instruments and samples the file lacks or
// cuts short play as far as their data goes.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "player/it/it_loader.h"
#include "player/source/song_records.h"
#include "player/xm/xm_format.h"

namespace {

constexpr uint8_t MaxGlobalVolume = 128;
constexpr uint8_t MaxMixVolume = 128;
constexpr uint8_t MaxSeparation = 128;
constexpr uint8_t MaxChannelVolume = 64;
constexpr int MinTempo = 32;  // the tracker's lowest tempo
constexpr int DefaultSpeed = 6;
constexpr int DefaultTempo = 125;
constexpr int PanningScale = 4;  // a panning of 0..64 as 0..256, held within 0..255

struct ItHeader {
  int orderCount;
  int instrumentCount;
  int sampleCount;
  int patternCount;
  uint16_t createdWith;
  uint16_t formatVersion;
  uint16_t flags;
  uint16_t special;
  int64_t instrumentPointersAt;
  int64_t samplePointersAt;
  int64_t patternPointersAt;
  int64_t afterPointers;
};

int LimitCount(const ByteReader& reader, int stated, int limit, const char* what, const char* reason) {
  if (stated <= limit) return stated;
  reader.Warn("the file states %d %s; the %d %s are read", stated, what, limit, reason);
  return limit;
}

// What the header says of the song, for its information: as far as the bytes hold it.
void RecordHeaderInformation(const ByteReader& reader) {
  SongInfo& info = reader.Info();
  info.format = "IT";
  info.title = reader.Text(ItTitleOffset, ItTitleSize);
  info.tracker = ItTrackerName(reader);
  info.version = reader.U16le(ItCompatibleWithOffset);
  info.storedPatterns = std::min<int>(reader.U16le(ItPatternCountOffset), ItMaxPatterns);
  info.message = ItMessage(reader);
  info.switches = ItFlagNames(reader);
}

bool ReadHeader(const ByteReader& reader, ItHeader& header) {
  RecordHeaderInformation(reader);
  if (!reader.Has(0, ItHeaderSize)) {
    reader.Fail("the file ends inside the IT header");
    return false;
  }
  const int orders = reader.U16le(ItOrderCountOffset);
  const int instruments = reader.U16le(ItInstrumentCountOffset);
  const int samples = reader.U16le(ItSampleCountOffset);
  const int patterns = reader.U16le(ItPatternCountOffset);
  header.createdWith = reader.U16le(ItCreatedWithOffset);
  header.formatVersion = reader.U16le(ItCompatibleWithOffset);
  header.flags = reader.U16le(ItFlagsOffset);
  header.special = reader.U16le(ItSpecialOffset);
  header.instrumentPointersAt = ItOrdersOffset + int64_t{orders};
  header.samplePointersAt = header.instrumentPointersAt + 4 * int64_t{instruments};
  header.patternPointersAt = header.samplePointersAt + 4 * int64_t{samples};
  header.afterPointers = header.patternPointersAt + 4 * int64_t{patterns};
  header.orderCount = LimitCount(reader, orders, ItMaxOrders, "orders", "an order list holds");
  header.instrumentCount = LimitCount(reader, instruments, ItMaxInstruments, "instruments", "a cell can name");
  header.sampleCount = LimitCount(reader, samples, ItMaxSamples, "samples", "a note map can name");
  header.patternCount = LimitCount(reader, patterns, ItMaxPatterns, "patterns", "an order can name");
  if (header.afterPointers > reader.Size()) {
    reader.Warn("the file ends inside its order list and offset tables; what they lack is empty");
  }
  return true;
}

// The song-wide settings: speed, tempo, volumes, separation and the tracker's switches.
void ReadSettings(Song* song, const ByteReader& reader, const ItHeader& header) {
  const uint8_t speed = reader.U8(ItSpeedOffset);
  song->defaultSpeed = static_cast<int16_t>(speed == 0 ? DefaultSpeed : speed);
  const uint8_t tempo = reader.U8(ItTempoOffset);
  song->defaultBpm = static_cast<int16_t>(tempo < MinTempo ? DefaultTempo : tempo);
  if (speed == 0 || tempo < MinTempo) {
    reader.Warn("speed %u and tempo %u; read as %d and %d", speed, tempo, song->defaultSpeed, song->defaultBpm);
  }
  const uint8_t globalVolume = reader.U8(ItGlobalVolumeOffset);
  song->initialGlobalVolume = std::min(globalVolume, MaxGlobalVolume);
  song->mixVolume = std::min(reader.U8(ItMixVolumeOffset), MaxMixVolume);
  song->panSeparation = std::min(reader.U8(ItSeparationOffset), MaxSeparation);
  const uint16_t flags = header.flags;
  if (flags & ItFlagLinearSlides) song->flags |= SongFlagLinear;
  if ((flags & ItFlagStereo) == 0) song->formatFlags |= FormatFlagMono;
  if (flags & ItFlagInstruments) song->formatFlags |= FormatFlagInstrumentMode;
  if (flags & ItFlagOldEffects) song->formatFlags |= FormatFlagOldEffects;
  if (flags & ItFlagCompatibleGxx) song->formatFlags |= FormatFlagCompatibleGxx;
  if (flags & ItFlagExtendedFilterRange) song->formatFlags |= FormatFlagExtendedFilterRange;
  CopyTrackerName(song, ItTrackerName(reader).c_str());
}

// Panning 0..64 (100 surround, +128 muted) and volume 0..64 of each of the 64 channels.
void ReadChannels(Song* song, const ByteReader& reader) {
  for (int c = 0; c < ItChannelSlots; ++c) {
    const uint8_t panning = reader.U8(ItChannelPanningOffset + c);
    const uint8_t value = panning & static_cast<uint8_t>(~ItPanningMuted);
    song->channelFlags[c] = 0;
    if (panning & ItPanningMuted) song->channelFlags[c] |= ChannelMuted;
    if (value == ItPanningSurround) {
      song->channelFlags[c] |= ChannelSurround;
      song->channelPanning[c] = 128;
    } else {
      song->channelPanning[c] = static_cast<uint8_t>(std::min(std::min<int>(value, ItMaxPanning) * PanningScale, 255));
    }
    song->channelVolume[c] = std::min(reader.U8(ItChannelVolumeOffset + c), MaxChannelVolume);
  }
}

// The order list as played: skip markers left out, the first end marker ending it. Jumps to old
// positions are renumbered through `map`.
bool ReadOrders(Song* song, const ByteReader& reader, const ItHeader& header, ItOrderMap& map) {
  int kept = 0;
  int end = header.orderCount;
  for (int i = 0; i < header.orderCount; ++i) {
    const uint8_t entry = reader.U8(ItOrdersOffset + i);
    if (entry == ItOrderEnd) {
      end = i;
      break;
    }
    if (entry == ItOrderSkip) continue;
    song->orderTable[kept++] = entry;
  }
  if (kept == 0) {
    reader.Fail("the order list names no pattern");
    return false;
  }
  map.assign(256, 0);
  int next = 0;
  for (int i = 0; i < end; ++i) {
    map[static_cast<size_t>(i)] = static_cast<uint8_t>(next < kept ? next : 0);
    if (reader.U8(ItOrdersOffset + i) != ItOrderSkip) ++next;
  }
  song->songLength = static_cast<int16_t>(kept);
  song->restartPosition = 0;
  int used = 0;
  for (int i = 0; i < kept; ++i) used = std::max(used, song->orderTable[i] + 1);
  song->usedPatternCount = used;
  song->patternCount = std::max(used, header.patternCount);
  return true;
}

// The MIDI macros of the tracker's own configuration, which a file without its own plays by: SF0
// sends the cutoff, Z80..Z8F set the resonance in steps of 8.
void DefaultMacros(MidiMacros& macros) {
  std::strcpy(macros.global[0], "FF");
  std::strcpy(macros.global[1], "FC");
  std::strcpy(macros.global[3], "9c n v");
  std::strcpy(macros.global[4], "9c n 0");
  std::strcpy(macros.global[8], "Cc p");
  std::strcpy(macros.parametered[0], "F0F000z");
  for (int i = 0; i < 16; ++i) std::snprintf(macros.fixed[i], MidiMacroLength, "F0F001%02X", i * 8);
}

void ReadMacroText(const ByteReader& reader, int64_t at, char* text) {
  for (int i = 0; i < MidiMacroLength - 1; ++i) {
    const uint8_t c = reader.U8(at + i);
    if (c == 0) break;
    text[i] = (c >= 32 && c < 127) ? static_cast<char>(c) : ' ';
  }
}

// What follows the offset tables: an edit history to step over, then the MIDI macros where the
// file embeds them.
bool ReadMacros(Song* song, const ByteReader& reader, const ItHeader& header) {
  auto* macros = static_cast<MidiMacros*>(std::calloc(1, sizeof(MidiMacros)));
  if (macros == nullptr) {
    reader.Fail("out of memory for the MIDI macros");
    return false;
  }
  song->midiMacros = macros;
  int64_t at = header.afterPointers;
  if (header.special & ItSpecialEditHistory) at += 2 + ItEditHistoryEntrySize * int64_t{reader.U16le(at)};
  if ((header.special & ItSpecialMidiConfiguration) == 0) {
    DefaultMacros(*macros);
    return true;
  }
  if (!reader.Has(at, ItMidiConfigurationSize)) {
    reader.Warn("the file ends inside its MIDI macros; the tracker's own are used");
    DefaultMacros(*macros);
    return true;
  }
  for (int i = 0; i < 9; ++i, at += MidiMacroLength) ReadMacroText(reader, at, macros->global[i]);
  for (int i = 0; i < 16; ++i, at += MidiMacroLength) ReadMacroText(reader, at, macros->parametered[i]);
  for (int i = 0; i < 128; ++i, at += MidiMacroLength) ReadMacroText(reader, at, macros->fixed[i]);
  return true;
}

// A sample's name and stored width, from its header at `at`; none for an empty slot or a header
// that is not one.
SampleInfo ItSampleInfo(const ByteReader& reader, int64_t at) {
  if (at == 0 || !reader.Has(at, ItSampleHeaderSize) || !reader.TagIs(at, "IMPS")) return {};
  return {reader.Text(at + ItSampleNameOffset, ItSampleNameSize), (reader.U8(at + 0x12) & ItSampleSixteenBit) ? 16 : 8,
          false};
}

// The samples, and each one's information in `information` (an empty one for an empty slot).
bool ReadSamples(Song* song, const ByteReader& reader, const ItHeader& header, SampleDataHook hook,
                 std::vector<SampleInfo>& information) {
  song->sampleCount = header.sampleCount;
  song->sharedSamples = static_cast<Sample**>(std::calloc(static_cast<size_t>(header.sampleCount) + 1, sizeof(Sample*)));
  if (song->sharedSamples == nullptr) {
    reader.Fail("out of memory for %d samples", header.sampleCount);
    return false;
  }
  for (int i = 0; i < header.sampleCount; ++i) {
    const int64_t at = reader.U32le(header.samplePointersAt + 4 * int64_t{i});
    information.push_back(ItSampleInfo(reader, at));
    if (!ReadItSample(song, reader, i, at, hook)) return false;
  }
  return true;
}

// The instruments as the information lists them: in instrument mode each names every sample of the
// song (its note map may play any), in sample mode each sample is an instrument of one. The list
// ends at the first slot the file leaves empty.
void RecordInstrumentInformation(const ByteReader& reader, const ItHeader& header,
                                 const std::vector<SampleInfo>& samples) {
  std::vector<InstrumentInfo>& instruments = reader.Info().instruments;
  if ((header.flags & ItFlagInstruments) == 0) {
    for (int i = 0; i < header.sampleCount; ++i) {
      const int64_t at = reader.U32le(header.samplePointersAt + 4 * int64_t{i});
      if (at == 0 || !reader.Has(at, ItSampleHeaderSize)) break;
      instruments.push_back({samples[static_cast<size_t>(i)].name, {samples[static_cast<size_t>(i)]}});
    }
    return;
  }
  for (int i = 0; i < header.instrumentCount; ++i) {
    const int64_t at = reader.U32le(header.instrumentPointersAt + 4 * int64_t{i});
    if (at == 0 || !reader.Has(at, ItInstrumentSize)) break;
    instruments.push_back({reader.Text(at + ItInstrumentNameOffset, ItInstrumentNameSize), samples});
  }
}

bool ReadInstruments(Song* song, const ByteReader& reader, const ItHeader& header) {
  const bool instrumentMode = header.flags & ItFlagInstruments;
  song->instrumentCount = static_cast<int16_t>(instrumentMode ? header.instrumentCount : header.sampleCount);
  if (!AllocateInstruments(song, reader)) return false;
  for (int i = 0; i < song->instrumentCount; ++i) {
    const bool read = instrumentMode ? ReadItInstrument(song, reader, i,
                                                        reader.U32le(header.instrumentPointersAt + 4 * int64_t{i}),
                                                        header.formatVersion)
                                     : MakeItSampleInstrument(song, reader, i);
    if (!read) return false;
  }
  return true;
}

struct PackedPattern {
  int64_t at = 0;  // the packed rows; 0: none stored
  int64_t end = 0;
  int rows = ItEmptyPatternRows;
};

// Each pattern's packed rows, as far as the file holds them, and its row count.
std::vector<PackedPattern> LocatePatterns(const ByteReader& reader, const ItHeader& header, std::vector<int>& beyond,
                                          std::vector<int>& cut) {
  std::vector<PackedPattern> patterns(static_cast<size_t>(header.patternCount));
  for (int p = 0; p < header.patternCount; ++p) {
    const int64_t at = reader.U32le(header.patternPointersAt + 4 * int64_t{p});
    if (at == 0) continue;  // stored empty: 64 rows
    if (!reader.Has(at, ItPatternHeaderSize)) {
      beyond.push_back(p);
      continue;
    }
    PackedPattern& pattern = patterns[static_cast<size_t>(p)];
    const int64_t length = reader.U16le(at);
    int rows = reader.U16le(at + 2);
    if (rows == 0 || rows > ItMaxPatternRows) {
      reader.Warn("pattern %d has %d rows; it is read as %d", p, rows, rows == 0 ? ItEmptyPatternRows : ItMaxPatternRows);
      rows = rows == 0 ? ItEmptyPatternRows : ItMaxPatternRows;
    }
    pattern.rows = rows;
    pattern.at = at + ItPatternHeaderSize;
    pattern.end = std::min(pattern.at + length, reader.Size());
    if (pattern.at + length > reader.Size()) cut.push_back(p);
  }
  return patterns;
}

bool ReadPatterns(Song* song, const ByteReader& reader, const ItHeader& header, const ItOrderMap& orders) {
  if (reader.InformationOnly()) return true;
  std::vector<int> beyond, cut, shortened;
  const std::vector<PackedPattern> packed = LocatePatterns(reader, header, beyond, cut);
  int highest = 0;
  for (const PackedPattern& p : packed) {
    if (p.at != 0) highest = std::max(highest, HighestItPatternChannel(reader, p.at, p.end, p.rows));
  }
  song->channelCount = static_cast<int16_t>(highest + 1);
  if (!AllocatePatterns(song, reader)) return false;
  for (int p = 0; p < song->patternCount; ++p) {
    Pattern& pattern = song->patterns[p];
    const PackedPattern stored = p < static_cast<int>(packed.size()) ? packed[static_cast<size_t>(p)] : PackedPattern{};
    pattern.rowCount = stored.rows;
    pattern.cells = AllocateCells(*song, stored.rows, reader);
    if (pattern.cells == nullptr) return false;
    if (stored.at == 0) continue;
    if (!DecodeItPattern(reader, stored.at, stored.end, stored.rows, *song, orders, pattern.cells) &&
        std::find(cut.begin(), cut.end(), p) == cut.end()) {
      shortened.push_back(p);
    }
  }
  if (!beyond.empty()) {
    reader.Warn("%s %s past the end of the file; %s empty", NumberedParts("pattern", "patterns", beyond).c_str(),
                beyond.size() == 1 ? "lies" : "lie", beyond.size() == 1 ? "it is" : "they are");
  }
  if (!cut.empty()) {
    reader.Warn("%s %s with the file; the rows from there are empty", NumberedParts("pattern", "patterns", cut).c_str(),
                cut.size() == 1 ? "ends" : "end");
  }
  if (!shortened.empty()) {
    reader.Warn("%s %s fewer rows than %s; the rest are empty", NumberedParts("pattern", "patterns", shortened).c_str(),
                shortened.size() == 1 ? "holds" : "hold", shortened.size() == 1 ? "it states" : "they state");
  }
  if (song->usedPatternCount == header.patternCount + 1) {
    reader.Warn("the order list names pattern %d, which the file does not have; it is empty", header.patternCount);
  } else if (song->usedPatternCount > header.patternCount) {
    reader.Warn("the order list names patterns %d to %d, which the file does not have; they are empty",
                header.patternCount, song->usedPatternCount - 1);
  }
  return true;
}

bool LoadIt(Song* song, const ByteReader& reader, SampleDataHook hook) {
  ItHeader header{};
  ItOrderMap orders;
  if (!ReadHeader(reader, header)) return false;
  ReadSettings(song, reader, header);
  ReadChannels(song, reader);
  std::vector<SampleInfo> samples;
  if (!ReadOrders(song, reader, header, orders) || !ReadMacros(song, reader, header) ||
      !ReadSamples(song, reader, header, hook, samples)) {
    return false;
  }
  RecordInstrumentInformation(reader, header, samples);
  return ReadInstruments(song, reader, header) && ReadPatterns(song, reader, header, orders);
}

// "2.14" from 0x0214: the tracker writes its version as hexadecimal digits.
std::string VersionText(uint16_t version) {
  char text[16];
  std::snprintf(text, sizeof text, "%X.%02X", (version >> 8) & 0x0F, version & 0xFF);
  return text;
}

// Schism Tracker's version: a number up to 0x050, past it the day of the build, counted from
// 2009-10-31; 0xFFF leaves the version to fields this loader does not read.
std::string SchismTrackerName(uint16_t version) {
  if (version <= 0x050 || version == 0xFFF) return "Schism Tracker";
  // Days since 1970-01-01 of 2009-10-31 plus the count, turned into a civil date.
  constexpr int64_t SchismEpochDays = 14548;
  const int64_t z = SchismEpochDays + (version - 0x050) + 719468;
  const int64_t era = z / 146097;
  const int64_t dayOfEra = z - era * 146097;
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t monthIndex = (5 * dayOfYear + 2) / 153;
  const int64_t day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
  const int64_t month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
  const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  char text[40];
  std::snprintf(text, sizeof text, "Schism Tracker %04lld-%02lld-%02lld", static_cast<long long>(year),
                static_cast<long long>(month), static_cast<long long>(day));
  return text;
}

}  // namespace

bool LooksLikeIt(std::span<const uint8_t> head) {
  return head.size() >= 4 && head[0] == 'I' && head[1] == 'M' && head[2] == 'P' && head[3] == 'M';
}

// What each tracker writes in the created-with and format-version fields, and in the four reserved
// bytes after them: Impulse Tracker 2.07 and later keep the song's total edit time there (bytes of
// any value, "gMPT" as often as not), OpenMPT writes "OMPT" unless it exports a plain IT file.
// ModPlug Tracker wrote 2.17 / 2.00 and marked its unused channels' panning 0xFF, which OpenMPT 1.17
// exporting the same version numbers never did. Schism Tracker counts the days since 2009-10-31 past
// 0x050.
std::string ItTrackerName(const ByteReader& reader) {
  const uint16_t createdWith = reader.U16le(ItCreatedWithOffset);
  const uint16_t formatVersion = reader.U16le(ItCompatibleWithOffset);
  const uint32_t reserved = reader.U32le(ItReservedOffset);
  const bool signedOpenMpt = reader.U8(ItReservedOffset) == 'O' && reader.U8(ItReservedOffset + 1) == 'M' &&
                             reader.U8(ItReservedOffset + 2) == 'P' && reader.U8(ItReservedOffset + 3) == 'T';
  if (createdWith == 0x0888 || formatVersion == 0x0888) return "OpenMPT 1.17 to 1.18";
  if (createdWith == 0x0217 && formatVersion == 0x0200 && reserved == 0) {
    for (int c = 0; c < ItChannelSlots; ++c) {
      if (reader.U8(ItChannelPanningOffset + c) == 0xFF) return "ModPlug Tracker 1.09 to 1.16";
    }
    return "OpenMPT 1.17 (compatibility export)";
  }
  if (createdWith == 0x0214 && formatVersion == 0x0202 && reserved == 0) return "ModPlug Tracker b3.3 to 1.09";
  switch (createdWith >> 12) {
    case 0x0:
      if (formatVersion > 0x0214) return "Impulse Tracker 2.15";
      if (createdWith >= 0x0215 && createdWith <= 0x0217) {
        static const char* const patches[] = {"1-2", "3", "4-5"};  // the patched 2.14 releases
        return std::string("Impulse Tracker 2.14p") + patches[createdWith - 0x0215];
      }
      return "Impulse Tracker " + VersionText(createdWith);
    case 0x1: return SchismTrackerName(createdWith & 0x0FFF);
    case 0x5: return "OpenMPT " + VersionText(createdWith) + (signedOpenMpt ? "" : " (compatibility export)");
    default: break;
  }
  char text[48];
  std::snprintf(text, sizeof text, "an unknown tracker (0x%04X)", createdWith);
  return text;
}

std::vector<std::string> ItFlagNames(const ByteReader& reader) {
  const uint16_t flags = reader.U16le(ItFlagsOffset);
  std::vector<std::string> names;
  names.push_back((flags & ItFlagInstruments) ? "instruments" : "samples");
  names.push_back((flags & ItFlagLinearSlides) ? "linear slides" : "Amiga slides");
  names.push_back((flags & ItFlagStereo) ? "stereo" : "mono");
  if (flags & ItFlagOldEffects) names.push_back("old effects");
  if (flags & ItFlagCompatibleGxx) names.push_back("compatible Gxx");
  if (flags & ItFlagEmbeddedMidi) names.push_back("embedded MIDI macros");
  if (flags & ItFlagExtendedFilterRange) names.push_back("extended filter range");
  return names;
}

std::string ItMessage(const ByteReader& reader) {
  if ((reader.U16le(ItSpecialOffset) & ItSpecialMessage) == 0) return {};
  const int64_t at = reader.U32le(ItMessageOffsetOffset);
  const int64_t length = reader.U16le(ItMessageLengthOffset);
  std::string text;
  for (const uint8_t c : reader.Bytes(at, length)) {
    if (c == 0) break;
    if (c == '\r') {
      text += '\n';
    } else if (c == '\n') {
      if (text.empty() || text.back() != '\n') text += '\n';
    } else {
      text += (c >= 32 && c < 127) ? static_cast<char>(c) : ' ';
    }
  }
  return text;
}

Song* LoadItSong(std::span<const uint8_t> bytes, SampleDataHook sampleDataHook, SongLoadReport& report,
                 LoadDepth depth) {
  return LoadFromBytes(bytes, SongFormat::It, sampleDataHook, report, depth, [&](Song* song, const ByteReader& reader) {
    if (!LooksLikeIt(bytes)) {
      reader.Fail("not an IT song (no \"IMPM\" signature)");
      return false;
    }
    return LoadIt(song, reader, sampleDataHook);
  });
}
