#include "OmbrixCore.h"

#import "ZavOmbrixCore.h"

WindowList OmbrixCore::getDesktopWindowBounds(std::string* failure) {
  return c_getDesktopWindowBounds(failure);
}

int64_t OmbrixCore::captureScreen(unsigned char** data, void** owner,
                                  int64_t maxBytes, std::string* failure) {
  auto* priv = new OmbrixCorePriv();
  const int64_t count = priv->captureScreen(data, owner, maxBytes, failure);
  delete priv;
  return count;
}

void OmbrixCore::releaseScreenShot(void* owner) { c_releaseScreenShot(owner); }

int64_t OmbrixCorePriv::captureScreen(unsigned char** data, void** owner,
                                      int64_t maxBytes, std::string* failure) {
  return c_captureScreen(data, owner, maxBytes, failure);
}
