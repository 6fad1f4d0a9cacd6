// Test helper: lpk.exe's code entered through an absolute address, so that the
// relocation test has one fix-up whose loss it must notice.
//
// lpk.exe itself holds no absolute address; this image holds exactly one, the
// pointer below, which ld lists in a base relocation block of its own. Moved
// to another base without that fix-up, the call goes to where the image no
// longer is.

extern "C" [[noreturn]] void mainCRTStartup();

namespace {

using Entry = void (*)();
// Read-only data, like any table of pointers lpk might come to hold.
Entry const entry = mainCRTStartup;

} // namespace

extern "C" [[noreturn]] void absolute_entry() {
  // A volatile read, so that the compiler cannot call mainCRTStartup directly.
  (*static_cast<Entry const volatile *>(&entry))();
  __builtin_unreachable();
}
