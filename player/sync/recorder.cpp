// The block recorder: tick marks for the row clock, the song's events as their ticks run, and the
// channels' states at each block's end. It only reads the replayer: what is heard never changes.
#include "player/sync/recorder.h"

#include <algorithm>

#include "player/replay/effects.h"
#include "player/replay/it_state.h"
#include "player/replay/replayer.h"
#include "player/replay/row.h"
#include "player/replay/rules.h"

namespace {

// The IT rules play a channel's note on the pool voice they gave it and its older notes (new-note
// actions) on background voices anywhere in the pool: the shared channel record's voice and key-off
// are not theirs, so the channel's state is read from the IT voices instead.
bool PlaysItRules(const Replayer& replayer) { return replayer.rules == &ItRules; }

// Channel c's foreground voice under the IT rules, while its note plays; null otherwise.
const ImpulseTrackerVoice* ItForegroundVoice(const Replayer& replayer, int32_t c) {
  const int16_t v = replayer.channels[c].impulseTracker.voice;
  if (v < 0 || v >= VoiceCount) return nullptr;
  const ImpulseTrackerVoice& voice = replayer.itVoices[v];
  if (voice.channel != c || voice.background || (voice.flags & VoiceOn) == 0) return nullptr;
  return &voice;
}

// Whether channel c's note has been let go (key off, or IT's note off).
bool KeyReleased(const Replayer& replayer, int32_t c) {
  if (!PlaysItRules(replayer)) return replayer.channels[c].keyOff != 0;
  const ImpulseTrackerVoice* voice = ItForegroundVoice(replayer, c);
  return voice != nullptr && (voice->flags & VoiceReleased) != 0;
}

// The mixer voice channel c's note sounds on; null for an IT channel without a note playing.
const Voice* SoundingVoice(const Replayer& replayer, int32_t c) {
  if (!PlaysItRules(replayer)) return replayer.channels[c].voice;
  return ItForegroundVoice(replayer, c) != nullptr ? &replayer.voices[replayer.channels[c].impulseTracker.voice] : nullptr;
}

// An IT panning 0..64 (or surround, heard in the middle) as the channel states give it, 0..255.
uint8_t StatePanning(uint8_t panning) {
  return panning == SurroundPanning ? 128 : static_cast<uint8_t>(std::min(panning * 4, 255));
}

constexpr uint32_t NoteKinds = EventKindBit(SongEventKind::NoteOn) | EventKindBit(SongEventKind::KeyOff);

bool Wants(uint32_t kinds, SongEventKind kind) { return (kinds & EventKindBit(kind)) != 0; }

// The musician's sync command in a cell: E8x of XM and MOD songs, S0x of S3M and IT songs, x its
// value (the value hosts of other players already key their pictures to); -1 for none.
int32_t SyncMarkOf(const NoteCell& cell) {
  if (cell.effect == EffectExtended && (cell.param >> 4) == ExtendedCoarsePanning) return cell.param & 0x0F;
  if (cell.effect == EffectSpecial && (cell.param >> 4) == SpecialFilter) return cell.param & 0x0F;
  return -1;
}

// A pattern loop's end in a cell (E6y or SBy, y > 0): the song may go back to the loop's start.
bool EndsPatternLoop(const NoteCell& cell) {
  const bool loop = (cell.effect == EffectExtended && (cell.param >> 4) == ExtendedPatternLoop) ||
                    (cell.effect == EffectSpecial && (cell.param >> 4) == SpecialPatternLoop);
  return loop && (cell.param & 0x0F) != 0;
}

// A note started by a retrigger (E9x, Rxy) rather than by the cell's own note.
bool IsRetrigger(const NoteCell& cell, int32_t tick) {
  const bool retriggers = (cell.effect == EffectExtended && (cell.param >> 4) == ExtendedRetrigger) ||
                          cell.effect == EffectMultiRetrigger;
  const bool ownNote = tick == 0 && cell.note >= 1 && cell.note <= NoteCount;
  return retriggers && !ownNote;
}

// The stretch of its sample a voice went through over the last frames, from its position now and
// its step: the frames behind it (ahead of it when it plays a ping-pong loop backward). Where that
// reaches across its loop's start or end, it may have gone round: the whole loop counts.
int32_t VoicePeak(const Voice& voice, int32_t frames, const SamplePeaks& peaks) {
  const Sample& sample = *voice.sample;
  const auto span = static_cast<int64_t>(uint64_t{static_cast<uint32_t>(std::max(voice.step, 0))} * frames +
                                         ((uint64_t{voice.stepFraction} * static_cast<uint32_t>(frames)) >> 32) + 1);
  int64_t first = voice.direction == 2 ? voice.position : voice.position - span;
  int64_t last = voice.direction == 2 ? voice.position + span : voice.position;
  const int64_t loopStart = sample.loopStart;
  const int64_t loopEnd = loopStart + sample.loopLength;
  const bool loops = sample.loopMode != LoopNone && sample.loopLength > 0;
  if (loops && voice.position >= loopStart && (first < loopStart || last >= loopEnd)) {
    first = std::min(first, loopStart);
    last = std::max(last, loopEnd - 1);
  }
  return peaks.PeakOf(sample, first, last);
}

// A voice's gain in 24.8 volume units (255 * 256 is full gain) as a fraction of full gain, times
// the peak as a fraction of 16-bit full scale.
constexpr float LevelScale = 1.0f / (32768.0f * 255.0f * 256.0f);

}  // namespace

void TickFollower::After(const PlayState& state) {
  mark_.songFrame = start_;
  mark_.rowIndex = std::max<int64_t>(rowsStarted_ - 1, 0);
  mark_.length = std::max(state.framesPerTick, 1);
  // A row that ended with this tick had exactly this many; otherwise its speed and delay say.
  mark_.ticksInRow = state.tick == 0 ? tick_ + 1 : std::max(state.speed + state.patternDelayTicks, tick_ + 1);
  mark_.order = static_cast<int16_t>(state.orderPosition);
  mark_.pattern = static_cast<int16_t>(state.song->orderTable[state.orderPosition & 0xFF]);
  mark_.row = static_cast<int16_t>(state.row);
  mark_.tick = static_cast<int16_t>(tick_);
  mark_.speed = static_cast<int16_t>(state.speed);
  mark_.bpm = static_cast<int16_t>(state.bpm);
}

void SyncRecorder::Begin(const Replayer& replayer, const TickFollower& follower, int64_t outputStart, uint32_t kinds,
                         EventQueue* queue, BlockEvents* blockEvents, const SamplePeaks* peaks) {
  const Song& song = *replayer.song;
  follower_ = follower;
  queue_ = queue;
  blockEvents_ = blockEvents;
  peaks_ = peaks;
  kinds_ = queue != nullptr ? kinds : 0;
  channels_ = std::clamp<int32_t>(song.channelCount, 0, MaxChannels);
  outputStart_ = outputStart;
  songStart_ = 0;
  markCount_ = 0;
  rowStarts_ = false;
  orderStarts_ = false;
  songEnds_ = -1;
  // Playback that begins on a row's first tick (the song's start, an order position, a seek to a
  // row) begins an order position there; a seek into a row goes on within its order position.
  firstTick_ = true;
  beginFrame_ = replayer.framesMixed;
  // Notes the walk to here released are no news when playback starts.
  released_ = 0;
  for (int32_t c = 0; c < channels_; ++c) {
    if (KeyReleased(replayer, c)) released_ |= uint64_t{1} << c;
  }
  loop_ = PendingLoop{};
}

void SyncRecorder::BlockStarts(const Replayer& replayer, uint64_t mutedChannels) {
  muted_ = mutedChannels;
  songStart_ = replayer.framesMixed;
  // The tick in progress as the block starts; it began in an earlier block (or the walk to here).
  marks_[0] = follower_.Mark();
  marks_[0].outputFrame = OutputFrameOf(marks_[0].songFrame);
  markCount_ = 1;
}

void SyncRecorder::BeforeTick(const Replayer& replayer, bool endsPass) {
  follower_.Before(replayer);
  tickFrame_ = replayer.framesMixed;
  rowStarts_ = replayer.tick == 0;
  const bool firstTick = firstTick_;
  firstTick_ = false;
  if (!rowStarts_) return;
  orderStarts_ = (firstTick && replayer.framesMixed == beginFrame_) || replayer.nextOrderPosition >= 0;
  // The row just played jumped (Bxx) back to a row already played, or the song came round by
  // itself, its order list run out (or broken out of at its end).
  songEnds_ = endsPass ? (replayer.rowHasPositionJump ? 1 : 0) : -1;
}

void SyncRecorder::AfterTick(const Replayer& replayer) {
  follower_.After(replayer);
  TickMark& mark = marks_[std::min(markCount_, MaxTickMarks - 1)];
  mark = follower_.Mark();
  mark.outputFrame = OutputFrameOf(mark.songFrame);
  markCount_ = std::min(markCount_ + 1, MaxTickMarks);
  if (rowStarts_) RecordRowStart(replayer);
  if ((kinds_ & NoteKinds) != 0) RecordChannels(replayer);
}

void SyncRecorder::Push(SongEventKind kind, int32_t channel, int32_t value) {
  if (!Wants(kinds_, kind)) return;
  const TickMark& mark = follower_.Mark();
  SongEvent event;
  event.frame = tickFrame_;
  event.outputFrame = OutputFrameOf(tickFrame_);
  event.rowIndex = mark.rowIndex;
  event.value = value;
  event.order = mark.order;
  event.pattern = mark.pattern;
  event.row = mark.row;
  event.kind = kind;
  event.channel = static_cast<int8_t>(channel);
  Deliver(event);
}

void SyncRecorder::Deliver(const SongEvent& event) {
  if (blockEvents_ == nullptr) {
    queue_->Push(event);
  } else if (blockEvents_->count < BlockEvents::Capacity) {
    blockEvents_->events[static_cast<size_t>(blockEvents_->count++)] = event;
  } else {
    ++blockEvents_->overflowed;
  }
}

void SyncRecorder::RecordRowStart(const Replayer& replayer) {
  if (songEnds_ >= 0) Push(SongEventKind::SongEnd, -1, songEnds_);
  if (orderStarts_) Push(SongEventKind::OrderStart, -1, 0);
  Push(SongEventKind::RowStart, -1, replayer.speed);
  // A loop that went back is heard where its first row plays again (unless a jump took the song
  // to another order position instead).
  if (loop_.channel >= 0 && loop_.order == replayer.orderPosition) {
    Push(SongEventKind::PatternLoop, loop_.channel, loop_.counter);
  }
  loop_ = PendingLoop{};
  const NoteCell* cells = CurrentRowCells(replayer);
  if (cells == nullptr) return;
  for (int32_t c = 0; c < channels_; ++c) {
    const NoteCell& cell = cells[c];
    if (cell.effect != EffectExtended && cell.effect != EffectSpecial) continue;
    const int32_t mark = SyncMarkOf(cell);
    if (mark >= 0) Push(SongEventKind::Sync, c, mark);
    if (loop_.channel >= 0 || !EndsPatternLoop(cell)) continue;
    // A loop end whose counter still runs: the song goes back to the loop's start after this row.
    // Scream Tracker's loop belongs to the song, its counter kept on channel 0; Impulse Tracker's
    // SBx, like E6x, belongs to the channel that holds it.
    const bool songWideLoop = replayer.rules == &St3Rules;
    const int32_t counter = LoopCounterOf(replayer, songWideLoop ? 0 : c);
    if (counter != 0) loop_ = {c, replayer.orderPosition, counter};
  }
}

void SyncRecorder::RecordChannels(const Replayer& replayer) {
  // A pattern without cells runs no channel: its update flags are still the last tick's.
  const NoteCell* cells = CurrentRowCells(replayer);
  if (cells == nullptr) return;
  const int32_t tick = follower_.Mark().tick;
  for (int32_t c = 0; c < channels_; ++c) {
    const Channel& channel = replayer.channels[c];
    const uint8_t flags = channel.updateFlags;
    const bool noteOn = (flags & TriggerNote) != 0 && (flags & CutVoice) == 0;
    if (noteOn && Wants(kinds_, SongEventKind::NoteOn)) {
      const TickMark& mark = follower_.Mark();
      SongEvent event;
      event.frame = tickFrame_;
      event.outputFrame = OutputFrameOf(tickFrame_);
      event.rowIndex = mark.rowIndex;
      event.value = IsRetrigger(cells[c], tick) ? 1 : 0;
      event.order = mark.order;
      event.pattern = mark.pattern;
      event.row = mark.row;
      event.kind = SongEventKind::NoteOn;
      event.channel = static_cast<int8_t>(c);
      event.note = static_cast<uint8_t>(channel.note + 1);
      event.instrument = static_cast<uint8_t>(channel.instrument + 1);
      event.volume = static_cast<uint8_t>(std::clamp(channel.volume, 0, 255));
      Deliver(event);
    }
    const uint64_t bit = uint64_t{1} << c;
    if (KeyReleased(replayer, c)) {
      // A release of a note already released is no news, unless a note started in between.
      if ((released_ & bit) == 0 || noteOn) Push(SongEventKind::KeyOff, c, 0);
      released_ |= bit;
    } else {
      released_ &= ~bit;
    }
  }
}

ChannelState SyncRecorder::StateOf(const Replayer& replayer, int32_t c, int32_t frames) const {
  if (PlaysItRules(replayer)) return ItStateOf(replayer, c);
  const Channel& channel = replayer.channels[c];
  ChannelState state;
  state.muted = ((muted_ >> c) & 1) != 0;
  const bool played = channel.notePeriod != 0;
  state.note = played ? static_cast<uint8_t>(channel.note + 1) : 0;
  state.instrument = played ? static_cast<uint8_t>(channel.instrument + 1) : 0;
  state.volume = static_cast<uint8_t>(std::clamp(channel.volume, 0, 255));
  const Voice& voice = *channel.voice;
  const bool sounding = voice.sample != nullptr && voice.sample->length > 0;
  state.panning = static_cast<uint8_t>(std::clamp(sounding ? voice.finalPanning : channel.panning, 0, 255));
  if (sounding) {
    state.sample = static_cast<int16_t>(std::clamp(voice.sample->index, -1, 32767));
    state.frequency = static_cast<float>((voice.step + voice.stepFraction * (1.0 / 4294967296.0)) * replayer.mixRate);
  }
  if (state.muted || peaks_ == nullptr) return state;
  // The channel's voice and its twin, which may still ring out an older note.
  const Voice& twin = replayer.voices[voice.index < MaxChannels ? voice.index + MaxChannels : voice.index - MaxChannels];
  for (const Voice* v : {&voice, &twin}) {
    const int32_t left = std::max(v->currentVolumeLeft, 0);
    const int32_t right = std::max(v->currentVolumeRight, 0);
    // A voice at gain 0 on both sides (most twins, once their note has faded) adds nothing: its
    // sample's peaks are not looked up.
    if (v->sample == nullptr || v->sample->length == 0 || (left | right) == 0) continue;
    const float peak = static_cast<float>(VoicePeak(*v, frames, *peaks_)) * LevelScale;
    state.levelLeft = std::max(state.levelLeft, peak * static_cast<float>(left));
    state.levelRight = std::max(state.levelRight, peak * static_cast<float>(right));
  }
  return state;
}

ChannelState SyncRecorder::ItStateOf(const Replayer& replayer, int32_t c) const {
  const ImpulseTrackerChannel& channel = replayer.channels[c].impulseTracker;
  ChannelState state;
  state.muted = ((muted_ >> c) & 1) != 0;
  state.volume = channel.volume;
  state.panning = StatePanning(channel.panning);
  if (const ImpulseTrackerVoice* foreground = ItForegroundVoice(replayer, c)) {
    state.note = static_cast<uint8_t>(foreground->note + 1);
    state.instrument = foreground->instrumentNumber;
    state.volume = foreground->volumeSet;
    const Voice& voice = replayer.voices[channel.voice];
    if (voice.sample != nullptr && voice.sample->length > 0) {
      state.panning = StatePanning(foreground->finalPanning);
      state.sample = static_cast<int16_t>(std::clamp(voice.sample->index, -1, 32767));
      state.frequency = static_cast<float>((voice.step + voice.stepFraction * (1.0 / 4294967296.0)) * replayer.mixRate);
    }
  }
  return state;  // the levels come from AddItLevels
}

void SyncRecorder::AddItLevels(const Replayer& replayer, int32_t frames, ChannelState* states) const {
  if (peaks_ == nullptr) return;
  // One pass over the pool: each voice that plays adds to its channel's level, the loudest of the
  // voices its notes sound on, foreground and background.
  for (int32_t v = 0; v < VoiceCount; ++v) {
    const ImpulseTrackerVoice& it = replayer.itVoices[v];
    const int32_t c = it.channel;
    if (c < 0 || c >= channels_ || (it.flags & VoiceOn) == 0 || ((muted_ >> c) & 1) != 0) continue;
    const Voice& voice = replayer.voices[v];
    const int32_t left = std::max(voice.currentVolumeLeft, 0);
    const int32_t right = std::max(voice.currentVolumeRight, 0);
    if (voice.sample == nullptr || voice.sample->length == 0 || (left | right) == 0) continue;
    const float peak = static_cast<float>(VoicePeak(voice, frames, *peaks_)) * LevelScale;
    states[c].levelLeft = std::max(states[c].levelLeft, peak * static_cast<float>(left));
    states[c].levelRight = std::max(states[c].levelRight, peak * static_cast<float>(right));
  }
}

void SyncRecorder::BlockEnds(const Replayer& replayer, int32_t frames, int64_t endFrame, SyncStamp& stamp,
                             uint8_t* gains) {
  BeginVersionedWrite(stamp.version);
  stamp.head.Store(StampHead{outputStart_, songStart_, endFrame, frames, markCount_, channels_});
  for (int32_t i = 0; i < markCount_; ++i) stamp.marks[i].Store(marks_[i]);
  ChannelState states[MaxChannels];
  for (int32_t c = 0; c < channels_; ++c) states[c] = StateOf(replayer, c, frames);
  if (PlaysItRules(replayer)) AddItLevels(replayer, frames, states);
  for (int32_t c = 0; c < channels_; ++c) {
    stamp.channels[c].Store(states[c]);
    if (gains != nullptr) {
      const Voice* voice = SoundingVoice(replayer, c);
      gains[c] = voice == nullptr || voice->sample == nullptr
                     ? 0
                     : static_cast<uint8_t>(std::clamp(std::max(voice->currentVolumeLeft, voice->currentVolumeRight) / 256, 0, 255));
    }
  }
  EndVersionedWrite(stamp.version);
  outputStart_ += frames;
}
