// The Linux command's texts: gettext's, in the user's language and charset.
#include "linux/texts.h"

#include <climits>
#include <clocale>
#include <cstring>
#include <libintl.h>
#include <unistd.h>

#include "platform.h"

namespace lpk::platform {
namespace {

constexpr char domain[] = "lpk";

// The usage is the body lpk.exe shares and a last line of each platform's
// own, so that the catalog holds the body once.
constexpr auto usage_body = in_context(
    "usage",
    "Usage: lpk {[/num:<on|off|change>][/caps:<on|off|change>][/scroll:<on|off|change>]}\n"
    "\n"
    "Switches the NumLock, CapsLock and ScrollLock keys on or off.\n"
    "\n"
    "lpk /num:on ... turns NumLock on.\n"
    "lpk /num:off ... turns NumLock off.\n"
    "lpk /num:change ... changes NumLock's state (on -> off or off -> on).\n"
    "lpk /caps:on ... turns CapsLock on.\n"
    "lpk /caps:off ... turns CapsLock off.\n"
    "lpk /caps:change ... changes CapsLock's state (on -> off or off -> on).\n"
    "lpk /scroll:on ... turns ScrollLock on.\n"
    "lpk /scroll:off ... turns ScrollLock off.\n"
    "lpk /scroll:change ... changes ScrollLock's state (on -> off or off -> on).\n"
    "The switches above can be given together. For example,\n"
    "\n"
    "lpk /num:on /caps:off ... turns NumLock on and CapsLock off.\n"
    "lpk /num:change /caps:off /scroll:off ... changes NumLock, and turns CapsLock and ScrollLock off.\n");

// lpk.exe only simulates key presses; here every layer waits to see its tap.
constexpr auto usage_last_line = in_context(
    "usage, last line on Linux",
    "This command waits until the system shows each key press, and exits with status 2 when it does not.\n");

constexpr auto unknown_switch = in_context("unknown switch", "Unknown switch - ");

// The catalogs live in share/locale beside the bin folder the command runs
// from, whether installed or in the build tree; without /proc, in the
// installed place.
void bind_catalogs() {
  static bool bound = false;
  if (bound) {
    return;
  }
  bound = true;
  // Only the language and the charset follow the user: switch comparison
  // and everything else stay in the C locale.
  static_cast<void>(std::setlocale(LC_CTYPE, ""));
  static_cast<void>(std::setlocale(LC_MESSAGES, ""));
  constexpr char beside_bin[] = "/../share/locale";
  static char directory[PATH_MAX + sizeof beside_bin];
  char const *catalogs = LPK_LOCALEDIR;
  ssize_t const size = readlink("/proc/self/exe", directory, PATH_MAX);
  if (size > 0) {
    directory[size] = '\0';
    char *slash = std::strrchr(directory, '/');
    if (slash != nullptr) {
      std::memcpy(slash, beside_bin, sizeof beside_bin);
      catalogs = directory;
    }
  }
  static_cast<void>(bindtextdomain(domain, catalogs));
}

// The body and the last line as one text. The room is four times the
// English, which no translation in any charset comes near; one that did
// would be shown in English rather than cut.
TextBytes usage() {
  static char joined[4 * (sizeof usage_body.text + sizeof usage_last_line.text)];
  char const *body = translate_in_context(usage_body.text);
  char const *last_line = translate_in_context(usage_last_line.text);
  TextBytes parts[] = {{body, std::strlen(body)}, {last_line, std::strlen(last_line)}};
  if (parts[0].size + parts[1].size > sizeof joined) {
    parts[0] = {usage_body.message(), usage_body.message_length()};
    parts[1] = {usage_last_line.message(), usage_last_line.message_length()};
  }
  std::size_t size = 0;
  for (TextBytes const &part : parts) {
    std::memcpy(joined + size, part.bytes, part.size);
    size += part.size;
  }
  return TextBytes{joined, size};
}

} // namespace

char const *translate(char const *message) {
  bind_catalogs();
  return dgettext(domain, message);
}

char const *translate_in_context(char const *context_and_message) {
  char const *translation = translate(context_and_message);
  // gettext hands back its argument when there is no translation.
  return translation != context_and_message ? translation : std::strchr(context_and_message, '\004') + 1;
}

TextBytes text(Text which) {
  if (which == Text::usage) {
    return usage();
  }
  char const *bytes = translate_in_context(unknown_switch.text);
  return TextBytes{bytes, std::strlen(bytes)};
}

// A fault's text is its message id.
char const *describe_fault(Fault fault) { return fault.text != nullptr ? translate(fault.text) : ""; }

char const *line_end() { return "\n"; }

} // namespace lpk::platform
