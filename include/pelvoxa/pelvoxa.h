// The module player, the common case: load XM songs (load.h), play them through a sound device or
// render them to PCM on a Player (player.h, render.h), and read what a song holds (song.h,
// song_info.h). The SDL sound device is sdl_audio.h, in a library of its own.
//
//   SongLoadReport report;
//   SongPtr song(LoadSongFromFile("song.xm", &report));
//   if (!song) return fail(report.error);
//   Player player;
//   player.Render(song.get(), RenderUntilEnd, [&](const int16_t* pcm, int32_t frames) {
//     return write(pcm, frames);  // frames x 2 values, left first, 44100 Hz
//   });
#pragma once

#include "pelvoxa/audio_device.h"
#include "pelvoxa/load.h"
#include "pelvoxa/player.h"
#include "pelvoxa/render.h"
#include "pelvoxa/settings.h"
#include "pelvoxa/song.h"
#include "pelvoxa/song_info.h"
