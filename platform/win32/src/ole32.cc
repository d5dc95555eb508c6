// ole32: memory streams over movable global memory blocks, the interface
// identifiers, and new GUIDs.
#include <sys/random.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

#include "faults.h"
#include "global_memory.h"
#include "live_objects.h"
#include "objbase.h"

extern "C" {
// {00000000-0000-0000-C000-000000000046}
const IID IID_IUnknown = {0x00000000,
                          0x0000,
                          0x0000,
                          {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {0C733A30-2A1C-11CE-ADE5-00AA0044773D}
const IID IID_ISequentialStream = {
    0x0C733A30,
    0x2A1C,
    0x11CE,
    {0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D}};
// {0000000C-0000-0000-C000-000000000046}
const IID IID_IStream = {0x0000000C,
                         0x0000,
                         0x0000,
                         {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
}  // extern "C"

namespace {

// Raised by the HGlobalStream constructor and lowered by its destructor, so it drops only once a
// stream's last reference is gone. Being atomic, it stays right when streams come and go on
// several threads.
std::atomic<int> liveStreams{0};

// A stream over one global block: the block's size is the stream's size,
// writes past the end grow the block. The position is the stream's own.
class HGlobalStream final : public IStream {
 public:
  HGlobalStream(HGLOBAL block, bool deleteOnRelease)
      : block_(block), deleteOnRelease_(deleteOnRelease) {
    ++liveStreams;
  }

  HGLOBAL block() const { return block_; }

  // The only interfaces answered are the stream's own and its two bases. On success the caller
  // gets a new reference that it must release; for anything else the out pointer is nulled.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppvObject) override {
    if (ppvObject == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ISequentialStream ||
        riid == IID_IStream) {
      AddRef();
      *ppvObject = static_cast<IStream*>(this);
      return S_OK;
    }
    *ppvObject = nullptr;
    return E_NOINTERFACE;
  }

  STDMETHODIMP_(ULONG) AddRef() override { return ++references_; }

  STDMETHODIMP_(ULONG) Release() override {
    // The decremented value is kept in a local because the object may be gone by the return.
    // Testing the result of the atomic decrement lets exactly one caller see zero and delete.
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  STDMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    if (pcbRead != nullptr) *pcbRead = 0;
    if (pv == nullptr) return STG_E_INVALIDPOINTER;
    const uint64_t size = GlobalSize(block_);
    // A position at or past the end gives 0, which also keeps size - position_ from wrapping. With
    // size 10, position 7 and cb 5 the count is 3.
    const uint64_t count =
        position_ >= size ? 0 : std::min<uint64_t>(cb, size - position_);
    if (count != 0) {
      const auto* bytes = static_cast<const uint8_t*>(GlobalLock(block_));
      if (bytes == nullptr) return E_FAIL;
      std::memcpy(pv, bytes + position_, count);
      GlobalUnlock(block_);
      position_ += count;
    }
    // A short read, even of nothing, is still S_OK, so callers learn of the end from the count.
    // CopyTo relies on this to stop.
    if (pcbRead != nullptr) *pcbRead = static_cast<ULONG>(count);
    return S_OK;
  }

  STDMETHODIMP Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
    if (pcbWritten != nullptr) *pcbWritten = 0;
    if (pv == nullptr) return STG_E_INVALIDPOINTER;
    if (cb == 0) return S_OK;
    // Computed in 64 bits, so adding a 32-bit count to a large position does not wrap. From
    // position 8, writing 4 bytes to a 10-byte block grows it to 12; a write inside the block
    // leaves its size alone.
    const uint64_t end = position_ + cb;
    if (end > GlobalSize(block_) &&
        !win32::resizeGlobalBlock(block_, static_cast<size_t>(end))) {
      return STG_E_MEDIUMFULL;
    }
    // Lock only after the resize: growing a movable block may move its bytes, so an earlier
    // pointer could be stale.
    auto* bytes = static_cast<uint8_t*>(GlobalLock(block_));
    if (bytes == nullptr) return STG_E_MEDIUMFULL;
    std::memcpy(bytes + position_, pv, cb);
    GlobalUnlock(block_);
    // The position moves only after the copy, so a failed write leaves it where it was.
    position_ = end;
    if (pcbWritten != nullptr) *pcbWritten = cb;
    return S_OK;
  }

  STDMETHODIMP Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin,
                    ULARGE_INTEGER* plibNewPosition) override {
    int64_t base;
    switch (dwOrigin) {
      case STREAM_SEEK_SET:
        base = 0;
        break;
      case STREAM_SEEK_CUR:
        base = static_cast<int64_t>(position_);
        break;
      case STREAM_SEEK_END:
        base = static_cast<int64_t>(GlobalSize(block_));
        break;
      default:
        return STG_E_INVALIDFUNCTION;
    }
    const int64_t move = dlibMove.QuadPart;
    // Refuses a target before the start (base 4, move -5) and a sum beyond INT64_MAX, tested by
    // subtraction because the signed addition itself would overflow. The position is then
    // unchanged. Going past the end is allowed: reads there return nothing and a write grows the
    // block.
    if ((move < 0 && base + move < 0) ||
        (move > 0 && move > INT64_MAX - base)) {
      return STG_E_INVALIDFUNCTION;
    }
    position_ = static_cast<uint64_t>(base + move);
    if (plibNewPosition != nullptr) plibNewPosition->QuadPart = position_;
    return S_OK;
  }

  STDMETHODIMP SetSize(ULARGE_INTEGER libNewSize) override {
    // The first test matters where size_t is narrower than 64 bits, as the cast would otherwise
    // cut the size down. The position is not adjusted, so after shrinking it may lie beyond the
    // end.
    if (libNewSize.QuadPart > SIZE_MAX ||
        !win32::resizeGlobalBlock(block_,
                                  static_cast<size_t>(libNewSize.QuadPart))) {
      return STG_E_MEDIUMFULL;
    }
    return S_OK;
  }

  STDMETHODIMP CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                      ULARGE_INTEGER* pcbWritten) override {
    if (pcbRead != nullptr) pcbRead->QuadPart = 0;
    if (pcbWritten != nullptr) pcbWritten->QuadPart = 0;
    if (pstm == nullptr) return STG_E_INVALIDPOINTER;
    uint8_t chunk[4096];
    uint64_t left = cb.QuadPart;
    // Copies from the current position through the stack buffer, advancing both streams. A request
    // for 10000 bytes, all present, goes as 4096, 4096 and 1808; a larger one than the data ends
    // at the empty read with S_OK. The totals are updated per chunk, so they also hold after a
    // failure midway.
    while (left != 0) {
      ULONG read = 0, written = 0;
      HRESULT hr = Read(
          chunk, static_cast<ULONG>(std::min<uint64_t>(left, sizeof chunk)),
          &read);
      if (FAILED(hr)) return hr;
      if (read == 0) break;
      if (pcbRead != nullptr) pcbRead->QuadPart += read;
      hr = pstm->Write(chunk, read, &written);
      if (pcbWritten != nullptr) pcbWritten->QuadPart += written;
      if (FAILED(hr)) return hr;
      left -= read;
    }
    return S_OK;
  }

  // A memory stream is not transacted: there is nothing to commit or undo.
  STDMETHODIMP Commit(DWORD) override { return S_OK; }
  STDMETHODIMP Revert() override { return S_OK; }

  // Region locks are not supported by memory streams.
  STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return STG_E_INVALIDFUNCTION;
  }
  STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return STG_E_INVALIDFUNCTION;
  }

  STDMETHODIMP Stat(STATSTG* pstatstg, DWORD) override {
    if (pstatstg == nullptr) return STG_E_INVALIDPOINTER;
    *pstatstg = STATSTG{};
    pstatstg->type = STGTY_STREAM;
    // Only the type and size are filled in; the other fields stay zero, and the flag argument is
    // ignored.
    pstatstg->cbSize.QuadPart = GlobalSize(block_);
    return S_OK;
  }

  // Clones (a second position over the same block) are not modelled: the
  // module never asks for one.
  STDMETHODIMP Clone(IStream** ppstm) override {
    if (ppstm != nullptr) *ppstm = nullptr;
    return E_NOTIMPL;
  }

 private:
  // Private, so outside code cannot delete a stream and must go through Release. Without
  // deleteOnRelease_ the block outlives the stream and whoever holds its handle must free it.
  ~HGlobalStream() {
    if (deleteOnRelease_) GlobalFree(block_);
    --liveStreams;
  }

  // Starts at one, the reference CreateStreamOnHGlobal hands to its caller.
  std::atomic<ULONG> references_{1};
  HGLOBAL block_;
  bool deleteOnRelease_;
  uint64_t position_ = 0;
};

}  // namespace

namespace win32 {
int liveStreamCount() { return liveStreams; }
}  // namespace win32

extern "C" {

HRESULT WINAPI CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease,
                                     LPSTREAM* ppstm) {
  if (ppstm == nullptr) return E_INVALIDARG;
  *ppstm = nullptr;
  if (win32::injectedFault("CreateStreamOnHGlobal")) return E_OUTOFMEMORY;
  bool ownBlock = false;
  if (hGlobal == nullptr) {
    hGlobal = GlobalAlloc(GMEM_MOVEABLE, 0);
    if (hGlobal == nullptr) return E_OUTOFMEMORY;
    // Remembered only for the failure path below; once the stream exists, fDeleteOnRelease alone
    // decides who frees the block, even one allocated here.
    ownBlock = true;
  } else if (GlobalSize(hGlobal) == 0 &&
             !win32::resizeGlobalBlock(hGlobal, 0)) {
    // A size of 0 can mean an empty block or a bad handle; resizing to 0 succeeds only for the
    // former and changes nothing there.
    return E_INVALIDARG;  // names no block
  }
  auto* stream = new (std::nothrow) HGlobalStream(hGlobal, fDeleteOnRelease);
  if (stream == nullptr) {
    if (ownBlock) GlobalFree(hGlobal);
    return E_OUTOFMEMORY;
  }
  *ppstm = stream;
  return S_OK;
}

HRESULT WINAPI GetHGlobalFromStream(LPSTREAM pstm, HGLOBAL* phglobal) {
  if (phglobal == nullptr) return E_INVALIDARG;
  *phglobal = nullptr;
  // The cast yields null for a null pointer and for any other IStream implementation, so both are
  // refused. The handle returned is still the stream's: no reference or ownership passes with it.
  auto* stream = dynamic_cast<HGlobalStream*>(pstm);
  if (stream == nullptr) return E_INVALIDARG;
  *phglobal = stream->block();
  return S_OK;
}

}  // extern "C"

extern "C" {

HRESULT WINAPI CoCreateGuid(GUID* pguid) {
  if (pguid == nullptr) return E_INVALIDARG;
  uint8_t bytes[16];
  for (size_t got = 0; got < sizeof bytes;) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    // An interrupted call is retried with got unchanged, and a short one continues after the bytes
    // already received.
    if (n < 0 && errno != EINTR) return E_FAIL;
    if (n > 0) got += static_cast<size_t>(n);
  }
  GUID id;
  std::memcpy(&id.Data1, bytes, 4);
  std::memcpy(&id.Data2, bytes + 4, 2);
  std::memcpy(&id.Data3, bytes + 6, 2);
  std::memcpy(id.Data4, bytes + 8, 8);
  // Sets the version 4 (random) mark in the top four bits, so 0xABCD becomes 0x4BCD. The next line
  // sets the top two bits to the standard variant, 10, so 0xFF becomes 0xBF. The other 122 bits
  // stay random.
  id.Data3 = static_cast<WORD>((id.Data3 & 0x0FFF) | 0x4000);
  id.Data4[0] = static_cast<BYTE>((id.Data4[0] & 0x3F) | 0x80);
  *pguid = id;
  return S_OK;
}

}  // extern "C"
