// Translation for the Linux command's own messages.
#pragma once

namespace lpk::platform {

// The message in the user's language and charset, or the English one.
char const *translate(char const *message);

// As translate, for "context\004message"; without a translation, the message alone.
char const *translate_in_context(char const *context_and_message);

} // namespace lpk::platform
