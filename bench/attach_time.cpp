// The compositor's own attach time, for the benchmark: creates a virtual
// keyboard as lpk does and prints the ms until the compositor takes it.
#include <cstdio>
#include <linux/input-event-codes.h>

#include "linux/clock.h"
#include "linux/uinput_device.h"

namespace device = lpk::platform::uinput_device;

int main() {
  long long const start = lpk::platform::now_ms();
  if (device::create() != device::Answer::ok) {
    return 2;
  }
  long long const created = lpk::platform::now_ms();
  // The same sign lpk waits for: the compositor's first write clears this LED.
  device::send(EV_LED, LED_SCROLLL, 1);
  unsigned short code = 0;
  int value = 1;
  while (!(code == LED_SCROLLL && value == 0)) {
    if (!device::next_led_event(10000, &code, &value)) {
      return 1;
    }
  }
  std::printf("%lld %lld\n", created - start, lpk::platform::now_ms() - start);
  return 0;
}
