// The load-failure reason: a fixed buffer per thread, so recording a reason never allocates.
#include "pelvoxa/load_error.h"

#include <cstdarg>
#include <cstdio>

namespace {
constexpr int LoadErrorCapacity = 160;
thread_local char loadError[LoadErrorCapacity];
}  // namespace

const char* LastLoadError() { return loadError; }

void SetLoadError(const char* format, ...) {
  // The first failure is the cause; later ones (a cleanup noticing the same end of data) are echoes.
  if (loadError[0] != '\0') return;
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(loadError, sizeof loadError, format, arguments);
  va_end(arguments);
}

void ClearLoadError() { loadError[0] = '\0'; }
