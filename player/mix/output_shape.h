// What the conversion to PCM does to each frame of the mix, kept apart so that the kernel files
// include nothing but plain types.
#pragma once

// Each frame (L, R) of the mix becomes (direct L + cross R, cross L + direct R), or, for mono, the
// one value direct L + cross R. Gain and stereo separation fold into the two factors, so they cost
// nothing per voice.
struct OutputShape {
  float direct = 1.0f;
  float cross = 0.0f;
  bool mono = false;  // one value a frame
  // The mix as it is, stereo.
  bool Plain() const { return direct == 1.0f && cross == 0.0f && !mono; }
};
