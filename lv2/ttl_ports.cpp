// Writes the bundle's plugin description: the Turtle of deess.ttl.in with each plugin's port list put in
// where it says %ports:mono% or %ports:stereo%, every port written from the port table (ports.h) and the
// plugin core's descriptors, which take ranges, defaults, names and help from the design library's
// settings table. So the description a host reads cannot drift from the clamps the plugin applies.
// Usage: ttl_ports IN OUT
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ports.h"

namespace {

using namespace zd::plugin;
using zd::lv2::Port;
using zd::lv2::PortKind;

// Continuous values as decimals (6000.0, 0.1), switches and choices as integers.
std::string number(bool whole, float v) {
    char text[48];
    if (whole) {
        // Rounded to the nearest integer, so a float slightly below a whole number is not cut down
        // to the one before.
        std::snprintf(text, sizeof text, "%d", static_cast<int>(std::lround(v)));
        return text;
    }
    // Nine significant digits are enough for any float to read back as the same float.
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
    std::string s = text;
    // Turtle reads a bare 6000 as an integer, so the point is added to make it a decimal: 6000.0.
    // Text that already has a point or an exponent is left alone.
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

// Makes a Turtle string literal. Quotes and backslashes would end or alter it, so each gets a
// backslash: a "b" becomes "a \"b\"". The text must not be null and must stay on one line.
std::string quoted(const char* text) {
    std::string s = "\"";
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c == '"' || *c == '\\') s += '\\';
        s += *c;
    }
    return s + "\"";
}

// An empty unit, a plain number such as a ratio, maps to units:coef. A new unit in the core needs
// its row here: callers append the result straight to a string, so it must not be null.
const char* unitOf(const char* unit) {
    const struct {
        const char* core;
        const char* lv2;
    } units[] = {
        {"Hz", "units:hz"}, {"dB", "units:db"}, {"ms", "units:ms"}, {"oct", "units:oct"}, {"", "units:coef"}};
    for (const auto& u : units)
        if (std::string(unit) == u.core) return u.lv2;
    return nullptr;
}

// One port's statements, without the brackets.
std::vector<std::string> statements(const Port& p, uint32_t index, uint32_t channels, const char* uri) {
    std::vector<std::string> s;
    // Gathered apart from the statements because they share one lv2:portProperty line. Whatever a
    // case adds must be pushed before it calls withProperties, or it is not written.
    std::vector<std::string> properties;
    if (p.optional) properties.push_back("lv2:connectionOptional");
    // The part common to all kinds of port. The comment may be null and is then left out, as for
    // audio ports; the name may not.
    const auto head = [&](const char* types, const std::string& symbol, const char* name,
                          const char* comment) {
        s.push_back(std::string("a ") + types);
        s.push_back("lv2:index " + std::to_string(index));
        s.push_back("lv2:symbol " + quoted(symbol.c_str()));
        s.push_back(std::string("lv2:name ") + quoted(name));
        if (comment != nullptr) s.push_back(std::string("rdfs:comment ") + quoted(comment));
    };
    const auto range = [&](bool whole, float def, float min, float max) {
        s.push_back("lv2:default " + number(whole, def));
        s.push_back("lv2:minimum " + number(whole, min));
        s.push_back("lv2:maximum " + number(whole, max));
    };
    const auto withProperties = [&] {
        // With no property there must be no line at all, since a predicate without an object is
        // not valid Turtle.
        if (properties.empty()) return;
        std::string line = "lv2:portProperty ";
        for (size_t i = 0; i < properties.size(); ++i)
            line += (i == 0 ? "" : " , ") + properties[i];
        s.push_back(line);
    };
    switch (p.kind) {
    case PortKind::Control: {
        const ControlDescriptor& d = controlDescriptor(p.id);
        head("lv2:InputPort , lv2:ControlPort", d.symbol, d.name, d.comment);
        // The designation lets a host recognise this port as the plugin's own on/off switch and
        // use it for bypass.
        if (p.id == kEnabled) s.push_back("lv2:designation lv2:enabled");
        if (d.kind == ControlKind::Toggle) properties.push_back("lv2:toggled");
        // A choice is marked as integer as well as enumeration, so that a host offers only the
        // whole values its scale points name.
        if (d.kind == ControlKind::Choice) {
            properties.push_back("lv2:integer");
            properties.push_back("lv2:enumeration");
        }
        if (d.logarithmic) properties.push_back("pprops:logarithmic");
        withProperties();
        // Toggles and choices get whole numbers for default, minimum and maximum alike; only a
        // continuous control is written with decimals and, below, a unit.
        range(d.kind != ControlKind::Continuous, d.defaultValue, d.minimum, d.maximum);
        if (d.kind == ControlKind::Continuous) s.push_back(std::string("units:unit ") + unitOf(d.unit));
        if (d.kind == ControlKind::Choice) {
            std::string points = "lv2:scalePoint ";
            // The labels end at a null pointer. Each one's value counts up from the control's
            // minimum: with a minimum of 0, the third label gets 2. The order of the labels
            // therefore fixes what each value means to a host.
            for (int i = 0; d.labels[i] != nullptr; ++i)
                points += std::string(i == 0 ? "" : " , ") + "[\n\t\t\trdfs:label " + quoted(d.labels[i]) +
                          " ;\n\t\t\trdf:value " + number(true, d.minimum + static_cast<float>(i)) +
                          "\n\t\t]";
            s.push_back(points);
        }
        break;
    }
    case PortKind::Meter: {
        const MeterDescriptor& m = meterDescriptor(p.id);
        head("lv2:OutputPort , lv2:ControlPort", m.symbol, m.name, m.comment);
        // For a meter the only property there can be is lv2:connectionOptional.
        withProperties();
        range(false, m.defaultValue, m.minimum, m.maximum);
        s.push_back(std::string("units:unit ") + unitOf(m.unit));
        break;
    }
    case PortKind::Latency:
        head("lv2:OutputPort , lv2:ControlPort", "latency", "Latency",
             "Always 0: the output is not delayed.");
        // The designation is what tells a host to take this port as the plugin's delay, counted in
        // frames, rather than as a meter.
        s.push_back("lv2:designation lv2:latency");
        properties.push_back("lv2:integer");
        withProperties();
        range(true, 0.0f, 0.0f, 1.0f);
        s.push_back("units:unit units:frame");
        break;
    case PortKind::AudioIn:
    case PortKind::AudioOut: {
        const bool in = p.kind == PortKind::AudioIn;
        // For an audio port the id is the channel, so 0 is left and 1 right. A mono port also has
        // id 0, which is why the code below looks at the channel count first.
        const bool left = p.id == 0;
        std::string symbol = in ? "in" : "out";
        std::string name = in ? "In" : "Out";
        // A mono plugin keeps the bare symbols in and out, a stereo one has in_l, in_r, out_l and
        // out_r. Hosts identify ports by symbol, so changing these breaks saved connections.
        if (channels == 2) {
            symbol += left ? "_l" : "_r";
            name += left ? " left" : " right";
        }
        head(in ? "lv2:AudioPort , lv2:InputPort" : "lv2:AudioPort , lv2:OutputPort", symbol, name.c_str(),
             nullptr);
        withProperties();
        // Ties the channels of one direction together under the plugin's URI with #in or #out, so
        // that a host sees a stereo pair rather than two unrelated ports.
        s.push_back(std::string("pg:group <") + uri + (in ? "#in>" : "#out>"));
        s.push_back(std::string("lv2:designation ") + (channels == 1 ? "pg:center"
                                                       : left        ? "pg:left"
                                                                     : "pg:right"));
        break;
    }
    }
    return s;
}

// Writes the ports as one comma-separated object list, using the same portAt index by which the
// plugin binary connects them. Statements are parted by semicolons, with none after the last.
// Nothing closes the list, so the template must supply the punctuation that follows its
// placeholder.
std::string portList(uint32_t channels, const char* uri) {
    std::string out = "lv2:port ";
    for (uint32_t i = 0; i < zd::lv2::portCount(channels); ++i) {
        const std::vector<std::string> s = statements(zd::lv2::portAt(i, channels), i, channels, uri);
        out += i == 0 ? "[\n" : " , [\n";
        for (size_t k = 0; k < s.size(); ++k)
            out += "\t\t" + s[k] + (k + 1 < s.size() ? " ;\n" : "\n");
        out += "\t]";
    }
    return out;
}

} // namespace

// Returns 2 for wrong usage, 1 for a file or template that fails, and 0 once the description is
// written, so a build step can stop on it.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s IN.ttl OUT.ttl\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "ttl_ports: %s: cannot be read\n", argv[1]);
        return 1;
    }
    std::ostringstream text;
    text << in.rdbuf();
    std::string ttl = text.str();
    // Each URI must equal the one the plugin binary gives in its descriptor, since a host matches
    // description and binary by it.
    const struct {
        const char* placeholder;
        uint32_t channels;
        const char* uri;
    } plugins[] = {{"%ports:mono%", 1, "urn:zd-deesser:lv2:mono"},
                   {"%ports:stereo%", 2, "urn:zd-deesser:lv2:stereo"}};
    for (const auto& p : plugins) {
        // Only the first occurrence is replaced. A second one of the same name stays in the text
        // and is caught by the check after the loop.
        const size_t at = ttl.find(p.placeholder);
        if (at == std::string::npos) {
            std::fprintf(stderr, "ttl_ports: %s: no %s\n", argv[1], p.placeholder);
            return 1;
        }
        ttl.replace(at, std::string(p.placeholder).size(), portList(p.channels, p.uri));
    }
    if (ttl.find("%ports") != std::string::npos) {
        std::fprintf(stderr, "ttl_ports: %s: a placeholder of no plugin\n", argv[1]);
        return 1;
    }
    // Opened only after the template has passed every check, because opening empties an existing
    // file. Binary mode keeps the line ends as they are on any platform.
    std::ofstream file(argv[2], std::ios::binary);
    file << ttl;
    // A failed open shows here too, since writing to a stream that never opened leaves it in a
    // failed state.
    if (!file) {
        std::fprintf(stderr, "ttl_ports: %s: cannot be written\n", argv[2]);
        return 1;
    }
    return 0;
}
