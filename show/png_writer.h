// Writes 0x00RRGGBB pixel buffers as 8-bit RGB PNG images with libpng: frames of the offline
// presenter, and image fixtures for the tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The PNG bytes of a width x height image (rows top to bottom); empty on failure.
std::vector<uint8_t> EncodePngRgb(const uint32_t* pixels, int width, int height);
// Writes the image to a file; false when it cannot be encoded or written.
bool WritePngRgb(const std::string& path, const uint32_t* pixels, int width, int height);
