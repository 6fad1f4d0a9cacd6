// Fuzzes the whole command through the recording fake: any argument vector
// and any starting toggle state, checked against a model of the rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <strings.h>
#include <vector>

#include "fake_platform.h"
#include "lpk.h"

namespace {

void check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

struct Row {
  char const *text;
  unsigned char vk;
  char action; // 'n' on, 'f' off, 'c' change
};

// Written out again on purpose: the model must not share the code it checks.
constexpr Row rows[] = {{"/num:on", 0x90, 'n'},    {"/num:off", 0x90, 'f'},    {"/num:change", 0x90, 'c'},
                        {"/caps:on", 0x14, 'n'},   {"/caps:off", 0x14, 'f'},   {"/caps:change", 0x14, 'c'},
                        {"/scroll:on", 0x91, 'n'}, {"/scroll:off", 0x91, 'f'}, {"/scroll:change", 0x91, 'c'}};

std::string hex(unsigned vk) { return vk == 0x14 ? "0x14" : vk == 0x90 ? "0x90" : "0x91"; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  // First byte: the three starting toggle bits; the rest: arguments split at zero bytes.
  bool toggled[256] = {};
  toggled[0x90] = (data[0] & 1) != 0;
  toggled[0x14] = (data[0] & 2) != 0;
  toggled[0x91] = (data[0] & 4) != 0;
  std::vector<std::string> args{"lpk"};
  if (size > 1) {
    args.emplace_back();
    for (std::size_t i = 1; i < size; ++i) {
      if (data[i] == 0) {
        args.emplace_back();
      } else {
        args.back().push_back(static_cast<char>(data[i]));
      }
    }
  }
  std::vector<char const *> argv;
  for (std::string const &a : args) {
    argv.push_back(a.c_str());
  }
  argv.push_back(nullptr);

  fake::reset();
  for (unsigned vk : {0x90U, 0x14U, 0x91U}) {
    fake::set_toggled(static_cast<unsigned char>(vk), toggled[vk]);
  }
  int const status = lpk::run(static_cast<int>(args.size()), argv.data());

  bool const usage = args.size() == 1 || (args.size() == 2 && strcasecmp(args[1].c_str(), "/?") == 0);
  std::vector<std::string> calls;
  std::string err;
  int expected_status = 0;
  if (!usage) {
    for (std::size_t i = 1; i < args.size(); ++i) {
      Row const *row = nullptr;
      for (Row const &r : rows) {
        if (row == nullptr && strcasecmp(args[i].c_str(), r.text) == 0) {
          row = &r;
        }
      }
      if (row == nullptr) {
        expected_status = 1;
        std::string echoed;
        for (char c : args[i]) {
          echoed += c == '\n' ? std::string("\r\n") : std::string(1, c);
        }
        err += "\x95\x73\x96\xbe\x82\xc8\x83\x58\x83\x43\x83\x62\x83\x60 - " + echoed + "\r\n";
        continue;
      }
      bool press = row->action == 'c';
      if (!press) {
        calls.push_back("GetKeyState(" + hex(row->vk) + ")");
        press = toggled[row->vk] != (row->action == 'n');
      }
      if (press) {
        calls.push_back("keybd_event(" + hex(row->vk) + ",0,0,0)");
        calls.push_back("keybd_event(" + hex(row->vk) + ",0,0x2,0)");
        toggled[row->vk] = !toggled[row->vk];
      }
    }
  }
  check(status == 0 || status == 1);
  check(status == expected_status);
  check(usage ? fake::out().size() == 1024 : fake::out().empty());
  check(fake::err() == err);
  check(fake::key_calls() == calls);
  return 0;
}
