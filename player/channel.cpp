// The process-wide channel table and voice pool.
#include "player/channel.h"
#include "player/voice.h"

Channel ChannelTable[MaxChannels];
Voice VoicePool[VoiceCount];
