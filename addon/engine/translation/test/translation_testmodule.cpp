// A shared library that only carries the language packs as resources (for the tests).
extern "C" int mrg_translation_testmodule() { return 1; }
