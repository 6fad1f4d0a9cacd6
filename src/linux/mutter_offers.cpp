// Reads a RemoteDesktop session's introspection for what mutter offers.
#include "linux/mutter_offers.h"

namespace lpk::platform::mutter_offers {
namespace {

using std::string_view;

// The first `length` characters of the text, or all of it: substr would
// throw on a bad place, and lpk links no C++ runtime to throw with.
string_view head(string_view text, string_view::size_type length) {
  return {text.data(), length < text.size() ? length : text.size()};
}

// The text from `from` up to the first `to` after it, or nothing without both.
string_view between(string_view text, string_view from, string_view to) {
  string_view::size_type const start = text.find(from);
  if (start == string_view::npos) {
    return {};
  }
  string_view::size_type const end = text.find(to, start + from.size());
  return end == string_view::npos ? string_view{} : string_view{text.data() + start, end - start};
}

// GDBus writes a member without annotations as one empty element, and one
// with them as an element holding an <annotation/> for each.
bool deprecated(string_view interface, string_view property) {
  string_view const element = between(interface, property, "</property>");
  string_view const tag = head(element, element.find('>'));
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
