// The family tests' entry point: every Linux member is loaded (by path, as a host does) on first use.
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest/doctest.h>
