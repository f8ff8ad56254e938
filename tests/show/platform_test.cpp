// Backend choice by PELVOXA_DISPLAY, and the SDL presenter's clean failure without a display.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/backends.h"
#include "platform/sdl_display.h"
#include "platform/sdl_keyboard.h"
#include "show/offline_presenter.h"

namespace {

// Sets (or with null, removes) an environment variable for the scope of one test.
class ScopedEnvironment {
 public:
  // The old value is read before it is overwritten. hadValue_ records whether the variable
  // existed, so an unset variable is told apart from one set to an empty string.
  ScopedEnvironment(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    if (old != nullptr) saved_ = old;
    hadValue_ = old != nullptr;
    if (value != nullptr) setenv(name, value, 1);
    else unsetenv(name);
  }
  // Restores the earlier value, or unsets a variable that did not exist before. Because this runs
  // on scope exit, a failed ASSERT still leaves the environment as it was.
  ~ScopedEnvironment() {
    if (hadValue_) setenv(name_.c_str(), saved_.c_str(), 1);
    else unsetenv(name_.c_str());
  }

 private:
  std::string name_, saved_;
  bool hadValue_ = false;
};

TEST(BackendsTest, DisplayBackendIsChosenByName) {
  {
    ScopedEnvironment display("PELVOXA_DISPLAY", "offline");
    EXPECT_NE(dynamic_cast<OfflinePresenter*>(MakePresenter().get()), nullptr);
    EXPECT_NE(dynamic_cast<ScriptedKeyboard*>(MakeKeyboard().get()), nullptr);
  }
  // Both "sdl" and an unset variable must pick the SDL backend. The cast gives the braced list the
  // element type const char*.
  for (const char* name : {"sdl", static_cast<const char*>(nullptr)}) {
    ScopedEnvironment display("PELVOXA_DISPLAY", name);
    EXPECT_NE(dynamic_cast<SdlPresenter*>(MakePresenter().get()), nullptr);
    EXPECT_NE(dynamic_cast<SdlKeyboard*>(MakeKeyboard().get()), nullptr);
  }
  // An unknown backend name gives a null presenter rather than a fallback.
  ScopedEnvironment display("PELVOXA_DISPLAY", "vga");
  EXPECT_EQ(MakePresenter(), nullptr);
}

TEST(SdlPresenterTest, OpenFailsWithAReasonWhenThereIsNoDisplay) {
  // With all three variables removed, there is no display to open, and the error text is expected
  // to name DISPLAY.
  ScopedEnvironment x11("DISPLAY", nullptr);
  ScopedEnvironment wayland("WAYLAND_DISPLAY", nullptr);
  ScopedEnvironment driver("SDL_VIDEODRIVER", nullptr);
  SdlPresenter presenter;
  EXPECT_FALSE(presenter.Open(640, 480, "Morrowgate - Pelvoxa01"));
  EXPECT_NE(presenter.LastError().find("DISPLAY"), std::string::npos) << presenter.LastError();
  // Nothing was set up, so presenting and closing do nothing.
  const std::vector<uint32_t> frame(640 * 480, 0);
  // Present and Close after a failed Open must be harmless calls on a presenter that holds
  // nothing.
  presenter.Present(frame.data());
  presenter.Close();
}

TEST(SdlPresenterTest, OpenFailsWithAReasonWhenSdlHasNoSuchDriver) {
  ScopedEnvironment driver("SDL_VIDEODRIVER", "no-such-driver");
  SdlPresenter presenter;
  EXPECT_FALSE(presenter.Open(640, 480, "Morrowgate - Pelvoxa01"));
  EXPECT_NE(presenter.LastError().find("SDL"), std::string::npos) << presenter.LastError();
}

// SDL's dummy video driver needs no display: the whole set-up, presenting and release run.
TEST(SdlPresenterTest, OpensPresentsAndClosesAgainOnTheDummyDriver) {
  ScopedEnvironment driver("SDL_VIDEODRIVER", "dummy");
  SdlPresenter presenter;
  const std::vector<uint32_t> frame(640 * 480, 0x336699);
  // Two rounds show that a closed presenter can be opened again. The Close and Present after the
  // loop act on a presenter that is already closed.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(presenter.Open(640, 480, "Morrowgate - Pelvoxa01")) << presenter.LastError();
    for (int i = 0; i < 3; ++i) presenter.Present(frame.data());
    presenter.Close();
  }
  presenter.Close();
  presenter.Present(frame.data());
}

}  // namespace
