// Binding a shared library's functions by name, for the layers that load their library on first use.
#pragma once

#include <dlfcn.h>

namespace lpk::platform {

// Sets the typed pointer to the library's function; false when it has none of that name.
template <typename Function> bool bind(void *library, char const *name, Function &function) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  return function != nullptr;
}

} // namespace lpk::platform
