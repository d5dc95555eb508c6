// A module that imports functions of "node.exe" and "iojs.exe" by
// delay-loading, as the addon imports the host's, with the addon's hook
// linked in: loaded into the conformance program, its imports must bind to
// that program, whatever it is called.
extern "C" int hostAnswer();
extern "C" int hostOtherAnswer();

extern "C" __declspec(dllexport) int probeNodeImport() { return hostAnswer(); }
extern "C" __declspec(dllexport) int probeIojsImport() {
  return hostOtherAnswer();
}
