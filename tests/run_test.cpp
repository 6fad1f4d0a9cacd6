// The argument loop: usage or switches, messages, and the exit status.
#include <gtest/gtest.h>

#include <algorithm>

#include "fake_platform.h"
#include "lpk.h"

namespace {

using Calls = std::vector<std::string>;

std::string const unknown = "\x95\x73\x96\xbe\x82\xc8\x83\x58\x83\x43\x83\x62\x83\x60 - ";

int run(std::vector<char const *> args) {
  args.insert(args.begin(), "lpk");
  args.push_back(nullptr);
  return lpk::run(static_cast<int>(args.size() - 1), args.data());
}

void expect_usage_only() {
  std::string const &out = fake::out();
  EXPECT_EQ(out.size(), 1024U);
  EXPECT_EQ(out.rfind("\x8f\x91\x8e\xae\x81\x46lpk {", 0), 0U) << "starts with 書式：lpk {";
  EXPECT_EQ(out.substr(out.size() - 6), "\x81\x42\r\n\r\n") << "ends with 。 and an empty line";
  std::size_t crlf = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    EXPECT_FALSE(out[i] == '\n' && (i == 0 || out[i - 1] != '\r')) << "bare line feed at " << i;
    crlf += out[i] == '\n' ? 1 : 0;
  }
  EXPECT_EQ(crlf, 19U);
  EXPECT_EQ(fake::err(), "");
  EXPECT_EQ(fake::key_calls(), Calls{});
}

TEST(Usage, WithoutArgumentsOrWithSlashQuestionAlone) {
  for (auto const &args : {std::vector<char const *>{}, {"/?"}}) {
    fake::reset();
    EXPECT_EQ(run(args), 0);
    expect_usage_only();
  }
}

TEST(Usage, SlashQuestionIsComparedArgumentFirst) {
  fake::reset();
  run({"/?"});
  EXPECT_EQ(fake::calls().front(), "lstrcmpiA(/?,/?)");
}

TEST(Usage, ALoneSwitchIsCarriedOutNotUsage) {
  fake::reset();
  EXPECT_EQ(run({"/num:on"}), 0);
  EXPECT_EQ(fake::out(), "");
  EXPECT_EQ(fake::key_calls(),
            (Calls{"GetKeyState(0x90)", "keybd_event(0x90,0,0,0)", "keybd_event(0x90,0,0x2,0)"}));
}

TEST(Usage, SlashQuestionWithAnotherArgumentIsUnknown) {
  fake::reset();
  fake::set_toggled(0x90, true);
  EXPECT_EQ(run({"/?", "/num:on"}), 1);
  EXPECT_EQ(fake::out(), "");
  EXPECT_EQ(fake::err(), unknown + "/?\r\n");
  EXPECT_EQ(fake::key_calls(), Calls{"GetKeyState(0x90)"});
}

TEST(Arguments, ABadArgumentBetweenTwoGoodOnesIsReportedAndTheOthersRun) {
  fake::reset();
  EXPECT_EQ(run({"/num:on", "/num=on", "/caps:on"}), 1);
  EXPECT_EQ(fake::out(), "");
  EXPECT_EQ(fake::err(), unknown + "/num=on\r\n");
  EXPECT_EQ(fake::key_calls(),
            (Calls{"GetKeyState(0x90)", "keybd_event(0x90,0,0,0)", "keybd_event(0x90,0,0x2,0)",
                   "GetKeyState(0x14)", "keybd_event(0x14,0,0,0)", "keybd_event(0x14,0,0x2,0)"}));
}

TEST(Arguments, ASwitchGivenTwiceIsCarriedOutTwiceReadingAnew) {
  fake::reset();
  EXPECT_EQ(run({"/num:on", "/num:on"}), 0);
  EXPECT_EQ(fake::key_calls(), (Calls{"GetKeyState(0x90)", "keybd_event(0x90,0,0,0)",
                                      "keybd_event(0x90,0,0x2,0)", "GetKeyState(0x90)"}));
  fake::reset();
  EXPECT_EQ(run({"/num:change", "/num:change"}), 0);
  EXPECT_EQ(fake::key_calls(), (Calls{"keybd_event(0x90,0,0,0)", "keybd_event(0x90,0,0x2,0)",
                                      "keybd_event(0x90,0,0,0)", "keybd_event(0x90,0,0x2,0)"}));
  EXPECT_FALSE(fake::toggled(0x90));
}

TEST(Arguments, EveryUnknownArgumentGetsItsOwnMessageInOrderAndStatusStaysOne) {
  fake::reset();
  std::string const odd("caf\xe9\n%s%n\x82\xa0", 11);
  EXPECT_EQ(run({"abc", "", odd.c_str(), "/caps:on"}), 1);
  EXPECT_EQ(fake::err(), unknown + "abc\r\n" + unknown + "\r\n" + unknown + "caf\xe9\r\n%s%n\x82\xa0\r\n");
  EXPECT_EQ(unknown.size() + 3 + 2, 22U);
  EXPECT_EQ(fake::out(), "");
}

TEST(Arguments, AKeyboardFaultIsOneLineAndStatusTwo) {
  fake::reset();
  fake::fail_with(fake::keyboard_gone);
  EXPECT_EQ(run({"bad", "/caps:on", "/num:on"}), 2);
  EXPECT_EQ(fake::err(), unknown + "bad\r\nlpk: /caps:on: keyboard gone\r\n");
  EXPECT_EQ(fake::key_calls(), Calls{"GetKeyState(0x14)"});
}

// The keyboard is let go once, after its last use, whether the run went well or not.
TEST(Arguments, TheKeyboardIsLetGoOnceAfterItsLastUse) {
  struct Case {
    std::vector<char const *> args;
    lpk::Fault fault;
    bool finished;
  };
  Case const cases[] = {
      {{"/num:on", "bad", "/caps:change"}, lpk::Fault::none, true},
      {{"/caps:on", "/num:on"}, fake::keyboard_gone, true},
      {{"bad", "worse"}, lpk::Fault::none, false},
      {{}, lpk::Fault::none, false},
      {{"/?"}, lpk::Fault::none, false},
  };
  for (Case const &c : cases) {
    fake::reset();
    fake::fail_with(c.fault);
    run(c.args);
    Calls const &calls = fake::calls();
    auto const finishes = std::count(calls.begin(), calls.end(), "finish_keyboard()");
    EXPECT_EQ(finishes, c.finished ? 1 : 0) << c.args.size();
    EXPECT_TRUE(!c.finished || calls.back() == "finish_keyboard()") << c.args.size();
  }
}

TEST(Arguments, WhatLettingGoFindsWrongIsStatusTwoForTheLastSwitch) {
  fake::reset();
  fake::fail_finish_with(fake::keyboard_gone);
  EXPECT_EQ(run({"/num:on", "/scroll:change", "bad"}), 2);
  EXPECT_EQ(fake::err(), unknown + "bad\r\nlpk: /scroll:change: keyboard gone\r\n");
}

} // namespace
