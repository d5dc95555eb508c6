/*
 * Owns the live device contexts and bitmaps and resolves handles to them. Registering moves an
 * object into its table and returns its address as the handle. Lookups lend a raw pointer that is
 * good only while the object stays registered, and unregistering hands ownership back, so a caller
 * that drops the result destroys the object. The stock bitmap is shared and stays outside the
 * tables.
 */
#include "gdi_objects.h"

#include <unordered_map>

namespace win32 {
namespace {

std::unordered_map<HDC, std::unique_ptr<DeviceContext>>& dcs() {
  // Never destroyed, so code still running at process exit finds a valid table.
  static auto* table =
      new std::unordered_map<HDC, std::unique_ptr<DeviceContext>>;
  return *table;
}

std::unordered_map<HGDIOBJ, std::unique_ptr<Bitmap>>& bitmaps() {
  static auto* table = new std::unordered_map<HGDIOBJ, std::unique_ptr<Bitmap>>;
  return *table;
}

}  // namespace

std::mutex& gdiMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

HDC registerDC(std::unique_ptr<DeviceContext> dc) {
  // Taken before the move, which leaves dc null.
  HDC handle = reinterpret_cast<HDC>(dc.get());
  dcs().emplace(handle, std::move(dc));
  return handle;
}

DeviceContext* lookupDC(HDC hdc) {
  auto it = dcs().find(hdc);
  return it == dcs().end() ? nullptr : it->second.get();
}

std::unique_ptr<DeviceContext> unregisterDC(HDC hdc) {
  auto it = dcs().find(hdc);
  if (it == dcs().end()) return nullptr;
  std::unique_ptr<DeviceContext> dc = std::move(it->second);
  dcs().erase(it);
  return dc;
}

HBITMAP registerBitmap(std::unique_ptr<Bitmap> bitmap) {
  HGDIOBJ handle = reinterpret_cast<HGDIOBJ>(bitmap.get());
  bitmaps().emplace(handle, std::move(bitmap));
  return reinterpret_cast<HBITMAP>(handle);
}

Bitmap* lookupBitmap(HGDIOBJ h) {
  // No table holds the stock bitmap, so it is matched here; unregisterBitmap finds nothing for it.
  if (h == reinterpret_cast<HGDIOBJ>(stockBitmap())) return stockBitmap();
  auto it = bitmaps().find(h);
  return it == bitmaps().end() ? nullptr : it->second.get();
}

std::unique_ptr<Bitmap> unregisterBitmap(HGDIOBJ h) {
  auto it = bitmaps().find(h);
  if (it == bitmaps().end()) return nullptr;
  std::unique_ptr<Bitmap> bitmap = std::move(it->second);
  bitmaps().erase(it);
  return bitmap;
}

bool isSelected(const Bitmap* bitmap) {
  for (auto& [handle, dc] : dcs()) {
    if (dc->selected == bitmap) return true;
  }
  return false;
}

LiveGdiObjects liveGdiObjects() {
  // The mutex is not recursive: a caller must not hold it already.
  std::lock_guard<std::mutex> lock(gdiMutex());
  LiveGdiObjects counts;
  for (auto& [handle, dc] : dcs()) {
    if (dc->screen) {
      ++counts.screenDeviceContexts;
    } else {
      ++counts.memoryDeviceContexts;
    }
  }
  counts.bitmaps = static_cast<int>(bitmaps().size());
  return counts;
}

Bitmap* stockBitmap() {
  static Bitmap* stock = [] {
    auto* b = new Bitmap;
    b->width = 1;
    b->height = 1;
    b->bitsPerPixel = 1;
    // One 1-bit pixel rounds up to a 16-bit word, so 2 bytes.
    b->widthBytes = 2;
    b->bits.reset(static_cast<uint8_t*>(std::calloc(2, 1)), std::free);
    b->blank = false;
    b->stock = true;
    return b;
  }();
  return stock;
}

}  // namespace win32
