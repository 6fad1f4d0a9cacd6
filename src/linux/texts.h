// Translation for the Linux command's own messages.
#pragma once

#include <cstddef>

namespace lpk::platform {

// The message in the user's language and charset, or the English one.
char const *translate(char const *message);

// As translate, for "context\004message"; without a translation, the message alone.
char const *translate_in_context(char const *context_and_message);

// A message with its context as the catalog keys it: context, EOT, message.
template <std::size_t context_size, std::size_t message_size> struct InContext {
  char text[context_size + message_size];
  constexpr char const *message() const { return text + context_size; }
  constexpr std::size_t message_length() const { return message_size - 1; }
};

// Joins them when lpk is built; xgettext knows the call (in_context:1c,2)
// and files the message under its context.
template <std::size_t context_size, std::size_t message_size>
constexpr InContext<context_size, message_size> in_context(char const (&context)[context_size],
                                                           char const (&message)[message_size]) {
  InContext<context_size, message_size> joined{};
  for (std::size_t i = 0; i + 1 < context_size; ++i) {
    joined.text[i] = context[i];
  }
  joined.text[context_size - 1] = '\004';
  for (std::size_t i = 0; i < message_size; ++i) {
    joined.text[context_size + i] = message[i];
  }
  return joined;
}

} // namespace lpk::platform
