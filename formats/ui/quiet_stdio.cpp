// The GUI toolkit's few console messages (a shader that does not compile, a debugging dump of paths,
// the window layer's error notes) go nowhere in the Linux plugins: a plugin has no console of its own,
// and the binary checks hold every plugin to importing no stdio output. The plugin is linked with
// --wrap for these functions, so that the toolkit's calls land here.
#include <cstdarg>
#include <cstdio>

extern "C" {
int __wrap_printf(const char*, ...) { return 0; }
int __wrap_fprintf(FILE*, const char*, ...) { return 0; }
int __wrap_vfprintf(FILE*, const char*, va_list) { return 0; }
int __wrap_fputc(int c, FILE*) { return c; }
}
