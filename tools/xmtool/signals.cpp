// The stop signals set one flag that the subcommands' loops look at; nothing else runs in a handler.
#include "tools/xmtool/signals.h"

#include <csignal>

std::atomic<int> StopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

namespace {
extern "C" void OnStopSignal(int signal) {
  int none = 0;
  StopSignal.compare_exchange_strong(none, signal);
}
}  // namespace

void CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::sigaction(signal, &action, nullptr);
}

void IgnoreWriteSignals() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}
