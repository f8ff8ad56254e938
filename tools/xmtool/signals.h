// How xmtool meets the signals a user can send. Those that ask a program to stop (SIGINT, SIGTERM,
// SIGHUP, SIGQUIT) are caught, so that playback stops and the terminal comes back, and a render drops
// its unfinished file, the ordinary way; the program then exits with 128 + the signal's number.
// Those that would kill it for a write (SIGPIPE for a closed pipe, SIGXFSZ for a file size limit)
// are ignored: the write fails, and the failure is reported with its reason.
#pragma once

#include <atomic>

// The stop signal that arrived first once CatchStopSignals ran; 0 while none did.
extern std::atomic<int> StopSignal;
void CatchStopSignals();
void IgnoreWriteSignals();
