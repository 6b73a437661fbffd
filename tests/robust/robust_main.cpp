// doctest main of the robustness tests: --member=<path of a Linux member> and --scope=<none|ftz|ftz_daz>
// name the member under test; every other argument goes to doctest.
#define DOCTEST_CONFIG_IMPLEMENT
#include <doctest/doctest.h>

#include <cstring>
#include <string>
#include <vector>

#include "robust_options.h"

namespace robust {
std::string GMemberPath;
std::string GMemberScope = "none";
} // namespace robust

int main(int argc, char** argv) {
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--member=", 9) == 0)
            robust::GMemberPath = argv[i] + 9;
        else if (std::strncmp(argv[i], "--scope=", 8) == 0)
            robust::GMemberScope = argv[i] + 8;
        else
            rest.push_back(argv[i]);
    }
    doctest::Context context(static_cast<int>(rest.size()), rest.data());
    return context.run();
}
