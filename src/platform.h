// The operations lpk needs from the system; each platform supplies them in its own files.
#pragma once

#include <cstddef>

namespace lpk {

enum class Stream : unsigned char { out, err };

// The texts lpk writes, each in the user's language where the platform has one.
enum class Text : unsigned char { usage, unknown_switch };

struct TextBytes {
  char const *bytes;
  std::size_t size;
};

// Why a key could not be read or pressed: none, or the platform's own words
// for the cause and its fix: in English, which describe_fault puts in the
// user's language, or a line already in it that names what it found (the
// run lock's path, say). Windows never fails; each Linux keyboard layer names
// its own faults. Faults compare by the address of their words: with
// Fault::none, or with a constant of the same file.
struct Fault {
  char const *text;
  static Fault const none;
};
inline constexpr Fault Fault::none{nullptr};

constexpr bool operator==(Fault a, Fault b) { return a.text == b.text; }
constexpr bool operator!=(Fault a, Fault b) { return a.text != b.text; }

namespace platform {

// As GetKeyState: stores the key's state, bit 0 set when toggled on.
Fault read_key_state(unsigned char vk, unsigned short *state);

inline constexpr unsigned long key_up_flag = 0x0002; // KEYEVENTF_KEYUP

// As keybd_event: places one key down or up in the system's input stream.
Fault send_key_event(unsigned char vk, unsigned char scan, unsigned long flags, unsigned long extra);

// Ends lpk's use of the keyboard after the last switch, or after a fault:
// what the platform set up is taken down, and what that finds wrong is a fault.
Fault finish_keyboard();

// As lstrcmpiA: 0 when both strings are equal ignoring letter case.
int compare_ignoring_case(char const *a, char const *b);

// Why the keyboard could not be reached, as one phrase for the user.
char const *describe_fault(Fault fault);

// The text in the bytes the streams take, each line ended by a line feed.
TextBytes text(Text which);

// What the streams write for a line feed: "\r\n" where text mode turns it into CR LF.
char const *line_end();

// Writes the bytes unchanged; a missing stream or failed write loses them.
void write_stream(Stream stream, char const *bytes, std::size_t size);

} // namespace platform
} // namespace lpk
