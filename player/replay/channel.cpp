// The process-wide channel table and voice pool.
#include "player/replay/channel.h"
#include "player/replay/voice.h"

Channel ChannelTable[MaxChannels];
Voice VoicePool[VoiceCount];
