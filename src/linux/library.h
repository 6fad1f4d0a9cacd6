// Shared libraries a keyboard layer opens on first use, so that usage and messages load only libc.
#pragma once

#include <dlfcn.h>

namespace lpk::platform::library {

// Opens the library, or gives null when it is not installed.
inline void *open(char const *name) { return dlopen(name, RTLD_NOW | RTLD_LOCAL); }

// Points the function (or object) pointer at the library's symbol; false when missing.
template <typename Pointer> bool bind(void *library, char const *name, Pointer &pointer) {
  pointer = reinterpret_cast<Pointer>(dlsym(library, name));
  return pointer != nullptr;
}

} // namespace lpk::platform::library
