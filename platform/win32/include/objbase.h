// COM base services of ole32: memory streams over global memory blocks,
// and new GUIDs.
#pragma once

#include "objidl.h"
#include "winbase.h"

extern "C" {

// Makes a stream over the movable block `hGlobal` (null: a new empty
// block the stream allocates) and stores it, with one reference, in
// *ppstm. The stream starts at position 0 and its size is the block's.
// With fDeleteOnRelease the final Release frees the block; otherwise the
// caller keeps it and frees it after the stream is gone. Returns S_OK, or
// E_INVALIDARG for a null ppstm or a handle that names no block, or
// E_OUTOFMEMORY; then *ppstm is null and the block is untouched.
HRESULT WINAPI CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease,
                                     LPSTREAM* ppstm);

// Stores in *phglobal the block under a stream made by
// CreateStreamOnHGlobal. E_INVALIDARG for any other stream.
HRESULT WINAPI GetHGlobalFromStream(LPSTREAM pstm, HGLOBAL* phglobal);

// Stores a new GUID in *pguid: version 4, its 122 other bits random, from
// the host's random source (getrandom), as the platform draws them from its
// own. S_OK; E_INVALIDARG for a null pguid; E_FAIL when the source cannot
// be read.
HRESULT WINAPI CoCreateGuid(GUID* pguid);

}  // extern "C"
