// The show's sleep: gives the processor up for at least the given number of milliseconds.
#include <chrono>
#include <thread>

#include "show/display.h"

void SleepMilliseconds(int milliseconds) {
  if (milliseconds <= 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
