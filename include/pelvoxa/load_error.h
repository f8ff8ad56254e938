// Why the last song load failed: one line of text naming the broken rule or limit, kept per thread
// so that LoadSong can keep its plain null-on-failure result.
#pragma once

// The reason the last LoadSong on this thread failed; "" after a successful load.
const char* LastLoadError();
// Records the reason of a failing load (printf-style); the first reason of a load wins until
// ClearLoadError starts the next one.
[[gnu::format(printf, 1, 2)]] void SetLoadError(const char* format, ...);
// Starts a new load with no reason recorded.
void ClearLoadError();
