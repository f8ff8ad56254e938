// Songs for the tools and tests: load from a byte span or a file through the same reader interface
// and loader as the show, with the reason when a load fails.
//
//   std::string why;
//   Song* song = LoadSongFromFile("song.xm", &why);
//   if (song == nullptr) std::fprintf(stderr, "cannot load song.xm: %s\n", why.c_str());
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "pelvoxa/song.h"

// Loads an XM song from bytes that outlive the call; null on failure, with the reason in *why when
// why is non-null. The memory-stream reader is installed for the load and the previous reader put back.
Song* LoadSongFromBytes(std::span<const uint8_t> bytes, std::string* why,
                        SampleDataHook sampleDataHook = nullptr);
// Reads the whole file and loads it as above.
Song* LoadSongFromFile(const std::string& path, std::string* why, SampleDataHook sampleDataHook = nullptr);
// The file's bytes; false with the reason in *why when it cannot be read.
bool ReadFileBytes(const std::string& path, std::vector<uint8_t>& bytes, std::string* why);
