// The C runtime's command-line splitting rules, without a C runtime.
#include "cmdline.h"

namespace lpk {
namespace {

class ArgvWriter {
public:
  explicit ArgvWriter(ArgvBuffer const &out) : out_(out) {}

  // False when there is no room for another argument and its terminator.
  bool begin() {
    if (argc_ + 1 >= out_.argv_size || used_ >= out_.bytes_size) {
      return false;
    }
    out_.argv[argc_++] = out_.bytes + used_;
    return true;
  }

  // One byte is always kept back for the terminator.
  void put(char byte) {
    if (used_ + 1 < out_.bytes_size) {
      out_.bytes[used_++] = byte;
    }
  }

  void end() { out_.bytes[used_++] = '\0'; }

  int finish() const {
    if (out_.argv_size != 0) {
      out_.argv[argc_] = nullptr;
    }
    return static_cast<int>(argc_);
  }

private:
  ArgvBuffer out_;
  std::size_t argc_ = 0;
  std::size_t used_ = 0;
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Copies the character at p, two bytes for a double-byte one, and returns
// what follows it. The runtime copies a trail byte even when it is the
// terminator and then reads past it; a lone lead byte is kept alone here.
char const *copy_character(char const *p, LeadByteTest is_lead_byte, ArgvWriter &w) {
  w.put(*p);
  if (is_lead_byte(static_cast<unsigned char>(*p)) && p[1] != '\0') {
    ++p;
    w.put(*p);
  }
  return p + 1;
}

// The program name has rules of its own: quotes toggle and vanish,
// backslashes are plain, and it ends at a blank outside quotes.
char const *split_program_name(char const *p, LeadByteTest is_lead_byte, ArgvWriter &w) {
  bool in_quotes = false;
  while (*p != '\0' && (in_quotes || !is_blank(*p))) {
    if (*p == '"') {
      in_quotes = !in_quotes;
      ++p;
    } else {
      p = copy_character(p, is_lead_byte, w);
    }
  }
  return p;
}

char const *split_argument(char const *p, LeadByteTest is_lead_byte, ArgvWriter &w) {
  bool in_quotes = false;
  for (;;) {
    std::size_t backslashes = 0;
    while (*p == '\\') {
      ++p;
      ++backslashes;
    }
    bool literal = true;
    if (*p == '"') {
      if (backslashes % 2 == 0) {
        // Two quotes inside quotes are one literal quote, and quoting goes on.
        if (in_quotes && p[1] == '"') {
          ++p;
        } else {
          literal = false;
          in_quotes = !in_quotes;
        }
      }
      backslashes /= 2;
    }
    for (; backslashes != 0; --backslashes) {
      w.put('\\');
    }
    if (*p == '\0' || (!in_quotes && is_blank(*p))) {
      return p;
    }
    if (literal) {
      p = copy_character(p, is_lead_byte, w);
    } else {
      ++p;
    }
  }
}

} // namespace

int split_command_line(char const *line, LeadByteTest is_lead_byte, ArgvBuffer out) {
  ArgvWriter w(out);
  char const *p = line;
  if (w.begin()) {
    p = split_program_name(p, is_lead_byte, w);
    w.end();
    for (;;) {
      while (is_blank(*p)) {
        ++p;
      }
      if (*p == '\0' || !w.begin()) {
        break;
      }
      p = split_argument(p, is_lead_byte, w);
      w.end();
    }
  }
  return w.finish();
}

} // namespace lpk
