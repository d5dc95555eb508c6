// The members of the standard exception classes that libc++ declares and
// its library (or vcruntime, which it is built without here) defines, and
// the virtual table of type_info, which every RTTI type descriptor names
// and which a Visual Studio build takes from its static run time.
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <typeinfo>

namespace std {

exception::~exception() noexcept {}
const char* exception::what() const noexcept { return "std::exception"; }

bad_alloc::bad_alloc() noexcept {}
bad_alloc::~bad_alloc() noexcept {}
const char* bad_alloc::what() const noexcept { return "std::bad_alloc"; }

bad_array_new_length::bad_array_new_length() noexcept {}
bad_array_new_length::~bad_array_new_length() noexcept {}
const char* bad_array_new_length::what() const noexcept {
  return "bad_array_new_length";
}

// Each copy of an exception's message owns its own bytes; a copy that
// cannot be had leaves a fixed text, as a copy may not throw.
namespace {
const char kNoMessage[] = "(no memory for the message)";

const char* copyOf(const char* text) {
  const size_t size = strlen(text) + 1;
  char* copy = static_cast<char*>(malloc(size));
  if (copy == nullptr) return kNoMessage;
  return static_cast<const char*>(memcpy(copy, text, size));
}

void release(const char* text) {
  if (text != kNoMessage) free(const_cast<char*>(text));
}
}  // namespace

__libcpp_refstring::__libcpp_refstring(const char* msg)
    : __imp_(copyOf(msg)) {}
__libcpp_refstring::__libcpp_refstring(const __libcpp_refstring& s) noexcept
    : __imp_(copyOf(s.__imp_)) {}
__libcpp_refstring& __libcpp_refstring::operator=(
    const __libcpp_refstring& s) noexcept {
  if (this != &s) {
    release(__imp_);
    __imp_ = copyOf(s.__imp_);
  }
  return *this;
}
__libcpp_refstring::~__libcpp_refstring() { release(__imp_); }

logic_error::logic_error(const char* msg) : __imp_(msg) {}
logic_error::logic_error(const logic_error&) noexcept = default;
logic_error& logic_error::operator=(const logic_error&) noexcept = default;
logic_error::~logic_error() noexcept {}
const char* logic_error::what() const noexcept { return __imp_.c_str(); }

length_error::~length_error() noexcept {}
out_of_range::~out_of_range() noexcept {}

}  // namespace std

namespace {
// type_info objects are the compiler's, never destroyed through the table.
void __cdecl typeInfoDeletingDestructor() {}
}  // namespace

// The table's one slot, under the name the compiler gives it.
extern "C" void* const typeInfoVftable[1] __asm__("??_7type_info@@6B@") = {
    reinterpret_cast<void*>(&typeInfoDeletingDestructor)};
