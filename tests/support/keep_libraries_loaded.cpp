// Linked into the programs of sanitizer builds only. Libraries opened at run time (the GL driver
// that SDL and Mesa load and close again) stay loaded until the process ends, so the leak check
// at exit can name the library a leak comes from and the suppressions can match it by name.
extern "C" int dlclose(void*) { return 0; }
