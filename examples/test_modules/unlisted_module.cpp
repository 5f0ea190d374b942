// A shared library that exports no type listing, for the code-module tests.
extern "C" __attribute__((visibility("default"))) int UnlistedModuleAnswer() {
  return 7;
}
