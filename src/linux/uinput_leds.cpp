// Snapshots of the keyboards' lock LEDs: what they show, what changed, what still differs.
#include "linux/uinput_leds.h"

#include <iterator>

namespace lpk::platform::uinput_leds {
namespace {

// The same LED of the same keyboard in another snapshot, or null where it is gone.
Led const *find(Snapshot const &snapshot, Led const &led) {
  for (std::size_t i = 0; i < snapshot.count; ++i) {
    if (snapshot.leds[i].input == led.input && snapshot.leds[i].code == led.code) {
      return &snapshot.leds[i];
    }
  }
  return nullptr;
}

} // namespace

void take(Snapshot *snapshot) {
  snapshot->count = uinput_device::leds_in_sysfs(snapshot->leds, std::size(snapshot->leds));
}

unsigned lit_leds(Snapshot const &snapshot) {
  unsigned leds = 0;
  for (std::size_t i = 0; i < snapshot.count; ++i) {
    leds |= snapshot.leds[i].on ? bit(snapshot.leds[i].code) : 0U;
  }
  return leds;
}

unsigned declared_leds(Snapshot const &snapshot) {
  unsigned leds = 0;
  for (std::size_t i = 0; i < snapshot.count; ++i) {
    leds |= bit(snapshot.leds[i].code);
  }
  return leds;
}

void keep_changed(Snapshot const &earlier, Snapshot *later) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < later->count; ++i) {
    Led const *then = find(earlier, later->leds[i]);
    if (then != nullptr && then->on != later->leds[i].on) {
      later->leds[kept++] = later->leds[i];
    }
  }
  later->count = kept;
}

bool any_differs(Snapshot const &marked, unsigned state) {
  Snapshot now{};
  take(&now);
  for (std::size_t i = 0; i < marked.count; ++i) {
    Led const *led = find(now, marked.leds[i]);
    if (led != nullptr && led->on != lit(state, led->code)) {
      return true;
    }
  }
  return false;
}

} // namespace lpk::platform::uinput_leds
