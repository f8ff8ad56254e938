// Standard output checked as it is used: text goes through stdio, whose errors are only flags, so
// each subcommand flushes after each song and stops at the first failure with its reason.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "tools/xmtool/commands.h"

namespace {
bool reported = false;
}

bool FlushStandardOutput() {
  if (reported) return false;
  std::cout.flush();
  const int before = errno;
  errno = 0;
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) {
    errno = before;
    return true;
  }
  // A failed flush sets errno; a write that failed earlier inside printf set it then, and the flush
  // of what it left behind fails the same way.
  const int reason = errno != 0 ? errno : before;
  std::fprintf(stderr, "xmtool: cannot write to standard output%s%s\n", reason != 0 ? ": " : "",
               reason != 0 ? std::strerror(reason) : "");
  reported = true;
  return false;
}
