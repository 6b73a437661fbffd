// libFuzzer target: the plugin core driven by an event stream (plugin_events.h) on one thread, designs
// run where the stream asks for them, as a host's worker would run them between two blocks. The core and
// the engine (the x86-64 member's configuration) are compiled in and instrumented.
#include <cstdio>
#include <cstdlib>

#include "plugin_events.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzcase::Cursor in(data, size);
    const std::unique_ptr<zd::plugin::Core> core = fuzzcase::EventPlayer::makeCore(in);
    if (!core->ok()) return 0;
    fuzzcase::Host host;
    fuzzcase::EventPlayer player(*core, host);
    const std::string problem = player.play(in);
    if (!problem.empty()) {
        std::fprintf(stderr, "plugin fuzz: %s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
