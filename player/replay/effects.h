// Effect numbers of the pattern cells, by their musical names: XM's (its notation's 0..9, A..Z),
// which MOD's 0..F share, then the numbers the other formats' commands take where XM has none for
// their meaning. Every format's loader writes these; a parameter stays in its own tracker's terms.
#pragma once

#include <cstdint>

enum Effect : uint8_t {
  EffectArpeggio = 0,
  EffectPortamentoUp = 1,
  EffectPortamentoDown = 2,
  EffectTonePortamento = 3,
  EffectVibrato = 4,
  EffectTonePortamentoVolumeSlide = 5,
  EffectVibratoVolumeSlide = 6,
  EffectTremolo = 7,
  EffectSetPanning = 8,
  EffectSampleOffset = 9,
  EffectVolumeSlide = 10,       // A
  EffectPositionJump = 11,      // B
  EffectSetVolume = 12,         // C
  EffectPatternBreak = 13,      // D
  EffectExtended = 14,          // E
  EffectSetSpeedTempo = 15,     // F
  EffectSetGlobalVolume = 16,   // G
  EffectGlobalVolumeSlide = 17, // H
  EffectKeyOff = 20,            // K
  EffectSetEnvelopePosition = 21,  // L
  EffectPanningSlide = 25,      // P
  EffectMultiRetrigger = 27,    // R
  EffectTremor = 29,            // T
  EffectExtraFinePortamento = 33,  // X
  // Beyond XM's set: S3M's commands of their own (S3M letters after the names).
  EffectSetSpeed = 36,        // A: ticks per row
  EffectSetTempo = 37,        // T: beats per minute
  EffectSpecial = 38,         // S: sub-commands by the parameter's high nibble (SpecialEffect)
  EffectFineVibrato = 39,     // U: vibrato a quarter as deep
  EffectArpeggioRecall = 40,  // J00: arpeggio with the remembered parameter (0 with 00 is no effect)
};

// Sub-commands of EffectSpecial, by the parameter's high nibble.
enum SpecialEffect : uint8_t {
  SpecialFilter = 0x0,
  SpecialGlissando = 0x1,
  SpecialFinetune = 0x2,
  SpecialVibratoWaveform = 0x3,
  SpecialTremoloWaveform = 0x4,
  SpecialPanning = 0x8,
  SpecialStereoControl = 0xA,
  SpecialPatternLoop = 0xB,
  SpecialNoteCut = 0xC,
  SpecialNoteDelay = 0xD,
  SpecialPatternDelay = 0xE,
};

// Sub-effects of EffectExtended, by the parameter's high nibble.
enum ExtendedEffect : uint8_t {
  ExtendedFinePortamentoUp = 0x1,
  ExtendedFinePortamentoDown = 0x2,
  ExtendedGlissando = 0x3,
  ExtendedVibratoWaveform = 0x4,
  ExtendedSetFinetune = 0x5,
  ExtendedPatternLoop = 0x6,
  ExtendedTremoloWaveform = 0x7,
  ExtendedCoarsePanning = 0x8,
  ExtendedRetrigger = 0x9,
  ExtendedFineVolumeSlideUp = 0xA,
  ExtendedFineVolumeSlideDown = 0xB,
  ExtendedNoteCut = 0xC,
  ExtendedNoteDelay = 0xD,
  ExtendedPatternDelay = 0xE,
};

// Volume column commands, by the byte's high nibble (0x10..0x50 set the volume directly).
enum VolumeColumnCommand : uint8_t {
  VolumeColumnSlideDown = 0x6,
  VolumeColumnSlideUp = 0x7,
  VolumeColumnFineSlideDown = 0x8,
  VolumeColumnFineSlideUp = 0x9,
  VolumeColumnVibratoSpeed = 0xA,
  VolumeColumnVibrato = 0xB,
  VolumeColumnSetPanning = 0xC,
  VolumeColumnPanningSlideLeft = 0xD,
  VolumeColumnPanningSlideRight = 0xE,
  VolumeColumnTonePortamento = 0xF,
};

// The volume column's set-volume form: 0x10..0x50 set the volume to the byte - 0x10.
constexpr bool VolumeColumnSetsVolume(uint8_t volumeColumn) { return volumeColumn >= 0x10 && volumeColumn <= 0x50; }
