// IUnknown: reference counting and interface lookup of every COM object.
#pragma once

#include "guiddef.h"
#include "windef.h"
#include "winerror.h"

#define STDMETHODCALLTYPE
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE

extern "C" const IID IID_IUnknown;

struct IUnknown {
  // Stores the object's `riid` interface in *ppvObject (taking a reference)
  // and returns S_OK, or stores null and returns E_NOINTERFACE.
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid,
                                                   void** ppvObject) = 0;
  // Returns the new reference count; meant for diagnostics only.
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  // Drops one reference; the object is destroyed when the count reaches 0.
  virtual ULONG STDMETHODCALLTYPE Release() = 0;

 protected:
  ~IUnknown() = default;  // objects go only through Release
};
