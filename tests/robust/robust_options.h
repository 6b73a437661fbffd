// The member under test, from the command line of the robustness tests.
#pragma once

#include <string>

namespace robust {
extern std::string GMemberPath;
extern std::string GMemberScope; // none, ftz or ftz_daz: the member's flush-to-zero scope per call
} // namespace robust
