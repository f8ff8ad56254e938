// The show's effect steps, one file each: the loading screen, the logo wobble and the scroll text
// draw over the frame; the three sprite swarms are placed once at start-up and then move and draw
// in every frame whose ShowState bit is set. All read and write the variables of show_state.h.
#pragma once

// Loading picture with its frame and a progress bar of (songOrder x 64 + songRow) x 3 pixels.
void DrawLoadingScreen();
// Sets wobbleAmplitude from songSeconds and draws the 480 logo lines shifted by a sine wave.
void StepLogoWobble();
// The scroll message in ScrollFont, moving 220 pixels left per second of song time.
void DrawScrollText();

// Start-up placement, in this order after SeedRandom: the random draws are part of the look.
void InitBouncers();
void InitStars();
void InitTrail();

// Per-frame motion and drawing.
void StepStars();
void StepBouncers();
void StepTrail();

// The loading bar's width in pixels for an order position and row.
int LoadingBarWidth(int order, int row);
// The amplitude of the logo wave at a song time, after the dead zone around rest.
float WobbleAmplitudeAt(float seconds);
// The x of the scroll text's first character at a song time.
int ScrollTextOriginX(float seconds);
