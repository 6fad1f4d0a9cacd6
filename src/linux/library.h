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

// How loading a layer's libraries went; it is tried once per process.
enum class Loaded : unsigned char { not_yet, yes, no };

// Runs bind_all, which opens the libraries and binds every function the layer
// takes from them, on the first call only; true when it found them all.
template <typename BindAll> bool load(Loaded &loaded, BindAll bind_all) {
  if (loaded == Loaded::not_yet) {
    loaded = bind_all() ? Loaded::yes : Loaded::no;
  }
  return loaded == Loaded::yes;
}

} // namespace lpk::platform::library
