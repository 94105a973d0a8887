// The sanitizers' settings in the checked builds (QVX_SANITIZE, QVX_FUZZ).
// Every program that links qvxcore has them built in, so that they hold
// however it is started: by ctest, by a test under a pseudo-terminal, by
// hand. ASAN_OPTIONS and UBSAN_OPTIONS in the environment override them.
//
// Leaks are checked when a process ends by exit() or a return from main:
// the test runner and any forked child that ends so (LeakSanitizer handles
// a child's copy of the heap). The utility, its break handler and the
// children that tests fork end by _exit(), which skips the check; that is
// what they mean to do, so it is left on. LeakSanitizer cannot run under
// ptrace: under gdb or strace, set ASAN_OPTIONS=detect_leaks=0.
//
// Reports go to standard error. A child under RLIMIT_FSIZE writes its
// report to the runner's pipe, which the limit does not cover; a log_path
// would put it in a file, where the limit could cut it off.

extern "C" {

// Also: a use of a stack object after its function returned, and a global
// read before its constructor ran.
__attribute__((visibility("default"))) const char* __asan_default_options() {
  return "detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:"
         "strict_init_order=1:strict_string_checks=1";
}

__attribute__((visibility("default"))) const char* __ubsan_default_options() {
  return "print_stacktrace=1:halt_on_error=1";
}
}
