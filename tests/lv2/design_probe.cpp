// Linked into the instrumented plugin with -Wl,--wrap=deess_design: every call of the design library
// from the plugin is reported to the host program (the test host defines zd_probe_design_called and
// tells whether it came from inside run()), then made as usual.
#include "deess_design.h"

extern "C" {
DeessStatus __real_deess_design(const DeessSettings* settings, DeessDesign* design, char* message,
                                size_t size);
__attribute__((weak)) void zd_probe_design_called(void);

DeessStatus __wrap_deess_design(const DeessSettings* settings, DeessDesign* design, char* message,
                                size_t size) {
    if (zd_probe_design_called != nullptr) zd_probe_design_called();
    return __real_deess_design(settings, design, message, size);
}
}
