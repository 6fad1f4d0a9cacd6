// What the KWin layer says to KWin's keystate and fake input, on KWin's timelines on the fake clock.
#include <gtest/gtest.h>

#include <cstdlib>

#include "fake_keyboards.h"
#include "fault_words.h"

namespace {

using lpk::Fault;
using lpk::platform::finish_keyboard;
using Answer = lpk::platform::kwin_protocol::Answer;
using Calls = std::vector<std::string>;
using namespace fake_keyboards;

class KWinLayer : public testing::Test {
protected:
  void SetUp() override { setenv("LPK_KEYBOARD", "kwin", 1); }

  static void start_with(KWin const &kwin) {
    reset({}, 0);
    set_kwin(kwin);
  }
};

TEST_F(KWinLayer, ReadsWhatKeystateToldAndCountsATapOnceItShows) {
  start_with({.state = caps});
  bool on = false;
  EXPECT_EQ(read(vk_caps, &on), Fault::none);
  EXPECT_TRUE(on);
  EXPECT_EQ(read(vk_num, &on), Fault::none);
  EXPECT_FALSE(on);
  EXPECT_EQ(tap(vk_num), Fault::none);
  EXPECT_EQ(kwin_state(), unsigned{num | caps});
  // The wait ended with keystate's word, 10 ms after the release.
  EXPECT_EQ(now_ms(), 10);
  EXPECT_EQ(read(vk_num, &on), Fault::none);
  EXPECT_TRUE(on);
  EXPECT_EQ(finish_keyboard(), Fault::none);
  EXPECT_EQ(calls(), (Calls{"kwin connect", "kwin key 69 1", "kwin key 69 0", "kwin disconnect"}));
}

TEST_F(KWinLayer, EachTimelineEndsInBoundedTimeAndTheConnectionIsClosed) {
  struct Case {
    char const *name;
    KWin kwin;
    char const *fault; // null: none
    long long ends_at_ms;
    unsigned state;
  };
  Case const cases[] = {
      {"shows at once", {.shows_after_ms = 0}, nullptr, 0, num},
      {"shows late, within the bound", {.shows_after_ms = 900}, nullptr, 900, num},
      {"shows after the bound", {.shows_after_ms = 1100}, not_shown, 1000, 0},
      {"never shows", {.shows_taps = false}, not_shown, 1000, 0},
      {"connection lost while waiting", {.shows_after_ms = 100, .drops_after_ms = 50}, kwin_failed, 50, 0},
      {"connection lost before the tap", {.drops_after_ms = 0}, kwin_failed, 0, 0},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.name);
    start_with(c.kwin);
    EXPECT_EQ(said(tap(vk_num)), c.fault != nullptr ? c.fault : "no fault");
    EXPECT_EQ(now_ms(), c.ends_at_ms);
    EXPECT_EQ(kwin_state() & num, c.state);
    EXPECT_EQ(finish_keyboard(), Fault::none);
    EXPECT_EQ(calls().back(), "kwin disconnect");
  }
}

TEST_F(KWinLayer, AnotherProgramsChangesAreSeenAndThoseOfOtherLocksEndNoWait) {
  start_with({.shows_after_ms = 20});
  // Someone turned CapsLock on just before lpk read it, and turns it off
  // again while lpk waits for its own NumLock tap to show.
  change_kwin_at(0, caps);
  bool on = false;
  EXPECT_EQ(read(vk_caps, &on), Fault::none);
  EXPECT_TRUE(on);
  change_kwin_at(5, 0);
  EXPECT_EQ(tap(vk_num), Fault::none);
  EXPECT_EQ(now_ms(), 20);
  EXPECT_EQ(kwin_state(), unsigned{num});
}

TEST_F(KWinLayer, ScrollLockIsTappedAndMadeSureOfWithoutWaitingForALock) {
  start_with({});
  EXPECT_EQ(tap(vk_scroll), Fault::none);
  EXPECT_EQ(now_ms(), 0);
  EXPECT_EQ(calls(), (Calls{"kwin connect", "kwin key 70 1", "kwin key 70 0", "kwin sync"}));
}

TEST_F(KWinLayer, ACompositorThatStopsAnsweringEndsTheRunWithinTheBound) {
  // Silent from the start: the connection's round trips get one bound together.
  start_with({.answers = false});
  bool on = true;
  EXPECT_EQ(said(read(vk_num, &on)), wayland_silent);
  EXPECT_FALSE(on);
  EXPECT_EQ(now_ms(), 3000);
  EXPECT_EQ(said(tap(vk_num)), wayland_silent) << "not asked again";
  EXPECT_EQ(now_ms(), 3000);
  EXPECT_EQ(finish_keyboard(), Fault::none);
  EXPECT_EQ(calls(), Calls{});
  // Silent after connecting: the round trip after an unseen ScrollLock tap.
  start_with({});
  EXPECT_EQ(tap(vk_caps), Fault::none);
  set_kwin({.state = kwin_state(), .answers = false});
  long long const before = now_ms();
  EXPECT_EQ(said(tap(vk_scroll)), wayland_silent);
  EXPECT_EQ(now_ms() - before, 3000);
  EXPECT_EQ(finish_keyboard(), Fault::none);
  EXPECT_EQ(calls().back(), "kwin disconnect");
}

TEST_F(KWinLayer, NotOfferedIsAFaultForEveryKeyAndNothingIsSent) {
  start_with({.connects = Answer::not_offered});
  bool on = true;
  EXPECT_EQ(said(read(vk_num, &on)), kwin_not_offered);
  EXPECT_FALSE(on);
  EXPECT_EQ(said(tap(vk_num)), kwin_not_offered);
  EXPECT_EQ(finish_keyboard(), Fault::none);
  EXPECT_EQ(calls(), Calls{});
}

} // namespace
