// Starts clang's shared TSan runtime before any other initialiser: linked with
// -z initfirst, this library is initialised first. Otherwise the libstdc++ the
// runtime depends on starts first and calls the runtime's interceptors before
// they are set up. (A static runtime does the same with a preinit entry.)
void __tsan_init(void);

__attribute__((constructor)) static void ostraStartTsanFirst(void) {
  __tsan_init();
}
