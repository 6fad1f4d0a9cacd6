// Reads a RemoteDesktop session's introspection for what mutter offers.
#include "linux/mutter_offers.h"

namespace lpk::platform::mutter_offers {
namespace {

using std::string_view;

// The text from `from` up to the first `to` after it, or nothing without both.
string_view between(string_view text, string_view from, string_view to) {
  string_view::size_type const start = text.find(from);
  if (start == string_view::npos) {
    return {};
  }
  string_view::size_type const end = text.find(to, start + from.size());
  return end == string_view::npos ? string_view{} : text.substr(start, end - start);
}

// GDBus writes a member without annotations as one empty element, and one
// with them as an element holding an <annotation/> for each.
bool deprecated(string_view interface, string_view property) {
  string_view const element = between(interface, property, "</property>");
  string_view const tag = element.substr(0, element.find('>'));
  return !tag.empty() && tag.back() != '/' &&
         between(element, "<annotation name=\"org.freedesktop.DBus.Deprecated\"", ">")
                 .find("value=\"true\"") != string_view::npos;
}

} // namespace

Offers offers_in(string_view introspection) {
  string_view const interface =
      between(introspection, "<interface name=\"org.gnome.Mutter.RemoteDesktop.Session\"", "</interface>");
  return {interface.find("<method name=\"ConnectToEIS\"") != string_view::npos,
          deprecated(interface, "name=\"NumLockState\"") && deprecated(interface, "name=\"CapsLockState\"")};
}

} // namespace lpk::platform::mutter_offers
