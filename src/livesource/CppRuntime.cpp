// The few entry points of the C++ runtime that the library's code calls,
// served by the C runtime. With these, a MinGW-w64 build of a source DLL
// links nothing of libstdc++: in particular not its exception support,
// which brings the POSIX threads library and its TLS callback into the DLL
// and leaves a little memory behind at each unload. Other toolchains keep
// their own runtime.
#if defined(__MINGW32__)
#include <stdlib.h>

#include <new>

void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return malloc(size ? size : 1);
}

void operator delete(void* object) noexcept {
  free(object);
}

void operator delete(void* object, size_t) noexcept {
  free(object);
}

// Only a call through a half-built or half-destroyed object reaches this.
extern "C" void __cxa_pure_virtual() {  // NOLINT(bugprone-reserved-identifier): the ABI's name
  abort();
}
#endif
