// The recording platform linked into the unit tests in place of a real keyboard.
#include "fake_platform.h"

#include <cstdio>
#include <strings.h>

#include "texts_cp932.h"

namespace {

struct State {
  std::vector<std::string> calls;
  std::string out;
  std::string err;
  bool toggled[256] = {};
  int key_down = -1; // the key of an unmatched key down
  lpk::Fault fault = lpk::Fault::none;
  lpk::Fault finish_fault = lpk::Fault::none;
};

State state;

std::string hex(unsigned long value) {
  char text[24];
  std::snprintf(text, sizeof text, value == 0 ? "%lu" : "0x%lx", value);
  return text;
}

} // namespace

namespace lpk::platform {

Fault read_key_state(unsigned char vk, unsigned short *result) {
  state.calls.push_back("GetKeyState(" + hex(vk) + ")");
  if (state.fault != Fault::none) {
    return state.fault;
  }
  // The high bits stand for "key is down"; only bit 0 may matter.
  *result = state.toggled[vk] ? 0xff81 : 0xff80;
  return Fault::none;
}

Fault send_key_event(unsigned char vk, unsigned char scan, unsigned long flags, unsigned long extra) {
  state.calls.push_back("keybd_event(" + hex(vk) + "," + hex(scan) + "," + hex(flags) + "," + hex(extra) +
                        ")");
  if (state.fault != Fault::none) {
    return state.fault;
  }
  bool const up = (flags & key_up_flag) != 0;
  if (!up) {
    state.key_down = vk;
  } else if (state.key_down == vk) {
    state.toggled[vk] = !state.toggled[vk];
    state.key_down = -1;
  }
  return Fault::none;
}

Fault finish_keyboard() {
  state.calls.emplace_back("finish_keyboard()");
  return state.finish_fault;
}

int compare_ignoring_case(char const *a, char const *b) {
  state.calls.push_back(std::string("lstrcmpiA(") + a + "," + b + ")");
  return strcasecmp(a, b);
}

char const *describe_fault(Fault fault) { return fault == Fault::none ? "no fault" : fault.text; }

// lpk.exe's texts and line ends, so that the tests see the bytes Windows users get.
TextBytes text(Text which) {
  return which == Text::usage ? TextBytes{texts::usage, sizeof texts::usage}
                              : TextBytes{texts::unknown_switch, sizeof texts::unknown_switch};
}

char const *line_end() { return "\r\n"; }

void write_stream(Stream stream, char const *bytes, std::size_t size) {
  (stream == Stream::out ? state.out : state.err).append(bytes, size);
}

} // namespace lpk::platform

namespace fake {

void reset() { state = State(); }
void set_toggled(unsigned char vk, bool on) { state.toggled[vk] = on; }
bool toggled(unsigned char vk) { return state.toggled[vk]; }
void fail_with(lpk::Fault fault) { state.fault = fault; }
void fail_finish_with(lpk::Fault fault) { state.finish_fault = fault; }
std::vector<std::string> const &calls() { return state.calls; }
std::string const &out() { return state.out; }
std::string const &err() { return state.err; }

std::vector<std::string> key_calls() {
  std::vector<std::string> keys;
  for (std::string const &call : state.calls) {
    if (call.rfind("GetKeyState", 0) == 0 || call.rfind("keybd_event", 0) == 0) {
      keys.push_back(call);
    }
  }
  return keys;
}

} // namespace fake
