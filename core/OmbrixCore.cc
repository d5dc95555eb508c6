/*
 * Forwards each call to the c_ functions, a capture by way of a short-lived OmbrixCorePriv.
 */
#include "OmbrixCore.h"

#include "ZavOmbrixCore.h"

WindowList OmbrixCore::getDesktopWindowBounds() {
  return c_getDesktopWindowBounds();
}

int64_t OmbrixCore::captureScreen(unsigned char** data, void** owner) {
  auto* priv = new OmbrixCorePriv();
  const int64_t count = priv->captureScreen(data, owner);
  // priv holds no state, so deleting it leaves the captured block alone.
  delete priv;
  return count;
}

void OmbrixCore::releaseScreenShot(void* owner) { c_releaseScreenShot(owner); }

int64_t OmbrixCorePriv::captureScreen(unsigned char** data, void** owner) {
  return c_captureScreen(data, owner);
}
