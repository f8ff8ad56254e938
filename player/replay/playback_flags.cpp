// The profiles' flag sets and their names.
#include "player/replay/playback_flags.h"

PlaybackFlags FlagsOf(PlaybackProfile profile) {
  if (profile != PlaybackProfile::Ft2) return PlaybackFlags{};  // all clear: the player's own rules
  PlaybackFlags flags;
  flags.patternLoopCarriesRow = true;
  flags.patternDelayRepeatsRow = true;
  flags.patternDelayPassesJumpTarget = true;
  flags.speedZeroIgnored = true;
  flags.keyOffAtTick = true;
  flags.keyOffZeroesVolume = true;
  flags.instrumentWaitsForNote = true;
  flags.fadeoutOfTriggeredInstrument = true;
  flags.noteDelayDelaysCell = true;
  flags.retriggerZeroRestartsNote = true;
  flags.noteCutZeroAtRowStart = true;
  flags.noteRangeDropsNote = true;
  flags.finetuneEffectPerNote = true;
  flags.sampleOffsetWithNoteOnly = true;
  flags.releasedSustainEndsLoop = true;
  flags.envelopePositionAhead = true;
  flags.sixteenBitPeriodSlides = true;
  flags.periodWrapsAround = true;
  flags.linearFrequencyAlwaysUpdates = true;
  flags.volumeColumnTonePortamento = true;
  flags.portaTargetOnlyWithNote = true;
  flags.portaKeepsDirection = true;
  flags.glissando = true;
  flags.vibratoMovesThePeriod = true;
  flags.arpeggioOnSemitones = true;
  flags.volumeColumnSlidesOnLaterTicks = true;
  flags.squareRootPanning = true;
  flags.separateFineVolumeSlideMemories = true;
  flags.multiRetrigCounts = true;
  flags.tremorSkipsRowStart = true;
  flags.outputVolumeHolds = true;
  flags.trackerTremoloWaveforms = true;
  flags.volumeColumnVibratoMemory = true;
  flags.trackerAutoVibrato = true;
  flags.retriggerRestartsInstrument = true;
  flags.envelopesStepAfterEffects = true;
  flags.tickLongVolumeRamps = true;
  return flags;
}

const char* ProfileName(PlaybackProfile profile) {
  return profile == PlaybackProfile::Ft2 ? "ft2" : "native";
}

std::optional<PlaybackProfile> ProfileFromName(std::string_view name) {
  if (name == "native") return PlaybackProfile::Native;
  if (name == "ft2") return PlaybackProfile::Ft2;
  return std::nullopt;
}
