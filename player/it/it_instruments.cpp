// IT's instruments: the note map (a note and a sample for each of the 120 notes), new-note action
// and duplicate check, fade-out, pitch-pan separation, global volume, default panning, random
// variations, the filter's defaults and three envelopes (volume, panning, pitch or filter) with a
// loop and a sustain loop each; and the older layout of the format's first versions, with a volume
// envelope only. Out-of-range values are held within their ranges, with a warning where a repair
// changes what plays.
#include <algorithm>
#include <cstdlib>

#include "player/it/it_loader.h"

namespace {

constexpr uint8_t NoSampleSlot = 255;
constexpr uint8_t MaxGlobalVolume = 128;
constexpr int MaxSeparation = 32;
constexpr uint8_t MaxRandomVolume = 100;
constexpr uint8_t MaxFilterValue = 127;
constexpr uint32_t NewFadeoutScale = 64;   // 1024 counts to silence, 65536 in the model
constexpr uint32_t OldFadeoutScale = 128;  // 512 counts to silence
constexpr uint8_t OldNodesEnd = 0xFF;

// The slots of a note-map instrument: every sample of the song, by its number less one.
bool AllocateSlots(Song* song, const ByteReader& reader, Instrument& instrument) {
  instrument.sampleCount = song->sampleCount;
  if (song->sampleCount == 0) return true;
  auto** slots = static_cast<const Sample**>(std::calloc(static_cast<size_t>(song->sampleCount), sizeof(const Sample*)));
  if (slots == nullptr) {
    reader.Fail("out of memory for an instrument's samples");
    return false;
  }
  for (int s = 0; s < song->sampleCount; ++s) slots[s] = song->sharedSamples[s];
  instrument.samples = slots;
  return true;
}

// The keyboard table: note and sample (1-based, 0 none) for each note.
void ReadKeyboard(const ByteReader& reader, int64_t at, Instrument& instrument) {
  for (int n = 0; n < ItKeyboardNotes; ++n) {
    const uint8_t note = reader.U8(at + 2 * n);
    const uint8_t sample = reader.U8(at + 2 * n + 1);
    instrument.noteForNote[n] = note <= ItHighestNote ? note : static_cast<uint8_t>(n);
    instrument.sampleForNote[n] = sample == 0 ? NoSampleSlot : static_cast<uint8_t>(sample - 1);
  }
}

// Checks an envelope's points and loops: ticks that go back are raised to the one before, loops
// that name points the envelope lacks are dropped, and an envelope of fewer than two points is off.
void SettleEnvelope(const ByteReader& reader, int number, const char* which, InstrumentEnvelope& envelope) {
  bool raised = false;
  for (int i = 1; i < envelope.pointCount; ++i) {
    if (envelope.points[i].tick < envelope.points[i - 1].tick) {
      envelope.points[i].tick = envelope.points[i - 1].tick;
      raised = true;
    }
  }
  if (raised) reader.Warn("instrument %d: its %s envelope's ticks go back; they are held", number, which);
  const int n = envelope.pointCount;
  if ((envelope.flags & EnvelopeLoop) && (envelope.loopStart > envelope.loopEnd || envelope.loopEnd >= n)) {
    reader.Warn("instrument %d: its %s envelope's loop lies outside its points; it does not loop", number, which);
    envelope.flags &= static_cast<uint8_t>(~EnvelopeLoop);
  }
  if ((envelope.flags & EnvelopeSustain) && (envelope.sustainStart > envelope.sustainEnd || envelope.sustainEnd >= n)) {
    reader.Warn("instrument %d: its %s envelope's sustain loop lies outside its points; it does not hold", number,
                which);
    envelope.flags &= static_cast<uint8_t>(~EnvelopeSustain);
  }
  if (n < 2 && (envelope.flags & EnvelopeOn)) {
    reader.Warn("instrument %d: its %s envelope has %d point%s; it is off", number, which, n, n == 1 ? "" : "s");
  }
  if (n < 2) envelope.flags = 0;
}

// One envelope of the new layout: flags, count, loop, sustain loop, then nodes of a value (signed
// for panning and pitch, stored centred on 32) and a 16-bit tick.
void ReadEnvelope(const ByteReader& reader, int64_t at, bool centred, InstrumentEnvelope& envelope) {
  const uint8_t flags = reader.U8(at);
  envelope.pointCount = std::min<uint8_t>(reader.U8(at + 1), ItEnvelopeNodes);
  envelope.loopStart = reader.U8(at + 2);
  envelope.loopEnd = reader.U8(at + 3);
  envelope.sustainStart = reader.U8(at + 4);
  envelope.sustainEnd = reader.U8(at + 5);
  envelope.flags = 0;
  if (flags & ItEnvelopeOn) envelope.flags |= EnvelopeOn;
  if (flags & ItEnvelopeLoop) envelope.flags |= EnvelopeLoop;
  if (flags & ItEnvelopeSustain) envelope.flags |= EnvelopeSustain;
  if (flags & ItEnvelopeCarry) envelope.flags |= EnvelopeCarry;
  if (centred && (flags & ItEnvelopeFilter)) envelope.flags |= EnvelopeFilter;
  for (int i = 0; i < envelope.pointCount; ++i) {
    const auto value = static_cast<int8_t>(reader.U8(at + 6 + 3 * i));
    envelope.points[i].tick = reader.U16le(at + 7 + 3 * i);
    envelope.points[i].value = static_cast<uint16_t>(centred ? std::clamp(value + 32, 0, 64) : std::clamp<int>(value, 0, 64));
  }
}

void ReadNewLayout(const ByteReader& reader, int number, int64_t at, Instrument& instrument) {
  instrument.newNoteAction = std::min<uint8_t>(reader.U8(at + 0x11), NewNoteFade);
  instrument.duplicateCheckType = std::min<uint8_t>(reader.U8(at + 0x12), DuplicateCheckInstrument);
  instrument.duplicateCheckAction = std::min<uint8_t>(reader.U8(at + 0x13), DuplicateFade);
  instrument.fadeout = static_cast<uint16_t>(std::min<uint32_t>(reader.U16le(at + 0x14) * NewFadeoutScale, 65535));
  instrument.pitchPanSeparation = static_cast<int8_t>(std::clamp<int>(static_cast<int8_t>(reader.U8(at + 0x16)), -MaxSeparation, MaxSeparation));
  instrument.pitchPanCentre = std::min<uint8_t>(reader.U8(at + 0x17), ItHighestNote);
  instrument.globalVolume = std::min(reader.U8(at + 0x18), MaxGlobalVolume);
  const uint8_t panning = reader.U8(at + 0x19);
  if ((panning & ItInstrumentValueSet) == 0) {
    instrument.itFlags |= InstrumentHasPanning;
    instrument.defaultPanning = std::min<uint8_t>(panning, ItMaxPanning);
  }
  instrument.randomVolume = std::min(reader.U8(at + 0x1A), MaxRandomVolume);
  instrument.randomPanning = std::min<uint8_t>(reader.U8(at + 0x1B), ItMaxPanning);
  const uint8_t cutoff = reader.U8(at + 0x3A);
  const uint8_t resonance = reader.U8(at + 0x3B);
  if (cutoff & ItInstrumentValueSet) {
    instrument.itFlags |= InstrumentHasCutoff;
    instrument.filterCutoff = cutoff & MaxFilterValue;
  }
  if (resonance & ItInstrumentValueSet) {
    instrument.itFlags |= InstrumentHasResonance;
    instrument.filterResonance = resonance & MaxFilterValue;
  }
  ReadKeyboard(reader, at + ItKeyboardOffset, instrument);
  const int64_t envelopes = at + ItEnvelopesOffset;
  ReadEnvelope(reader, envelopes, false, instrument.volumeEnvelope);
  ReadEnvelope(reader, envelopes + ItEnvelopeSize, true, instrument.panningEnvelope);
  ReadEnvelope(reader, envelopes + 2 * ItEnvelopeSize, true, instrument.pitchEnvelope);
  SettleEnvelope(reader, number, "volume", instrument.volumeEnvelope);
  SettleEnvelope(reader, number, "panning", instrument.panningEnvelope);
  SettleEnvelope(reader, number, "pitch", instrument.pitchEnvelope);
}

// The first versions' layout: a volume envelope of up to 25 nodes (tick, value) ended by a tick of
// 255, new-note action and a duplicate note check that cuts.
void ReadOldLayout(const ByteReader& reader, int number, int64_t at, Instrument& instrument) {
  const uint8_t flags = reader.U8(at + 0x11);
  InstrumentEnvelope& envelope = instrument.volumeEnvelope;
  envelope.loopStart = reader.U8(at + 0x12);
  envelope.loopEnd = reader.U8(at + 0x13);
  envelope.sustainStart = reader.U8(at + 0x14);
  envelope.sustainEnd = reader.U8(at + 0x15);
  if (flags & ItEnvelopeOn) envelope.flags |= EnvelopeOn;
  if (flags & ItEnvelopeLoop) envelope.flags |= EnvelopeLoop;
  if (flags & ItEnvelopeSustain) envelope.flags |= EnvelopeSustain;
  instrument.fadeout = static_cast<uint16_t>(std::min<uint32_t>(reader.U16le(at + 0x18) * OldFadeoutScale, 65535));
  instrument.newNoteAction = std::min<uint8_t>(reader.U8(at + 0x1A), NewNoteFade);
  if (reader.U8(at + 0x1B) != 0) {
    instrument.duplicateCheckType = DuplicateCheckNote;
    instrument.duplicateCheckAction = DuplicateCut;
  }
  instrument.globalVolume = MaxGlobalVolume;
  instrument.pitchPanCentre = 60;  // C-5
  ReadKeyboard(reader, at + ItKeyboardOffset, instrument);
  int count = 0;
  while (count < ItEnvelopeNodes) {
    const uint8_t tick = reader.U8(at + ItOldNodesOffset + 2 * count);
    if (tick == OldNodesEnd) break;
    envelope.points[count].tick = tick;
    envelope.points[count].value = std::min<uint8_t>(reader.U8(at + ItOldNodesOffset + 2 * count + 1), 64);
    ++count;
  }
  envelope.pointCount = static_cast<uint8_t>(count);
  SettleEnvelope(reader, number, "volume", envelope);
}

}  // namespace

bool ReadItInstrument(Song* song, const ByteReader& reader, int index, int64_t at, uint16_t formatVersion) {
  const int number = index + 1;
  Instrument& instrument = song->instruments[index];
  if (!AllocateSlots(song, reader, instrument)) return false;
  std::fill(std::begin(instrument.sampleForNote), std::end(instrument.sampleForNote), NoSampleSlot);
  for (int n = 0; n < MaxCellNote; ++n) instrument.noteForNote[n] = static_cast<uint8_t>(n);
  instrument.globalVolume = MaxGlobalVolume;
  instrument.pitchPanCentre = 60;
  if (at == 0) return true;  // an empty slot: no note plays
  if (!reader.Has(at, ItInstrumentSize) || !reader.TagIs(at, "IMPI")) {
    reader.Warn("instrument %d: no instrument header where the file points; it is empty", number);
    return true;
  }
  if (formatVersion < ItNewInstrumentFormat) {
    ReadOldLayout(reader, number, at, instrument);
  } else {
    ReadNewLayout(reader, number, at, instrument);
  }
  return true;
}

bool MakeItSampleInstrument(Song* song, const ByteReader& reader, int index) {
  Instrument& instrument = song->instruments[index];
  auto** slots = static_cast<const Sample**>(std::calloc(1, sizeof(const Sample*)));
  if (slots == nullptr) {
    reader.Fail("out of memory for sample %d", index + 1);
    return false;
  }
  slots[0] = song->sharedSamples[index];
  instrument.samples = slots;
  instrument.sampleCount = 1;
  for (int n = 0; n < MaxCellNote; ++n) instrument.noteForNote[n] = static_cast<uint8_t>(n);
  instrument.globalVolume = MaxGlobalVolume;
  instrument.pitchPanCentre = 60;
  return true;
}
