// Writes the bundle's Turtle with every control port's default, minimum and maximum filled in from the
// plugin core's controls, which take them from the design library's settings table: the description a host
// reads cannot drift from the clamps the plugin applies. Usage: ttl_ranges IN OUT. A placeholder in a port
// whose symbol is not a control is an error, so that no port is left unfilled.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "deess_plugin.h"

namespace {

using namespace zd::plugin;

// Continuous values as decimals (6000.0, 0.1), switches and choices as integers.
std::string number(const ControlDescriptor& d, float v) {
    char text[48];
    if (d.kind != ControlKind::Continuous) {
        std::snprintf(text, sizeof text, "%d", static_cast<int>(std::lround(v)));
        return text;
    }
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
    std::string s = text;
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s IN.ttl OUT.ttl\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "ttl_ranges: %s: cannot be read\n", argv[1]);
        return 1;
    }
    std::ostringstream out;
    std::string line, symbol;
    int lineNumber = 0;
    while (std::getline(in, line)) {
        ++lineNumber;
        const size_t at = line.find("lv2:symbol \"");
        if (at != std::string::npos) symbol = line.substr(at + 12, line.find('"', at + 12) - at - 12);
        for (const char* token : {"%default%", "%minimum%", "%maximum%"}) {
            const size_t t = line.find(token);
            if (t == std::string::npos) continue;
            const ControlDescriptor* found = nullptr;
            for (uint32_t id = 0; id < kControlCount; ++id)
                if (symbol == controlDescriptor(id).symbol) found = &controlDescriptor(id);
            if (found == nullptr) {
                std::fprintf(stderr, "ttl_ranges: %s:%d: %s in port '%s', which is no control\n", argv[1],
                             lineNumber, token, symbol.c_str());
                return 1;
            }
            const float v = token[1] == 'd'                      ? found->defaultValue
                            : token[1] == 'm' && token[2] == 'i' ? found->minimum
                                                                 : found->maximum;
            line.replace(t, std::strlen(token), number(*found, v));
        }
        out << line << '\n';
    }
    std::ofstream file(argv[2], std::ios::binary);
    file << out.str();
    if (!file) {
        std::fprintf(stderr, "ttl_ranges: %s: cannot be written\n", argv[2]);
        return 1;
    }
    return 0;
}
