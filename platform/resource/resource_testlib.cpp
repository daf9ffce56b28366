// A shared library that carries resources, for the resource tests.
extern "C" __attribute__((visibility("default"))) int nv_resource_testlib_marker() { return 42; }
