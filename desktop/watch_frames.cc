#include "watch_frames.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace ombrix {
namespace {

// The most rectangles a frame's damage lists: past it the list becomes its
// bounding rectangle, which covers all it held (more is re-read, never
// less).
constexpr size_t kMaxDamageRects = 64;

// The most free blocks a watch keeps besides its newest frame's: a
// released frame's block is free at once, so a few serve every frame; more
// (left by a consumer that held many frames) are freed.
constexpr size_t kFreeBlocksKept = 2;

// Adds `r` (not empty) to `list`, keeping the list within kMaxDamageRects.
void addTo(std::vector<Rect>* list, const Rect& r) {
  if (r.width <= 0 || r.height <= 0) return;
  list->push_back(r);
  if (list->size() <= kMaxDamageRects) return;
  int64_t left = r.x, top = r.y;
  int64_t right = int64_t{r.x} + r.width, bottom = int64_t{r.y} + r.height;
  for (const Rect& d : *list) {
    left = std::min<int64_t>(left, d.x);
    top = std::min<int64_t>(top, d.y);
    right = std::max(right, int64_t{d.x} + d.width);
    bottom = std::max(bottom, int64_t{d.y} + d.height);
  }
  list->assign({Rect{static_cast<int32_t>(left), static_cast<int32_t>(top),
                     static_cast<int32_t>(right - left),
                     static_cast<int32_t>(bottom - top)}});
}

bool sameRect(const Rect& a, const Rect& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// Whether one of `rects` holds all of `r`: its pixels are read anyway.
bool coveredBy(const std::vector<Rect>& rects, const Rect& r) {
  for (const Rect& c : rects) {
    if (c.x <= r.x && c.y <= r.y &&
        int64_t{c.x} + c.width >= int64_t{r.x} + r.width &&
        int64_t{c.y} + c.height >= int64_t{r.y} + r.height) {
      return true;
    }
  }
  return false;
}

// Copies `r` (within `area`) from one block of `area` to another.
void copyArea(const uint8_t* from, uint8_t* to, const Rect& area, size_t stride,
              const Rect& r) {
  for (int32_t y = r.y; y < r.y + r.height; ++y) {
    const size_t at = static_cast<size_t>(y - area.y) * stride +
                      static_cast<size_t>(r.x - area.x) * 4;
    std::memcpy(to + at, from + at, static_cast<size_t>(r.width) * 4);
  }
}

// A watched monitor whose area can no longer be read (deleted, or off
// the screen) has gone: the watch ends rather than read another area.
bool monitorGone(const CaptureTarget& target, Failure* failure) {
  if (target.kind == CaptureTarget::Kind::kMonitor &&
      failure->code == "ERR_OUT_OF_BOUNDS") {
    failure->code = "ERR_MONITOR_GONE";
    failure->message = "the monitor \"" + target.monitor +
                       "\" the watch reads is gone (" + failure->message + ")";
  }
  return false;
}

double nowMs() {
  using namespace std::chrono;
  return duration<double, std::milli>(system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

WatchFrames::WatchFrames(CaptureTarget target, std::unique_ptr<DamageFeed> feed,
                         size_t maxPending)
    : target_(std::move(target)),
      maxPending_(maxPending),
      feed_(std::move(feed)) {}

WatchFrames::~WatchFrames() {
  for (auto& b : blocks_) std::free(b->pixels);
}

bool WatchFrames::collect(Failure* failure) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_ || feed_ == nullptr) return true;
  std::vector<Rect> taken;
  if (!feed_->take(&taken, failure)) return false;
  for (const Rect& r : taken) addTo(&pending_, r);
  return true;
}

bool WatchFrames::ready() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return false;
  if (first_) return true;
  if (pending_.empty()) return false;
  size_t held = 0;
  for (auto& b : blocks_) held += b->held ? 1 : 0;
  return held < maxPending_;
}

int64_t WatchFrames::pendingPixels() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (first_ || latest_ == nullptr) return INT64_MAX;
  int64_t pixels = 0;
  for (const Rect& r : pending_) pixels += int64_t{r.width} * r.height;
  return pixels;
}

WatchBlock* WatchFrames::freeBlockLocked(size_t size) {
  // The free block with the least to bring up to date.
  WatchBlock* best = nullptr;
  for (auto& b : blocks_) {
    if (b->held || b->retired || b->size != size) continue;
    if (best == nullptr || b->stale.size() < best->stale.size()) {
      best = b.get();
    }
  }
  return best;
}

void WatchFrames::dropFreeBlocksLocked() {
  // A free block some Buffer still shows is freed as the last goes.
  for (auto& b : blocks_) {
    if (b->held) continue;
    b->retired = true;
    if (latest_ == b.get()) latest_ = nullptr;
  }
  blocks_.erase(std::remove_if(blocks_.begin(), blocks_.end(),
                               [&](const std::unique_ptr<WatchBlock>& b) {
                                 if (!b->retired || !b->shownBy.empty()) {
                                   return false;
                                 }
                                 std::free(b->pixels);
                                 memoryChange_ -= static_cast<int64_t>(b->size);
                                 return true;
                               }),
                blocks_.end());
}

void WatchFrames::settleLocked(
    std::vector<std::unique_ptr<WatchBlock>>::iterator it) {
  WatchBlock* b = it->get();
  if (b->held) return;
  if (!b->retired && b != latest_) {
    const auto freeBlocks =
        std::count_if(blocks_.begin(), blocks_.end(),
                      [&](const std::unique_ptr<WatchBlock>& o) {
                        return !o->held && !o->retired && o.get() != latest_;
                      });
    // One of another size than the newest frame's is not reused.
    b->retired = (latest_ != nullptr && b->size != latest_->size) ||
                 static_cast<size_t>(freeBlocks) > kFreeBlocksKept;
  }
  if (closed_) b->retired = true;
  if (!b->retired || !b->shownBy.empty()) return;
  std::free(b->pixels);
  memoryChange_ -= static_cast<int64_t>(b->size);
  if (latest_ == b) latest_ = nullptr;
  blocks_.erase(it);
}

bool WatchFrames::knownArea(Rect* area) {
  std::lock_guard<std::mutex> lock(mutex_);
  return !closed_ && feed_ != nullptr && feed_->knownArea(target_, area);
}

bool WatchFrames::produce(WatchFrame* frame, Failure* failure) {
  if (!beginProducing()) return true;
  // Run as the locks below are let go: finishes a close() asked for
  // meanwhile.
  struct End {
    WatchFrames* frames;
    WatchFrame* frame;
    ~End() { frames->endProducing(frame); }
  } end{this, frame};
  Backend& backend = platformBackend();
  Rect area;
  if (!knownArea(&area) && !backend.targetArea(target_, &area, failure)) {
    return monitorGone(target_, failure);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return true;
  size_t stride = stride_;
  std::vector<Rect> damage;
  const bool whole = first_ || latest_ == nullptr || !sameRect(area, area_);
  if (whole) {
    // The first frame, or the target changed size or place (a monitor
    // changed): a whole read into a block of the new size.
    Image image;
    if (!backend.capture(target_, &image, failure)) {
      return monitorGone(target_, failure);
    }
    // The image's own bounds and layout: the target may have changed
    // since targetArea.
    area = image.bounds;
    stride = image.stride;
    if (latest_ != nullptr && latest_->size != image.size) {
      dropFreeBlocksLocked();
    }
    WatchBlock* block = freeBlockLocked(image.size);
    if (block == nullptr) {
      blocks_.push_back(std::make_unique<WatchBlock>());
      block = blocks_.back().get();
      block->size = image.size;
      block->pixels = image.pixels;
      memoryChange_ += static_cast<int64_t>(image.size);
    } else {
      std::memcpy(block->pixels, image.pixels, image.size);
      std::free(image.pixels);
    }
    for (auto& b : blocks_) {
      b->stale.clear();
      if (b.get() != block) b->stale.push_back(area);
    }
    latest_ = block;
    area_ = area;
    stride_ = stride;
    scale_ = image.scale;
    pending_.clear();
    first_ = false;
    damage.push_back(area);
  } else {
    for (const Rect& r : pending_) {
      const Rect part = intersect(r, area);
      if (part.width > 0 && part.height > 0) addTo(&damage, part);
    }
    pending_.clear();
    if (damage.empty()) return true;
    const size_t size = latest_->size;
    WatchBlock* block = freeBlockLocked(size);
    if (block == nullptr) {
      auto* pixels = static_cast<uint8_t*>(std::malloc(size));
      if (pixels == nullptr) {
        failure->code = "ERR_OUT_OF_MEMORY";
        failure->message =
            "no memory for a frame of " + std::to_string(size) + " bytes";
        return false;
      }
      blocks_.push_back(std::make_unique<WatchBlock>());
      block = blocks_.back().get();
      block->size = size;
      block->pixels = pixels;
      block->stale.assign({area});
      memoryChange_ += static_cast<int64_t>(size);
    }
    // What changed since the block's pixels, but not now, comes from the
    // newest frame's memory; what changed now, from the screen.
    if (block != latest_) {
      for (const Rect& r : block->stale) {
        if (!coveredBy(damage, r)) {
          copyArea(latest_->pixels, block->pixels, area, stride, r);
        }
      }
    }
    Image image;
    image.pixels = block->pixels;
    image.size = size;
    image.width = area.width;
    image.height = area.height;
    image.stride = stride;
    image.bounds = area;
    for (const Rect& r : damage) {
      if (!feed_->read(r, &image, failure)) {
        // The block's pixels are now partly read: nothing of it is known.
        block->stale.assign({area});
        for (const Rect& d : damage) addTo(&pending_, d);
        return false;
      }
    }
    block->stale.clear();
    for (auto& b : blocks_) {
      if (b.get() == block) continue;
      for (const Rect& r : damage) addTo(&b->stale, r);
    }
    latest_ = block;
  }
  latest_->held = true;
  latest_->lending = ++lendings_;
  latest_->shownBy.push_back(latest_->lending);
  frame->block = latest_;
  frame->lending = latest_->lending;
  frame->width = area.width;
  frame->height = area.height;
  frame->stride = stride;
  frame->bounds = area;
  frame->scale = scale_;
  frame->damage = std::move(damage);
  frame->timestamp = nowMs();
  return true;
}

bool WatchFrames::giveBack(const uint8_t* pixels) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = blocks_.begin(); it != blocks_.end(); ++it) {
    if ((*it)->pixels != pixels || !(*it)->held) continue;
    (*it)->held = false;
    settleLocked(it);
    return true;
  }
  return false;
}

bool WatchFrames::collected(const uint8_t* pixels, uint64_t lending) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = blocks_.begin(); it != blocks_.end(); ++it) {
    WatchBlock* b = it->get();
    auto shown = std::find(b->shownBy.begin(), b->shownBy.end(), lending);
    if (b->pixels != pixels || shown == b->shownBy.end()) continue;
    b->shownBy.erase(shown);
    // A later lending of the block is not this Buffer's to end.
    const bool current = b->lending == lending;
    if (current) b->held = false;
    settleLocked(it);
    return current;
  }
  return false;
}

bool WatchFrames::beginProducing() {
  std::lock_guard<std::mutex> lock(closingMutex_);
  if (closing_) return false;
  producing_ = true;
  return true;
}

void WatchFrames::endProducing(WatchFrame* frame) {
  {
    std::lock_guard<std::mutex> lock(closingMutex_);
    producing_ = false;
    if (!closing_) return;
  }
  // Closed while it read: no one takes the frame, and the close left to
  // this read is done here.
  std::lock_guard<std::mutex> lock(mutex_);
  if (frame->block != nullptr) {
    frame->block->held = false;
    frame->block->shownBy.pop_back();
    *frame = WatchFrame();
  }
  closeLocked();
}

void WatchFrames::close() {
  {
    std::lock_guard<std::mutex> lock(closingMutex_);
    closing_ = true;
    if (producing_) return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  closeLocked();
}

void WatchFrames::closeLocked() {
  closed_ = true;
  feed_.reset();
  pending_.clear();
  dropFreeBlocksLocked();
}

bool WatchFrames::closed() {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_;
}

int64_t WatchFrames::takeMemoryChange() { return memoryChange_.exchange(0); }

}  // namespace ombrix
