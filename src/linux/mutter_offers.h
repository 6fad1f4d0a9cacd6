// What a RemoteDesktop session of mutter offers lpk, as the session's introspection tells it.
#pragma once

#include <string_view>

namespace lpk::platform::mutter_offers {

struct Offers {
  bool eis;              // ConnectToEIS: mutter 45 and later
  bool locks_deprecated; // NumLockState and CapsLockState marked deprecated: mutter 49 and later
};

// Reads the session interface's part of an introspection document as GDBus,
// mutter's D-Bus, writes it; what it does not find is not offered.
Offers offers_in(std::string_view introspection);

} // namespace lpk::platform::mutter_offers
