// Starts clang's shared TSan runtime before any other initialiser runs: linked
// with -z initfirst, the loader runs this first. Without it, the libstdc++ the
// runtime depends on starts first and calls into the runtime's not yet set up
// interceptors (as a static runtime's preinit entry would otherwise prevent).
void __tsan_init(void);

__attribute__((constructor)) static void ostraStartTsanFirst(void) {
  __tsan_init();
}
