// Writing lpk's texts: each goes out whole, with the platform's line ends.
#include "output.h"

namespace lpk {
namespace {

// Windows' text mode turns every line feed into CR LF; doing it here spares
// lpk.exe a C runtime. The buffer only saves write calls: each text is
// complete on its stream when its function returns.
class TextModeWriter {
public:
  // The buffer is written before it is read; clearing it would only cost a memset.
  // cppcheck-suppress uninitMemberVar
  explicit TextModeWriter(Stream stream) : stream_(stream) {}
  TextModeWriter(TextModeWriter const &) = delete;
  TextModeWriter &operator=(TextModeWriter const &) = delete;
  ~TextModeWriter() { flush(); }

  void put(char const *bytes, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
      if (bytes[i] == '\n') {
        for (char const *end = platform::line_end(); *end != '\0'; ++end) {
          put_byte(*end);
        }
      } else {
        put_byte(bytes[i]);
      }
    }
  }

  void put(char const *text) {
    while (*text != '\0') {
      put(text, 1);
      ++text;
    }
  }

private:
  void put_byte(char byte) {
    if (used_ == sizeof buffer_) {
      flush();
    }
    buffer_[used_++] = byte;
  }

  void flush() {
    if (used_ != 0) {
      platform::write_stream(stream_, buffer_, used_);
      used_ = 0;
    }
  }

  Stream stream_;
  std::size_t used_ = 0;
  char buffer_[512];
};

} // namespace

void write_usage() {
  TextBytes const usage = platform::text(Text::usage);
  TextModeWriter out(Stream::out);
  out.put(usage.bytes, usage.size);
  out.put("\n");
}

void write_unknown_switch(char const *argument) {
  TextBytes const unknown = platform::text(Text::unknown_switch);
  TextModeWriter err(Stream::err);
  err.put(unknown.bytes, unknown.size);
  err.put(argument);
  err.put("\n");
}

void write_fault(Fault fault, char const *argument) {
  TextModeWriter err(Stream::err);
  err.put("lpk: ");
  err.put(argument);
  err.put(": ");
  err.put(platform::describe_fault(fault));
  err.put("\n");
}

} // namespace lpk
