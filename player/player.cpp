// The Player: settings, playback through a device and the queries of the block being heard. The
// stages it ties together are in output/ (ring, thread, devices), replay/ and render/.
#include "pelvoxa/player.h"

#include <algorithm>

#include "player/mix/mixer.h"
#include "player/output/offline_device.h"
#include "player/output/output.h"

namespace {

const BlockStamp* HeardStamp(const Player::State& state) {
  if (state.playing == nullptr || !state.output.stamps) return nullptr;
  return &state.output.stamps[state.output.playIndex.load(std::memory_order_acquire)];
}

OfflineDevice* PlayingOfflineDevice(const Player::State& state) {
  if (state.playing == nullptr || state.pulled) return nullptr;
  return dynamic_cast<OfflineDevice*>(state.output.device.get());
}

}  // namespace

Player::Player() : state_(std::make_unique<State>()) {}

Player::~Player() { Stop(); }

bool Player::SetSettings(const PlayerSettings& settings) {
  const bool valid = settings.rate >= MinRate && settings.rate <= MaxRate &&
                     settings.interpolation <= Interpolation::Sinc && settings.stereoSeparation >= 0 &&
                     settings.stereoSeparation <= MaxStereoSeparation && settings.gainDb >= MinGainDb &&
                     settings.gainDb <= MaxGainDb && (settings.channels == 1 || settings.channels == 2) &&
                     settings.bufferMilliseconds >= MinBufferMilliseconds &&
                     settings.bufferMilliseconds <= BufferMilliseconds;
  if (!valid) return false;
  state_->settings = settings;
  return true;
}

const PlayerSettings& Player::Settings() const { return state_->settings; }

void Player::SetAudioDeviceFactory(AudioDeviceFactory factory) { state_->deviceFactory = factory; }

bool Player::Play(const Song* song, int32_t orderPosition) {
  Stop();
  if (song == nullptr || orderPosition < 0 || orderPosition >= std::min<int>(song->songLength, 256)) return false;
  return StartPlayback(*state_, song, orderPosition);
}

bool Player::PlayAt(const Song* song, int64_t frame) {
  Stop();
  if (song == nullptr || frame < 0 || frame > RenderCapFramesAt(state_->settings.rate)) return false;
  return StartPlaybackAt(*state_, song, frame);
}

bool Player::Stop() {
  StopPlayback(*state_);
  return true;
}

bool Player::Pause(bool paused) {
  State& state = *state_;
  if (state.playing == nullptr) return false;
  if (!state.pulled && (!state.output.device || !state.output.device->Pause(paused))) return false;
  state.sync.paused.store(paused, std::memory_order_relaxed);
  return true;
}

const Song* Player::PlayingSong() const { return state_->playing; }

void Player::SetMutedChannels(uint64_t mask) { state_->mutedChannels.store(mask, std::memory_order_relaxed); }

uint64_t Player::MutedChannels() const { return state_->mutedChannels.load(std::memory_order_relaxed); }

bool Player::SetGainAndSeparation(double gainDb, int32_t stereoSeparation) {
  PlayerSettings settings = state_->settings;
  settings.gainDb = gainDb;
  settings.stereoSeparation = stereoSeparation;
  if (!SetSettings(settings)) return false;
  // The ring keeps the channels playback began with; only the shape's two factors change.
  const OutputShape shape = OutputShapeFor(stereoSeparation, gainDb, state_->output.mixing.channels, true);
  state_->output.ringShapeFactors.store(ShapeFactorsOf(shape), std::memory_order_relaxed);
  return true;
}

int Player::Order() const {
  const BlockStamp* stamp = HeardStamp(*state_);
  return stamp != nullptr ? stamp->order.load(std::memory_order_relaxed) : 0;
}

int Player::Row() const {
  const BlockStamp* stamp = HeardStamp(*state_);
  return stamp != nullptr ? stamp->row.load(std::memory_order_relaxed) : 0;
}

int64_t Player::TimeMs() const {
  const BlockStamp* stamp = HeardStamp(*state_);
  return stamp != nullptr ? stamp->time.load(std::memory_order_relaxed) : 0;
}

bool Player::Heard(HeardBlock& heard) const {
  const BlockStamp* stamp = HeardStamp(*state_);
  if (stamp == nullptr) return false;
  heard.order = stamp->order.load(std::memory_order_relaxed);
  heard.row = stamp->row.load(std::memory_order_relaxed);
  heard.time = stamp->time.load(std::memory_order_relaxed);
  heard.frame = stamp->frame.load(std::memory_order_relaxed);
  heard.speed = stamp->speed.load(std::memory_order_relaxed);
  heard.bpm = stamp->bpm.load(std::memory_order_relaxed);
  heard.ended = stamp->ended.load(std::memory_order_relaxed);
  for (int c = 0; c < MaxChannels; ++c) heard.levels[c] = stamp->levels[c].load(std::memory_order_relaxed);
  return true;
}

bool Player::AdvanceOfflineDevice(int64_t frames, int16_t* played) {
  OfflineDevice* device = PlayingOfflineDevice(*state_);
  return device != nullptr && device->Advance(frames, played);
}

int64_t Player::OfflineDevicePosition() const {
  OfflineDevice* device = PlayingOfflineDevice(*state_);
  return device != nullptr ? device->PlayedFrames() : 0;
}

void Player::SetBlockStampedHook(BlockStampedHook hook) {
  state_->blockStampedHook.store(hook, std::memory_order_release);
}
