// The profiles' flag sets, their names, and which profile plays which format.
#include "player/replay/playback_flags.h"

#include "pelvoxa/song.h"

namespace {

// ProTracker 1/2's rules (the pt2 rules file reads its own flags; the sequencer the pattern delay).
PlaybackFlags ProTrackerFlags() {
  // Starts from the struct's defaults, which are all false, so every flag not set here keeps the
  // player's own rule.
  PlaybackFlags flags;
  flags.patternDelayRepeatsRow = true;  // PatternDelaysRetrig
  flags.sampleSwapAtLoopEnd = true;
  flags.sampleOffsetAccumulates = true;
  flags.tempoChangeWaitsATick = true;
  flags.arpeggioReadsPastTable = true;
  flags.retriggerOnRowStart = true;
  flags.oscillatorsRestAtRowStart = true;
  flags.amigaSlideLimits = true;
  return flags;
}

// Scream Tracker 3's rules.
PlaybackFlags ScreamTrackerFlags() {
  PlaybackFlags flags;
  flags.patternDelayRepeatsRow = true;  // PatternDelays
  flags.sharedEffectMemory = true;
  flags.combinedSlidesSkipRowStart = true;
  flags.sampleOffsetWrapsIntoLoop = true;
  flags.sampleOffsetWithoutInstrument = true;
  flags.slideFromArpeggioNote = true;
  flags.retriggerKeepsCutNote = true;
  flags.firstPatternDelayWins = true;
  flags.newPatternForgetsLoopStart = true;
  return flags;
}

// Impulse Tracker's rules (the it rules file reads its own flags); its other behaviours are the
// rules file's own, and the file's switches (old effects, compatible Gxx, linear slides) the song's.
PlaybackFlags ImpulseTrackerFlags() {
  // These three are the only flags the it profile turns on; every other behaviour stays at the
  // player's default.
  PlaybackFlags flags;
  flags.pingPongLoopsFrameShort = true;
  flags.noteCutStopsNote = true;
  flags.fullCutoffLeavesFilter = true;
  return flags;
}

// Whether a profile's tracker reads a format.
bool Reads(PlaybackProfile profile, SongFormat format) {
  // Native reads only XM, while ft2 reads both XM and MOD, so a MOD asked to play under ft2 keeps
  // that profile instead of falling back to pt2.
  switch (profile) {
    case PlaybackProfile::Native: return format == SongFormat::Xm;
    case PlaybackProfile::Ft2: return format == SongFormat::Xm || format == SongFormat::Mod;
    case PlaybackProfile::Pt2: return format == SongFormat::Mod;
    case PlaybackProfile::St3: return format == SongFormat::S3m;
    case PlaybackProfile::It: return format == SongFormat::It;
  }
  // Reached only for a profile value outside the named enumerators; such a profile reads no
  // format, so ProfileForSong moves on to its fallbacks.
  return false;
}

}  // namespace

PlaybackFlags FlagsOf(PlaybackProfile profile) {
  // Each tracker profile other than ft2 takes its set from its own builder; Native, and any value
  // not named, gets the all-clear set below.
  if (profile == PlaybackProfile::Pt2) return ProTrackerFlags();
  if (profile == PlaybackProfile::St3) return ScreamTrackerFlags();
  if (profile == PlaybackProfile::It) return ImpulseTrackerFlags();
  if (profile != PlaybackProfile::Ft2) return PlaybackFlags{};  // all clear: the player's own rules
  // Only Ft2 gets this far. It sets the XM section's flags plus patternDelayRepeatsRow, which pt2
  // and st3 also set.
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

// These names match the strings ProfileFromName accepts, so each of the five profiles survives a
// round trip through both functions. Any other value is named "native".
const char* ProfileName(PlaybackProfile profile) {
  switch (profile) {
    case PlaybackProfile::Ft2: return "ft2";
    case PlaybackProfile::Pt2: return "pt2";
    case PlaybackProfile::St3: return "st3";
    case PlaybackProfile::It: return "it";
    case PlaybackProfile::Native: break;
  }
  return "native";
}

// The match is exact and case-sensitive. Any other name, the empty string included, gives nullopt,
// so a caller can tell an unknown name from a request for native.
std::optional<PlaybackProfile> ProfileFromName(std::string_view name) {
  if (name == "native") return PlaybackProfile::Native;
  if (name == "ft2") return PlaybackProfile::Ft2;
  if (name == "pt2") return PlaybackProfile::Pt2;
  if (name == "st3") return PlaybackProfile::St3;
  if (name == "it") return PlaybackProfile::It;
  return std::nullopt;
}

// XM, and any format value not named here, plays under ft2.
PlaybackProfile TrackerProfileOf(SongFormat format) {
  switch (format) {
    case SongFormat::Mod: return PlaybackProfile::Pt2;
    case SongFormat::S3m: return PlaybackProfile::St3;
    case SongFormat::It: return PlaybackProfile::It;
    case SongFormat::Xm: break;
  }
  return PlaybackProfile::Ft2;
}

// The asked profile wins only if its tracker reads the song's format, then the song's own default,
// then the format's tracker. For example, an S3M song asked to play under pt2 with a Native
// default fails both tests (pt2 reads only MOD, Native only XM) and plays under st3.
PlaybackProfile ProfileForSong(std::optional<PlaybackProfile> asked, const Song& song) {
  if (asked && Reads(*asked, song.format)) return *asked;
  if (Reads(song.defaultProfile, song.format)) return song.defaultProfile;
  return TrackerProfileOf(song.format);
}
