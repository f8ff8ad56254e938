// The behaviours in which the trackers' playback differs from the player's own rules, one named flag
// each. A profile sets them (FlagsOf); the replayer reads them where the behaviour lives, so a
// profile's name is compared nowhere else. Each flag names the test module that pins it: the
// modules of the trackers' own playback tests, where the left channel is the player and the right
// the tracker's recording. The flags of the XM rules come first; ProTracker's and Scream Tracker 3's
// rules files (pt2_rules.cpp, st3_rules.cpp) read the sections of their own at the end, and share
// the song-flow flags the sequencer reads.
#pragma once

#include "pelvoxa/profile.h"

struct PlaybackFlags {
  // ---- Song flow ----
  // After a pattern loop jumped back, the next pattern starts at the loop's start row instead of row
  // 0 (roadblas, PatLoop-Break, PatLoop-Overflow, PatLoop-Weird).
  bool patternLoopCarriesRow = false;
  // A pattern delay plays the row again instead of lengthening it: the tick count starts over on
  // each repetition, the cells are read only on the first, and the repetitions' first tick runs
  // the later-tick effects (PatternDelay-NoteDelay, PatternDelaysRetrig).
  bool patternDelayRepeatsRow = false;
  // A pattern delay on a row that also jumps, breaks or loops moves to the target after the row's
  // first pass and plays its repetitions there, each stepping the row on: the target row itself is
  // passed over and the row after it comes next (PatternDelayPassesTheJumpTarget).
  bool patternDelayPassesJumpTarget = false;
  // F00 leaves the speed as it is instead of making every tick a row start (roadblas).
  bool speedZeroIgnored = false;

  // ---- Notes, instruments and key-off ----
  // Kxx releases the note at tick xx, not at the row start; K00 acts as a key-off in place of the
  // note beside it (KeyOff2, Off-Porta).
  bool keyOffAtTick = false;
  // Without a volume envelope a release sets the channel's volume to 0 once, which a later volume
  // undoes, instead of holding the envelope's output at 0 (NoteOff, NoteOffFadeNoEnv, OffDelay).
  bool keyOffZeroesVolume = false;
  // An instrument number without a note puts back the sounding sample's volume and panning and
  // restarts the sounding instrument; the new instrument plays from the next note on. Beside a
  // key-off it only puts back volume and panning (NoteOffInstrChange, SampleChange, keyoff+instr).
  bool instrumentWaitsForNote = false;
  // The fade-out runs at the rate of the instrument last triggered by an instrument number
  // (SampleChange).
  bool fadeoutOfTriggeredInstrument = false;
  // EDx (x > 0) leaves the whole cell to tick x: note (the last one when the cell has none),
  // instrument number and volume column; a key-off there only restarts the envelopes, and without
  // an instrument number leaves a volume-column panning unheard until the next panning update
  // (delay2, delay3, OffDelay, envretrig, VolColDelay, porta-delay, PanOff).
  bool noteDelayDelaysCell = false;
  // E90 restarts the channel's note at the row start, as if the note were written there (E90).
  bool retriggerZeroRestartsNote = false;
  // EC0 cuts the note at the row start; by the player's own rules it does nothing, the row start
  // being no tick that ECx counts (NoteCutZeroCutsAtTheRowStart).
  bool noteCutZeroAtRowStart = false;
  // A note that its sample's relative note takes outside C-0..A#9 is dropped; one step below C-0
  // restarts the sample at the period the channel had (NoteLimit, lowest).
  bool noteRangeDropsNote = false;
  // E5x beside a note sets that note's finetune to (x - 8) * 16; without a note it does nothing,
  // and the sample's finetune is untouched (finetune).
  bool finetuneEffectPerNote = false;
  // 9xx acts, and is remembered, only beside a note that starts; an offset past the sample's end
  // silences the channel (porta-offset, 3xx-no-old-samp).
  bool sampleOffsetWithNoteOnly = false;

  // ---- Envelopes ----
  // An envelope loop whose end is also the sustain point stops looping once the note is released
  // (EnvLoops).
  bool releasedSustainEndsLoop = false;
  // Lxx sets the envelope before the row start's envelope step, so that step handles tick xx (and
  // holds there at a sustain point); it moves the panning envelope too when the volume envelope
  // has its sustain on (NoteOff2, SetEnvPos).
  bool envelopePositionAhead = false;

  // ---- Portamento ----
  // Period slides (1xx, 2xx, E1x, E2x, X1x, X2x) work on a signed 16-bit period: up in pitch they
  // stop at period 1 rather than 56, down at 31999, but a slide down that overflows 16 bits wraps
  // below 0, past that bound, and slides on (FreqWraparound).
  bool sixteenBitPeriodSlides = false;
  // On the linear scale a period and delta that sum to 0 still set the frequency (the player's own
  // rule keeps the old one, guarding the period table's division) (ArpeggioClamp_old).
  bool linearFrequencyAlwaysUpdates = false;
  // The period is heard in 16 bits and turned into a frequency by the tracker's arithmetic: on the
  // linear scale past the bottom of the scale the pitch wraps around instead of resting at the
  // frequency floor; period 0 holds the voice still, and there is no floor (FreqWraparound). The
  // frequency keeps its fraction of a hertz, as the tracker's fixed-point step does, where the
  // player's own rules truncate to whole hertz (C-1: 1045.375 Hz, not 1045, whose octaves above
  // beat against it; TrackerFrequenciesOfPeriodsInAndBeyondTheWrapZone).
  bool periodWrapsAround = false;
  // The volume column's tone portamento keeps the old pitch like effect 3, and beside 3xx or 5xx
  // its speed wins (TonePortamentoMemory, porta-delay).
  bool volumeColumnTonePortamento = false;
  // Only a note beside a tone portamento sets its target; a portamento without one glides on
  // toward the last target (Porta-Pickup).
  bool portaTargetOnlyWithNote = false;
  // A tone portamento keeps the direction it was set off in and snaps onto the target once it is
  // passed; once there it heads for larger periods, so a slide resumed from below the target's
  // pitch snaps back at once (PortaResetDirection).
  bool portaKeepsDirection = false;
  // Vibrato (4xy, 6xy, the volume column's V) is an offset to the period on both scales: its
  // first half lowers the pitch on the period table as on the linear scale, where the player's own
  // rules raise it there (VibratoLowersThePitchFirstOnBothScales).
  bool vibratoMovesThePeriod = false;
  // E31 makes a tone portamento sound in semitones (Glissando).
  bool glissando = false;
  // Arpeggio offsets are semitones above the pitch rounded to a semitone, capped at the top of the
  // tracker's note table, and the steps x, y, 0 count back from the row's last tick; in rows of
  // more than 16 ticks the count runs off the tracker's table (ArpeggioClamp, ArpeggioClamp_old,
  // ArpSlide, Arpeggio).
  bool arpeggioOnSemitones = false;

  // ---- Volume and effects ----
  // Panning splits the volume between the sides on a square-root curve, not a straight line; a
  // centred voice keeps the level the straight line gives it (FT2PanLaw).
  bool squareRootPanning = false;
  // The multi-retrigger counts the channel's ticks (the row start only when the volume column
  // leaves 0 behind: empty, volume 0, a fine slide to 0, S0 or P0), an instrument number starts the
  // count over, each half of its parameter is kept apart, and each restart takes the volume
  // column's volume or panning again (PatternDelay-NoteDelay, RetrigTick0, retrig).
  bool multiRetrigCounts = false;
  // The volume column's volume and panning slides run on the later ticks only, within 0..255, and a
  // left slide of 0 puts the panning hard left (VolColDelay, PanSlideZero).
  bool volumeColumnSlidesOnLaterTicks = false;
  // EAx and EBx keep separate parameter memories (FineVol-LinkMem).
  bool separateFineVolumeSlideMemories = false;
  // The tremor counts the later ticks only, switching phase when a phase's ticks are used up
  // (Tremor).
  bool tremorSkipsRowStart = false;
  // The volume column's S0 and V0 keep the vibrato's speed and depth, and an effect-column vibrato
  // beside V takes its own speed and depth again on every tick (VibratoDouble).
  bool volumeColumnVibratoMemory = false;
  // The auto-vibrato's phase steps before it is read, and its depth grows by whole steps of
  // depth / sweep from the note's first tick while the note is held; a release during the sweep
  // leaves a single step of depth (AutoVibratoSweepKeyOff). Its waves are the tracker's (a sine
  // table rounded to the nearest, ramps read at half the phase's resolution), applied to the period
  // on both scales and rounded toward lower periods, so it sits half a unit sharp on average rather
  // than flat (AutoVibratoRoundsTowardLowerPeriods).
  bool trackerAutoVibrato = false;
  // The tremolo's ramp turns over with the vibrato's phase, and waveform 3 is a square
  // (TremoloWaveforms).
  bool trackerTremoloWaveforms = false;
  // What tremolo and tremor do to the volume holds, across row starts too, until the volume is next
  // set; tremolo's offset is never folded into the volume (TremoloWaveforms, TremorRecover).
  bool outputVolumeHolds = false;

  // E9x restarts the instrument with each retriggered note: envelopes, fade-out, auto-vibrato and
  // the oscillators start over, and a release is undone.
  bool retriggerRestartsInstrument = false;
  // The tracker steps the envelopes and the fade-out after a later tick's effects: a release by
  // Kxx starts the fade-out and the envelope's release on its own tick (Off-Porta), and an
  // instrument that a delayed note or E9x restarts is heard at its envelopes' first point on that
  // tick (envretrig).
  bool envelopesStepAfterEffects = false;

  // ---- Mixing ----
  // Slides, envelopes, fade-out and panning ramp each tick's change over the whole tick; a note's
  // start, the fade of the note it replaces, a set volume (Cxx, the volume column), a restored
  // sample volume, a note cut, a release to silence and the tremor's gate ramp over 5 ms
  // (Porta-Pickup, PatLoop-Infinite: decay tails; delay3: volume set to 0; Tremor).
  bool tickLongVolumeRamps = false;

  // ---- ProTracker (pt2 rules) ----
  // An instrument number without a note, or beside a tone portamento or a note delay, gives the
  // channel the new sample's volume and finetune at once, but the sounding voice moves on to the new
  // sample only when it reaches the end of its loop (or of a sample without one): it then plays the
  // new sample's loop, or falls silent when the new sample has none; a voice that has ended takes up
  // a looped new sample at once (PTInstrSwap, PTSwapNoLoop, PTStoppedSwap, PortaSmpChange,
  // PortaSwapPT, InstrDelay). Off, the new sample waits for the next note.
  bool sampleSwapAtLoopEnd = false;
  // 9xx moves the channel's sample start, which notes without an instrument number keep: beside a
  // note the tracker moves it before the note starts and once more after, so offsets used again pile
  // up (ptoffset). Off, each 9xx counts from the sample's start.
  bool sampleOffsetAccumulates = false;
  // A tempo (Fxx from 32) takes effect from the tick after the one that sets it (TempoChange).
  bool tempoChangeWaitsATick = false;
  // Arpeggio finds the note in the finetune's period table and reads on past its end: a step beyond
  // B-3 lands on period 0, then on the next finetune's table from its lowest notes (ArpWraparound).
  // Off, steps beyond the table hold at its top.
  bool arpeggioReadsPastTable = false;
  // E9x restarts the note on every tick of the row that is a multiple of x, the first tick included
  // when the row has no note (PTRetrigger).
  bool retriggerOnRowStart = false;
  // Vibrato and tremolo leave the row's first tick at the plain period and volume (VibratoReset).
  // Off, the first tick keeps what the last tick made of them.
  bool oscillatorsRestAtRowStart = false;
  // 1xx and E1x stop at period 113 (B-3), 2xx and E2x at 856 (C-1), where the tracker's own table
  // ends; notes of finetuned tables beyond them play as written (AmigaLimitsFinetune).
  bool amigaSlideLimits = false;

  // ---- Scream Tracker 3 (st3 rules) ----
  // D, E, F, I, J, K, L, Q, R and S with a parameter of 0 take the channel's last non-zero parameter
  // of any effect; H and U share their own (ParamMemory, VibratoTypeChange). Off, each keeps its own.
  bool sharedEffectMemory = false;
  // K and L slide no volume on the row's first tick, their fine slides included
  // (NoCombinedSlidesOnFirstTick-Fast).
  bool combinedSlidesSkipRowStart = false;
  // Oxx past the loop end of a looped sample wraps into the loop, as the tracker's GUS driver plays
  // it, in files saved with that driver (FormatFlagGusDriver) (OffsetLoopWraparound). Off, and in
  // other files, it silences the note, as the Sound Blaster driver does.
  bool sampleOffsetWrapsIntoLoop = false;
  // A note without an instrument number starts at the channel's last sample offset (OxxMemory).
  bool sampleOffsetWithoutInstrument = false;
  // A pitch slide (E, F) after an arpeggio starts from the arpeggio's last note (PortaAfterArp).
  bool slideFromArpeggioNote = false;
  // Qxy does not bring back a note stopped by ^^ or SCx (RetrigAfterNoteCut).
  bool retriggerKeepsCutNote = false;
  // Of several SEx on one row only the first counts (PatternDelays). Off, the last.
  bool firstPatternDelayWins = false;
  // A new pattern forgets the pattern loop's start row (LoopReset).
  bool newPatternForgetsLoopStart = false;

  // ---- Impulse Tracker (it rules) ----
  // Behaviours the trackers that came after Impulse Tracker played otherwise in their early versions
  // (as each flag's off state says), and that files those versions wrote may have been composed
  // for. The it profile sets them all, whatever tracker's marks a file carries.
  // A ping-pong loop turns half a frame before its stored end, so that it sounds a frame shorter
  // than stored, as the tracker's software mixer plays it (Bidi-Loops). Off, it plays the whole
  // stored loop, as the tracker's GUS driver and the later trackers' early versions do.
  bool pingPongLoopsFrameShort = false;
  // SCx stops the note, as a note cut does: the channel no longer plays it, and a later volume or
  // lone instrument number brings nothing back (scx). Off, SCx only sets the note's volume to 0 and
  // the sample plays on silently, so that a later volume or instrument number is heard again.
  bool noteCutStopsNote = false;
  // A voice whose cutoff is full (127, through a full filter envelope) and resonance 0 keeps the
  // filter it had, off for a new note, instead of being filtered at the full cutoff (filter-7F, whose
  // comparison of levels cannot hear it: pinned by the built song of
  // FullCutoffWithoutResonanceLeavesTheNoteUnfiltered). Off, the filter runs at those values too,
  // dulling the note a little.
  bool fullCutoffLeavesFilter = false;
};

PlaybackFlags FlagsOf(PlaybackProfile profile);
