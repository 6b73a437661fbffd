// The extension zd_deess._engine: each of its files binds what it is for.
#include "binding.h"

PYBIND11_MODULE(_engine, m) {
    m.doc() = "The de-esser engine, compiled in; use the zd_deess package.";
    // The docstrings carry their own signature lines, with the keywords as users pass them.
    py::options options;
    options.disable_function_signatures();
    zdpy::bindStreams(m);
    zdpy::bindFiles(m);
    zdpy::bindSettings(m);
}
