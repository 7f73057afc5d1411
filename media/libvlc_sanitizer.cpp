// Linked into every program that plays media through libVLC (the service host
// and the playback tests): faults inside libVLC's own modules that a sanitizer
// build must not count against the program.
#if defined(__SANITIZE_ADDRESS__)
// libVLC's HTTP Dynamic Streaming probe runs on every input and strndup()s its
// peek with a length past the bytes the peek holds, reading beyond the buffer
// when they contain no zero byte. libVLC 3 has no option that keeps a module
// out of the automatic stream-filter probe (--stream-filter only adds filters
// after it), so only reports from inside that module are dropped.
extern "C" const char* __asan_default_suppressions() { return "interceptor_via_lib:libhds_plugin.so\n"; }
#endif
