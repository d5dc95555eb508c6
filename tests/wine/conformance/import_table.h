// Routing this program's own imports through wrappers, by rewriting entries
// of its import address table, as interception libraries do: the module's
// routines, linked into the program, then call the wrappers.
#pragma once

// Points the program's import of `name` from `dll` at `wrapper` and stores
// the platform's function in *real. False if the program imports no such
// function.
bool routeImport(const char* dll, const char* name, void* wrapper, void** real);
