// What the mutter layer says to GNOME's RemoteDesktop over a fake session bus, on every path.
#include <gtest/gtest.h>

#include <cstdlib>

#include "fake_keyboards.h"
#include "linux/keyboard_layers.h"

namespace {

using lpk::Fault;
using lpk::platform::finish_keyboard;
using Answer = lpk::platform::mutter_bus::Answer;
using Calls = std::vector<std::string>;
using namespace fake_keyboards;

// A session where mutter is as given, uinput as create_fault says.
void start_with(Mutter const &mutter, Fault create_fault) {
  reset({}, 0, create_fault);
  set_mutter(mutter);
}

class MutterLayer : public testing::Test {
protected:
  void SetUp() override { setenv("LPK_KEYBOARD", "mutter", 1); }
};

TEST_F(MutterLayer, ReadsTheStateFromASessionItNeverStarts) {
  start_with({.state = caps}, Fault::none);
  bool on = true;
  EXPECT_EQ(read(vk_num, &on), Fault::none);
  EXPECT_FALSE(on);
  EXPECT_EQ(read(vk_caps, &on), Fault::none);
  EXPECT_TRUE(on);
  // Not started, so GNOME shows no indicator; mutter 43 refuses to stop such
  // a session, and closes it when lpk's connection goes.
  EXPECT_EQ(finish_keyboard(), Fault::none);
  EXPECT_EQ(calls(), (Calls{"bus connect", "bus create", "bus read", "bus read", "bus disconnect"}));
  EXPECT_EQ(mutter_sessions(), 0);
}

TEST_F(MutterLayer, StartsForTheFirstTapAndCountsEachWhenMutterSignalsIt) {
  start_with({.state = caps}, Fault::none);
  EXPECT_EQ(tap(vk_num), Fault::none);
  EXPECT_EQ(tap(vk_caps), Fault::none);
  EXPECT_EQ(mutter_state(), unsigned{num});
  // Each wait ended with mutter's signal, 40 ms after the release.
  EXPECT_EQ(now_ms(), 80);
  EXPECT_EQ(finish_keyboard(), Fault::none);
  EXPECT_EQ(calls(),
            (Calls{"bus connect", "bus create", "bus read", "bus start", "bus key 69 1", "bus key 69 0",
                   "bus read", "bus key 58 1", "bus key 58 0", "bus stop", "bus disconnect"}));
  EXPECT_EQ(mutter_sessions(), 0);
}

TEST_F(MutterLayer, ScrollLockReadsOffWithNoSessionAndIsTappedUnseen) {
  start_with({.state = num | caps}, Fault::none);
  bool on = true;
  EXPECT_EQ(read(vk_scroll, &on), Fault::none);
  EXPECT_FALSE(on);
  EXPECT_EQ(calls(), Calls{});
  // The key reaches the focused window, as a user's would; no state shows it.
  EXPECT_EQ(tap(vk_scroll), Fault::none);
  EXPECT_EQ(finish_keyboard(), Fault::none);
  EXPECT_EQ(calls(), (Calls{"bus connect", "bus create", "bus start", "bus key 70 1", "bus key 70 0",
                            "bus stop", "bus disconnect"}));
  EXPECT_EQ(mutter_state(), unsigned{num | caps});
  EXPECT_EQ(mutter_sessions(), 0);
}

TEST_F(MutterLayer, EachFailureIsAFaultThatSaysWhyAndLeavesNoSession) {
  struct Case {
    char const *name;
    Mutter mutter;
    Fault fault;
    Calls calls; // up to the fault, then what finish does
  };
  Case const cases[] = {
      {"no libsystemd",
       {.connects = Answer::no_library},
       Fault::no_systemd_library,
       {"bus connect", "bus disconnect"}},
      {"no session bus", {.connects = Answer::absent}, Fault::no_mutter, {"bus connect", "bus disconnect"}},
      {"no mutter on the bus",
       {.owns_service = false},
       Fault::no_mutter,
       {"bus connect", "bus create", "bus disconnect"}},
      {"remote access inhibited",
       {.creates = Answer::refused},
       Fault::mutter_refused,
       {"bus connect", "bus create", "bus disconnect"}},
      {"start refused",
       {.starts = Answer::failed},
       Fault::mutter_failed,
       {"bus connect", "bus create", "bus read", "bus start", "bus disconnect"}},
      {"session closed as it started",
       {.closes_on_start = true},
       Fault::mutter_failed,
       {"bus connect", "bus create", "bus read", "bus start", "bus key 69 1", "bus stop", "bus disconnect"}},
      {"tap never shown",
       {.shows_taps = false},
       Fault::not_shown,
       {"bus connect", "bus create", "bus read", "bus start", "bus key 69 1", "bus key 69 0", "bus stop",
        "bus disconnect"}},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.name);
    start_with(c.mutter, Fault::none);
    EXPECT_EQ(tap(vk_num), c.fault);
    // As the core does after a fault; the session is taken down whatever state it is in.
    EXPECT_EQ(finish_keyboard(), Fault::none);
    EXPECT_EQ(calls(), c.calls);
    EXPECT_EQ(mutter_sessions(), 0);
    EXPECT_EQ(mutter_state(), 0U);
    // The wait for a tap is bounded.
    EXPECT_LE(now_ms(), 3000);
  }
}

TEST_F(MutterLayer, AFaultStaysWithoutAskingGnomeAgain) {
  start_with({.creates = Answer::refused}, Fault::none);
  bool on = false;
  EXPECT_EQ(read(vk_num, &on), Fault::mutter_refused);
  EXPECT_EQ(read(vk_caps, &on), Fault::mutter_refused);
  EXPECT_EQ(calls(), (Calls{"bus connect", "bus create"}));
}

TEST(MutterUnderAnotherLayer, ReadsTheLocksWithoutStartingASession) {
  start_with({.state = num}, Fault::none);
  bool on = false;
  EXPECT_TRUE(lpk::platform::mutter::read_lock_state(vk_num, &on));
  EXPECT_TRUE(on);
  EXPECT_TRUE(lpk::platform::mutter::read_lock_state(vk_caps, &on));
  EXPECT_FALSE(on);
  EXPECT_FALSE(lpk::platform::mutter::read_lock_state(vk_scroll, &on));
  EXPECT_EQ(lpk::platform::mutter::finish(), Fault::none);
  EXPECT_EQ(calls(), (Calls{"bus connect", "bus create", "bus read", "bus read", "bus disconnect"}));
  EXPECT_EQ(mutter_sessions(), 0);
}

TEST(MutterUnderAnotherLayer, WithoutGnomeSaysSoOnceAndQuietly) {
  start_with({.owns_service = false}, Fault::none);
  bool on = true;
  EXPECT_FALSE(lpk::platform::mutter::read_lock_state(vk_num, &on));
  EXPECT_FALSE(lpk::platform::mutter::read_lock_state(vk_caps, &on));
  EXPECT_FALSE(on);
  EXPECT_EQ(calls(), (Calls{"bus connect", "bus create"}));
}

// In a Wayland session with no KWin protocols and no uinput access.
class GnomeSession : public testing::Test {
protected:
  void SetUp() override {
    unsetenv("LPK_KEYBOARD");
    setenv("WAYLAND_DISPLAY", "wayland-0", 1);
  }
};

TEST_F(GnomeSession, MutterTakesTheKeysAndIsTakenDownAfterTheLastSwitch) {
  start_with({}, Fault::uinput_denied);
  EXPECT_EQ(tap(vk_caps), Fault::none);
  EXPECT_EQ(finish_keyboard(), Fault::none);
  EXPECT_EQ(calls(), (Calls{"bus connect", "bus service", "bus create", "bus read", "bus start",
                            "bus key 58 1", "bus key 58 0", "bus stop", "bus disconnect"}));
  EXPECT_EQ(mutter_state(), unsigned{caps});
}

TEST_F(GnomeSession, WithoutMutterTheFaultNamesTheFixes) {
  start_with({.owns_service = false}, Fault::uinput_denied);
  EXPECT_EQ(tap(vk_caps), Fault::no_wayland_keyboard);
  EXPECT_EQ(finish_keyboard(), Fault::none);
  EXPECT_EQ(calls(), (Calls{"bus connect", "bus service", "bus disconnect"}));
}

} // namespace
