// What the mutter layer says to GNOME's RemoteDesktop over a fake session bus, on every path.
#include <gtest/gtest.h>

#include <cstdlib>

#include "fake_keyboards.h"
#include "fault_words.h"

namespace {

using lpk::Fault;
using lpk::platform::finish_keyboard;
using Answer = lpk::platform::mutter_bus::Answer;
using Calls = std::vector<std::string>;
using namespace fake_keyboards;

// A session where mutter is as given, /dev/uinput as `uinput` says.
void start_with(Mutter const &mutter, Access uinput) {
  reset({}, 0, uinput);
  set_mutter(mutter);
}

class MutterLayer : public testing::Test {
protected:
  void SetUp() override {
    setenv("LPK_KEYBOARD", "mutter", 1);
    unsetenv("WAYLAND_DISPLAY");
  }
};

TEST_F(MutterLayer, ReadsTheStateFromASessionItNeverStarts) {
  start_with({.state = caps}, Access::ok);
  bool on = true;
  EXPECT_EQ(read(vk_num, &on), Fault::none);
  EXPECT_FALSE(on);
  EXPECT_EQ(read(vk_caps, &on), Fault::none);
  EXPECT_TRUE(on);
  // One read brings both locks, and a read with no tap since takes it. Not
  // started, so GNOME shows no indicator; mutter 43 refuses to stop such a
  // session, and closes it when lpk's connection goes.
  EXPECT_EQ(finish_keyboard(), Fault::none);
  EXPECT_EQ(calls(), (Calls{"bus connect", "bus create", "bus read", "bus disconnect"}));
  EXPECT_EQ(mutter_sessions(), 0);
}

TEST_F(MutterLayer, StartsForTheFirstTapAndCountsEachWhenMutterSignalsIt) {
  start_with({.state = caps}, Access::ok);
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
  start_with({.state = num | caps}, Access::ok);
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
    char const *fault;
    Calls calls; // up to the fault, then what finish does
  };
  Case const cases[] = {
      {"no libsystemd",
       {.connects = Answer::no_library},
       no_systemd_library,
       {"bus connect", "bus disconnect"}},
      {"no session bus", {.connects = Answer::absent}, no_mutter, {"bus connect", "bus disconnect"}},
      {"no mutter on the bus",
       {.owns_service = false},
       no_mutter,
       {"bus connect", "bus create", "bus disconnect"}},
      {"remote access inhibited",
       {.creates = Answer::refused},
       mutter_refused,
       {"bus connect", "bus create", "bus disconnect"}},
      {"start refused",
       {.starts = Answer::failed},
       mutter_failed,
       {"bus connect", "bus create", "bus read", "bus start", "bus disconnect"}},
      {"session closed as it started",
       {.closes_on_start = true},
       mutter_failed,
       {"bus connect", "bus create", "bus read", "bus start", "bus key 69 1", "bus stop", "bus disconnect"}},
      {"tap never shown",
       {.shows_taps = false},
       not_shown,
       {"bus connect", "bus create", "bus read", "bus start", "bus key 69 1", "bus key 69 0", "bus stop",
        "bus disconnect"}},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.name);
    start_with(c.mutter, Access::ok);
    EXPECT_EQ(said(tap(vk_num)), c.fault);
    // As the core does after a fault; the session is taken down whatever state it is in.
    EXPECT_EQ(finish_keyboard(), Fault::none);
    EXPECT_EQ(calls(), c.calls);
    EXPECT_EQ(mutter_sessions(), 0);
    EXPECT_EQ(mutter_state(), 0U);
    // The wait for a tap is bounded.
    EXPECT_LE(now_ms(), 3000);
  }
}

TEST_F(MutterLayer, AMutterThatStopsAnsweringEndsTheTapWithinTheBoundAndIsNotAskedToStop) {
  struct Case {
    char const *silent_from;
    Calls calls; // up to the fault, then what finish does
    long long ends_at_ms;
  };
  // Each call has what is left of one bound for the tap, 3 s; Stop, which
  // only tidies up, is not asked of a mutter that has gone silent, and the
  // session closes with the connection.
  Case const cases[] = {
      {"create", {"bus connect", "bus create", "bus disconnect"}, 3000},
      {"read", {"bus connect", "bus create", "bus read", "bus disconnect"}, 3000},
      {"start", {"bus connect", "bus create", "bus read", "bus start", "bus disconnect"}, 3000},
      {"key", {"bus connect", "bus create", "bus read", "bus start", "bus key 69 1", "bus disconnect"}, 3000},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.silent_from);
    start_with({.silent_from = c.silent_from}, Access::ok);
    EXPECT_EQ(said(tap(vk_num)), mutter_silent);
    EXPECT_EQ(finish_keyboard(), Fault::none);
    EXPECT_EQ(calls(), c.calls);
    EXPECT_EQ(now_ms(), c.ends_at_ms);
    EXPECT_EQ(mutter_sessions(), 0);
  }
}

TEST_F(MutterLayer, AStopThatGetsNoReplyEndsWithinItsOwnShortBound) {
  start_with({.silent_from = "stop"}, Access::ok);
  EXPECT_EQ(tap(vk_num), Fault::none);
  long long const tapped = now_ms();
  EXPECT_EQ(finish_keyboard(), Fault::none);
  EXPECT_EQ(now_ms() - tapped, 1000);
  EXPECT_EQ(calls().back(), "bus disconnect");
  EXPECT_EQ(mutter_sessions(), 0);
}

TEST_F(MutterLayer, AFaultStaysWithoutAskingGnomeAgain) {
  start_with({.creates = Answer::refused}, Access::ok);
  bool on = false;
  EXPECT_EQ(said(read(vk_num, &on)), mutter_refused);
  EXPECT_EQ(said(read(vk_caps, &on)), mutter_refused);
  EXPECT_EQ(calls(), (Calls{"bus connect", "bus create"}));
}

// The uinput layer reads mutter's state through the mutter layer's row.
TEST(MutterUnderAnotherLayer, ReadsTheLocksWithoutStartingASession) {
  start_with({.state = num}, Access::ok);
  auto const &mutter = lpk::platform::mutter_layer;
  bool on = false;
  EXPECT_EQ(mutter.read(lpk::LockKey::num, &on), Fault::none);
  EXPECT_TRUE(on);
  EXPECT_EQ(mutter.read(lpk::LockKey::caps, &on), Fault::none);
  EXPECT_FALSE(on);
  EXPECT_EQ(mutter.finish(), Fault::none);
  EXPECT_EQ(calls(), (Calls{"bus connect", "bus create", "bus read", "bus disconnect"}));
  EXPECT_EQ(mutter_sessions(), 0);
}

TEST(MutterUnderAnotherLayer, WithoutGnomeSaysSoOnceAndQuietly) {
  start_with({.owns_service = false}, Access::ok);
  auto const &mutter = lpk::platform::mutter_layer;
  bool on = true;
  EXPECT_EQ(said(mutter.read(lpk::LockKey::num, &on)), no_mutter);
  EXPECT_EQ(said(mutter.read(lpk::LockKey::caps, &on)), no_mutter);
  EXPECT_FALSE(on);
  EXPECT_EQ(calls(), (Calls{"bus connect", "bus create"}));
}

// In a Wayland session with no KWin protocols and no uinput access.
class GnomeSession : public testing::Test {
protected:
  void SetUp() override {
    unsetenv("LPK_KEYBOARD");
    unsetenv("DISPLAY");
    setenv("WAYLAND_DISPLAY", "wayland-0", 1);
  }
};

TEST_F(GnomeSession, MutterTakesTheKeysAndIsTakenDownAfterTheLastSwitch) {
  start_with({}, Access::denied);
  EXPECT_EQ(tap(vk_caps), Fault::none);
  EXPECT_EQ(finish_keyboard(), Fault::none);
  EXPECT_EQ(calls(), (Calls{"bus connect", "bus service", "bus create", "bus read", "bus start",
                            "bus key 58 1", "bus key 58 0", "bus stop", "bus disconnect"}));
  EXPECT_EQ(mutter_state(), unsigned{caps});
}

TEST_F(GnomeSession, ASessionBusThatDoesNotAnswerEndsTheChoice) {
  start_with({.silent_from = "service"}, Access::denied);
  EXPECT_EQ(said(tap(vk_caps)), bus_silent);
  EXPECT_EQ(now_ms(), 3000);
  EXPECT_EQ(finish_keyboard(), Fault::none);
  EXPECT_EQ(calls(), (Calls{"bus connect", "bus service", "bus disconnect"}));
}

TEST_F(GnomeSession, WithoutMutterTheFaultNamesTheFixes) {
  start_with({.owns_service = false}, Access::denied);
  EXPECT_EQ(said(tap(vk_caps)), no_wayland_keyboard);
  EXPECT_EQ(finish_keyboard(), Fault::none);
  EXPECT_EQ(calls(), (Calls{"bus connect", "bus service", "bus disconnect"}));
}

} // namespace
