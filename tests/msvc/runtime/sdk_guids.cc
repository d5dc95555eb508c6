// The GDI+ image format GUIDs, which a Visual Studio build takes from the
// Windows SDK's libraries and Wine's import libraries lack: defined here,
// from the declarations of Wine's <gdiplus.h>.
#include <windows.h>

#include <initguid.h>

#include <gdiplus.h>
