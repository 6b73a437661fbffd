// The plugin core's control table and the bundle's Turtle describe the same controls: for every
// descriptor, both plugins have an input port of that symbol with the same range, default, scale, kind
// and unit, and every input control port is in the table. A control added to one and not the other fails.
// Hosts keep a port by its index and symbol: both are pinned here, with its type, as released.
// Usage: descriptors_vs_ttl; LV2_PATH must name the bundle's folder.
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest/doctest.h>
#include <lilv/lilv.h>
#include <lv2/port-props/port-props.h>
#include <lv2/units/units.h>

#include <cstring>
#include <string>
#include <vector>

#include "deess_plugin.h"

using namespace zd::plugin;

// Walks the core's table once for each plugin and looks every port up by symbol, so a descriptor
// without a port stops the test. The count of input control ports taken first covers the other
// direction: a port the table lacks makes the count too high, even though no lookup would ever
// reach it.
TEST_CASE("every control of the core is a port of both plugins with the same description, and no other") {
    LilvWorld* world = lilv_world_new();
    lilv_world_load_all(world);
    // Each node made this way is owned by the test and has to be freed before the world is.
    const auto uri = [world](const char* u) { return lilv_new_uri(world, u); };
    LilvNode* logarithmic = uri(LV2_PORT_PROPS__logarithmic);
    LilvNode* toggled = uri(LV2_CORE__toggled);
    LilvNode* enumeration = uri(LV2_CORE__enumeration);
    LilvNode* integer = uri(LV2_CORE__integer);
    LilvNode* unit = uri(LV2_UNITS__unit);
    LilvNode* input = uri(LV2_CORE__InputPort);
    LilvNode* control = uri(LV2_CORE__ControlPort);
    // The core's unit names and the units the Turtle uses for them.
    const struct {
        const char* core;
        const char* lv2;
    } units[] = {{"Hz", LV2_UNITS__hz},
                 {"dB", LV2_UNITS__db},
                 {"ms", LV2_UNITS__ms},
                 {"oct", LV2_UNITS__oct},
                 {"", LV2_UNITS__coef}};
    for (const char* pluginUri : {"urn:zd-deesser:lv2:mono", "urn:zd-deesser:lv2:stereo"}) {
        CAPTURE(pluginUri);
        LilvNode* node = uri(pluginUri);
        const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), node);
        // The node is only the key of the lookup. The plugin belongs to the world, so the pointer
        // stays usable until the world is freed.
        lilv_node_free(node);
        REQUIRE(plugin != nullptr);
        uint32_t inputs = 0;
        for (uint32_t i = 0; i < lilv_plugin_get_num_ports(plugin); ++i) {
            const LilvPort* p = lilv_plugin_get_port_by_index(plugin, i);
            // Adds 1 only when both classes hold: an audio input is not a control port, and a
            // meter is not an input.
            inputs += lilv_port_is_a(plugin, p, input) && lilv_port_is_a(plugin, p, control);
        }
        CHECK(inputs == kControlCount);
        for (uint32_t id = 0; id < kControlCount; ++id) {
            const ControlDescriptor& d = controlDescriptor(id);
            CAPTURE(d.symbol);
            LilvNode* symbol = lilv_new_string(world, d.symbol);
            const LilvPort* port = lilv_plugin_get_port_by_symbol(plugin, symbol);
            lilv_node_free(symbol);
            REQUIRE(port != nullptr);
            CHECK(lilv_port_is_a(plugin, port, input));
            CHECK(lilv_port_is_a(plugin, port, control));
            LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
            lilv_port_get_range(plugin, port, &def, &min, &max);
            // The second pair of parentheses hands doctest one finished bool, because its macros
            // cannot take an && apart. All three values must exist before they are read below.
            REQUIRE((def != nullptr && min != nullptr && max != nullptr));
            // Compared exactly, with no tolerance, so the number written in the Turtle has to
            // parse to the very value the table holds.
            CHECK(lilv_node_as_float(min) == d.minimum);
            CHECK(lilv_node_as_float(max) == d.maximum);
            CHECK(lilv_node_as_float(def) == d.defaultValue);
            lilv_node_free(def);
            lilv_node_free(min);
            lilv_node_free(max);
            CHECK(lilv_port_has_property(plugin, port, logarithmic) == d.logarithmic);
            // Equality with the kind works both ways: a toggle without the property fails, and so
            // does any other control that carries it. The enumeration check below does the same
            // for choices.
            CHECK(lilv_port_has_property(plugin, port, toggled) == (d.kind == ControlKind::Toggle));
            CHECK(lilv_port_has_property(plugin, port, enumeration) == (d.kind == ControlKind::Choice));
            if (d.kind == ControlKind::Choice) {
                CHECK(lilv_port_has_property(plugin, port, integer));
                LilvScalePoints* points = lilv_port_get_scale_points(plugin, port);
                REQUIRE(points != nullptr);
                int labels = 0;
                // The labels end with a null pointer, and a label's position gives its value: with
                // a minimum of 0, the third label must stand at a scale point of value 2.
                for (const char* const* l = d.labels; *l != nullptr; ++l, ++labels) {
                    bool found = false;
                    LILV_FOREACH(scale_points, it, points) {
                        const LilvScalePoint* sp = lilv_scale_points_get(points, it);
                        // Keeps an earlier match, so the order in which the scale points come does
                        // not matter.
                        found = found ||
                                (std::strcmp(lilv_node_as_string(lilv_scale_point_get_label(sp)), *l) == 0 &&
                                 lilv_node_as_float(lilv_scale_point_get_value(sp)) == d.minimum + labels);
                    }
                    CHECK_MESSAGE(found, *l);
                }
                // The loop above only proves that each label has a point. The equal count also
                // rules out a point that has no label in the table.
                CHECK(lilv_scale_points_size(points) == static_cast<unsigned>(labels));
                lilv_scale_points_free(points);
            }
            LilvNodes* u = lilv_port_get_value(plugin, port, unit);
            // Only a continuous control has a unit. One whose core unit is the empty string still
            // needs an entry in the Turtle, the coefficient unit.
            const bool unitless = d.kind != ControlKind::Continuous;
            if (unitless) {
                CHECK(u == nullptr);
            } else {
                REQUIRE(u != nullptr);
                // Stays null when the core uses a unit name the list above lacks, so a new unit
                // fails here until its pair is added.
                const char* expected = nullptr;
                for (const auto& pair : units)
                    if (std::strcmp(pair.core, d.unit) == 0) expected = pair.lv2;
                REQUIRE(expected != nullptr);
                // Made a std::string so that the text is compared and not two pointers.
                CHECK(std::string(lilv_node_as_uri(lilv_nodes_get_first(u))) == expected);
            }
            lilv_nodes_free(u);
        }
    }
    for (LilvNode* n : {logarithmic, toggled, enumeration, integer, unit, input, control})
        lilv_node_free(n);
    lilv_world_free(world);
}

// Builds the full port list of each plugin in index order, as the released ports, then the audio
// ports, then the added ones, and compares it with the bundle position by position.
TEST_CASE("every port keeps its index, symbol, direction and type, and the added ones stay optional") {
    // Direction and type as released: c control, a audio; i input, o output; a trailing ? for a port a
    // host may leave unconnected.
    const std::vector<const char*> first = {
        "frequency ci", "threshold ci", "ratio ci",   "range ci",     "attack ci",   "release ci", "mode ci",
        "split ci",     "listen ci",    "enabled ci", "reduction co", "detector co", "latency co"};
    // These follow the audio ports, so their indices differ between the plugins: bandwidth is port
    // 15 in mono (13 released, 2 audio) and 17 in stereo. A new port belongs at the end of this
    // list, since one put anywhere earlier would shift the indices after it.
    const std::vector<const char*> added = {"bandwidth ci?", "knee ci?",          "delta ci?",
                                            "stereo ci?",    "range_ceiling co?", "threshold_mode ci?",
                                            "relative ci?",  "detection ci?"};
    LilvWorld* world = lilv_world_new();
    lilv_world_load_all(world);
    LilvNode* input = lilv_new_uri(world, LV2_CORE__InputPort);
    LilvNode* output = lilv_new_uri(world, LV2_CORE__OutputPort);
    LilvNode* control = lilv_new_uri(world, LV2_CORE__ControlPort);
    LilvNode* audio = lilv_new_uri(world, LV2_CORE__AudioPort);
    LilvNode* optional = lilv_new_uri(world, LV2_CORE__connectionOptional);
    // The first pair spells out its type because a nested braced list has none to deduce; the
    // second is converted to it.
    for (const auto& [pluginUri, audioPorts] :
         {std::pair<const char*, std::vector<const char*>>{"urn:zd-deesser:lv2:mono", {"in ai", "out ao"}},
          {"urn:zd-deesser:lv2:stereo", {"in_l ai", "in_r ai", "out_l ao", "out_r ao"}}}) {
        CAPTURE(pluginUri);
        std::vector<const char*> expected = first;
        expected.insert(expected.end(), audioPorts.begin(), audioPorts.end());
        expected.insert(expected.end(), added.begin(), added.end());
        LilvNode* node = lilv_new_uri(world, pluginUri);
        const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), node);
        lilv_node_free(node);
        REQUIRE(plugin != nullptr);
        // Stops on a different count, so an extra port at the end is caught and the loop below
        // asks only for indices that exist.
        REQUIRE(lilv_plugin_get_num_ports(plugin) == expected.size());
        for (uint32_t i = 0; i < expected.size(); ++i) {
            const LilvPort* p = lilv_plugin_get_port_by_index(plugin, i);
            const char* sym = lilv_node_as_string(lilv_port_get_symbol(plugin, p));
            // Writes the port in the notation of the lists, for example "knee ci?". A port that is
            // neither control nor audio, or neither input nor output, gets a ? in that place and
            // matches no entry. Since the optional mark is part of the text, a released port that
            // turns optional fails just as an added one that stops being so.
            std::string seen = std::string(sym) + " " +
                               (lilv_port_is_a(plugin, p, control) ? "c"
                                : lilv_port_is_a(plugin, p, audio) ? "a"
                                                                   : "?") +
                               (lilv_port_is_a(plugin, p, input)    ? "i"
                                : lilv_port_is_a(plugin, p, output) ? "o"
                                                                    : "?") +
                               (lilv_port_has_property(plugin, p, optional) ? "?" : "");
            // A mismatch does not end the loop, so one run reports every port that moved, by its
            // index.
            CHECK_MESSAGE(seen == expected[i], "port ", i);
        }
    }
    for (LilvNode* n : {input, output, control, audio, optional})
        lilv_node_free(n);
    lilv_world_free(world);
}
