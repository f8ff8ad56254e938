// Writes the bench songs (bench/bench_songs.h) into a folder, as bench_4ch.mod, bench_16ch.s3m and
// bench_64ch.it, for bench/instructions.sh.
//   make_bench_songs FOLDER
#include <cstdio>
#include <string>

#include "bench/bench_songs.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_bench_songs FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  if (!mod::WriteFile(BenchMod(), folder + "/bench_4ch.mod") || !s3m::WriteFile(BenchS3m(), folder + "/bench_16ch.s3m") ||
      !it::WriteFile(BenchIt(), folder + "/bench_64ch.it")) {
    std::fprintf(stderr, "make_bench_songs: cannot write into %s\n", folder.c_str());
    return 1;
  }
  return 0;
}
