// Sanitizer options of the macOS test program, built into it so that they
// hold however it is started (CTest's test discovery included): the
// suppressions for the Objective-C runtime's own tables, which need full
// stack unwinding on malloc to match (libobjc has no frame pointers).
extern "C" const char* __asan_default_options() {
  return "fast_unwind_on_malloc=0";
}

extern "C" const char* __lsan_default_options() {
  return "suppressions=" OMBRIX_LSAN_SUPPRESSIONS ":print_suppressions=0";
}
