// kernel32's global memory: movable blocks behind opaque handles. Every
// live block is registered, so a stale handle makes a call fail instead of
// touching freed memory, and tests can count what is still alive.
#include "global_memory.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "faults.h"

namespace {

// The record stays at one address for life, so the handle survives a resize that moves the bytes.
// Dropping the record frees them.
struct GlobalBlock {
  void* bytes = nullptr;  // from malloc; null for a block of 0 bytes
  size_t size = 0;
  unsigned locks = 0;
  ~GlobalBlock() { std::free(bytes); }
};

std::mutex& registryMutex() {
  static std::mutex m;
  return m;
}

// Keyed by handle, which is the block record's address.
std::unordered_map<HGLOBAL, std::unique_ptr<GlobalBlock>>& registry() {
  static auto* blocks =
      new std::unordered_map<HGLOBAL, std::unique_ptr<GlobalBlock>>;
  return *blocks;
}

// The caller holds registryMutex() for the lookup and for as long as it uses the result.
GlobalBlock* lookup(HGLOBAL h) {
  auto it = registry().find(h);
  return it == registry().end() ? nullptr : it->second.get();
}

}  // namespace

namespace win32 {

bool resizeGlobalBlock(HGLOBAL h, size_t size) {
  std::lock_guard<std::mutex> lock(registryMutex());
  GlobalBlock* block = lookup(h);
  if (block == nullptr) return false;
  if (size == block->size) return true;
  // For an empty block realloc gets null and acts as malloc. On failure the old bytes remain
  // valid, so the record is updated only after the check. Success may move them, so a pointer from
  // an earlier GlobalLock must not be used afterwards.
  void* bytes = size == 0 ? nullptr : std::realloc(block->bytes, size);
  if (size != 0 && bytes == nullptr) return false;
  if (size == 0) std::free(block->bytes);
  // realloc leaves the added tail unset: growing from 4 to 10 bytes clears bytes 4 to 9.
  if (size > block->size) {
    std::memset(static_cast<uint8_t*>(bytes) + block->size, 0,
                size - block->size);
  }
  block->bytes = bytes;
  block->size = size;
  return true;
}

LiveGlobalBlocks liveGlobalBlocks() {
  std::lock_guard<std::mutex> lock(registryMutex());
  LiveGlobalBlocks counts;
  for (const auto& entry : registry()) {
    ++counts.blocks;
    if (entry.second->locks != 0) ++counts.locked;
  }
  return counts;
}

}  // namespace win32

extern "C" {

HGLOBAL WINAPI GlobalAlloc(UINT uFlags, SIZE_T dwBytes) {
  // GMEM_MOVEABLE is required and GMEM_ZEROINIT optional; any other flag is refused.
  if ((uFlags & ~static_cast<UINT>(GMEM_MOVEABLE | GMEM_ZEROINIT)) != 0 ||
      (uFlags & GMEM_MOVEABLE) == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (win32::injectedFault("GlobalAlloc")) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto block = std::make_unique<GlobalBlock>();
  // A request for 0 bytes still yields a valid handle, with null bytes and size 0.
  if (dwBytes != 0) {
    block->bytes = (uFlags & GMEM_ZEROINIT) != 0 ? std::calloc(dwBytes, 1)
                                                 : std::malloc(dwBytes);
    if (block->bytes == nullptr) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    block->size = dwBytes;
  }
  auto handle = reinterpret_cast<HGLOBAL>(block.get());
  std::lock_guard<std::mutex> lock(registryMutex());
  registry().emplace(handle, std::move(block));
  return handle;
}

LPVOID WINAPI GlobalLock(HGLOBAL hMem) {
  if (win32::injectedFault("GlobalLock")) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(registryMutex());
  GlobalBlock* block = lookup(hMem);
  if (block == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // A block of 0 bytes has no memory to lock.
  if (block->bytes == nullptr) return nullptr;
  // Locks nest: each call returns the same pointer and needs its own GlobalUnlock.
  ++block->locks;
  return block->bytes;
}

BOOL WINAPI GlobalUnlock(HGLOBAL hMem) {
  std::lock_guard<std::mutex> lock(registryMutex());
  GlobalBlock* block = lookup(hMem);
  if (block == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (block->locks == 0) {
    SetLastError(ERROR_NOT_LOCKED);
    return FALSE;
  }
  // FALSE is also the answer when the last lock goes, and NO_ERROR tells that from a failure.
  // After two locks, the first unlock returns TRUE, the second FALSE with NO_ERROR, a third FALSE
  // with ERROR_NOT_LOCKED.
  if (--block->locks != 0) return TRUE;
  SetLastError(NO_ERROR);
  return FALSE;
}

SIZE_T WINAPI GlobalSize(HGLOBAL hMem) {
  std::lock_guard<std::mutex> lock(registryMutex());
  GlobalBlock* block = lookup(hMem);
  if (block == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // Also 0 for an empty block, but then the last error is left as it was.
  return block->size;
}

HGLOBAL WINAPI GlobalFree(HGLOBAL hMem) {
  // Declared outside the locked scope, so the memory is freed after the mutex is released. Success
  // returns null, failure the handle itself.
  std::unique_ptr<GlobalBlock> block;
  {
    std::lock_guard<std::mutex> lock(registryMutex());
    auto it = registry().find(hMem);
    if (it == registry().end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return hMem;
    }
    block = std::move(it->second);
    registry().erase(it);
  }
  return nullptr;
}

}  // extern "C"
