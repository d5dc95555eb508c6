// The stand-in's security descriptor of a file: what GetFileSecurityW hands
// out and CreateFileW accepts, its bytes opaque to callers.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstring>

namespace win32 {

struct FileSecurity {
  static constexpr uint32_t kMagic = 0x3144534f;  // "OSD1"
  uint32_t magic = kMagic;
  uint32_t uid = 0, gid = 0;
  uint32_t mode = 0;    // permission bits
  uint32_t hasAcl = 0;  // named users or groups have access of their own
};

// The descriptor at `bytes`, or false when it is none of ours.
inline bool readFileSecurity(const void* bytes, FileSecurity* out) {
  if (bytes == nullptr) return false;
  std::memcpy(out, bytes, sizeof *out);
  return out->magic == FileSecurity::kMagic;
}

}  // namespace win32
