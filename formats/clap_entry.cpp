// The CLAP entry the plugin exports. The framework's own entry (renamed zd_framework_clap_entry at build
// time) leaves the descriptor's version and URLs empty and, in this version, offers no state extension:
// hosts show the version and compare it to tell a newer build, and save a session's settings through the
// state extension. So this entry hands out the framework's descriptor with the version filled in, and
// each plugin the framework makes with a state extension of ours (clap_state.h) added; everything else
// is forwarded.
#include <clap/entry.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/plugin-factory.h>

#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "DistrhoPluginInfo.h"
#include "clap_state.h"

extern "C" const clap_plugin_entry_t zd_framework_clap_entry;

namespace {

const clap_plugin_factory_t* gFramework = nullptr;
clap_plugin_descriptor_t gDescriptor;

// A plugin of the framework's, seen through a copy of its clap_plugin_t: the same plugin_data, so that
// the framework's functions and extensions work on this copy as on theirs, with destroy() and
// get_extension() of our own. The copy comes first, so that a pointer to it is a pointer to this.
struct Wrapped {
    clap_plugin_t plugin;
    const clap_plugin_t* framework;
    const clap_host_t* host;
};

const Wrapped* wrappedOf(const clap_plugin_t* plugin) { return reinterpret_cast<const Wrapped*>(plugin); }

const clap_plugin_params_t* paramsOf(const clap_plugin_t* plugin) {
    return static_cast<const clap_plugin_params_t*>(plugin->get_extension(plugin, CLAP_EXT_PARAMS));
}

// Every parameter a host may set: not the meters.
bool settable(const clap_param_info_t& info) { return (info.flags & CLAP_PARAM_IS_READONLY) == 0; }

bool stateSave(const clap_plugin_t* plugin, const clap_ostream_t* stream) {
    const clap_plugin_params_t* params = paramsOf(plugin);
    if (params == nullptr || stream == nullptr) return false;
    std::vector<zd::clap_state::Entry> entries;
    for (uint32_t i = 0, n = params->count(plugin); i < n; ++i) {
        clap_param_info_t info;
        double value;
        if (!params->get_info(plugin, i, &info) || !settable(info)) continue;
        if (!params->get_value(plugin, info.id, &value)) return false;
        entries.push_back({info.id, static_cast<float>(value)});
    }
    const std::vector<unsigned char> bytes = zd::clap_state::encode(entries);
    for (size_t written = 0; written < bytes.size();) {
        const int64_t n = stream->write(stream, bytes.data() + written, bytes.size() - written);
        if (n <= 0) return false;
        written += static_cast<size_t>(n);
    }
    return true;
}

struct Events {
    std::vector<clap_event_param_value_t> list;
};
uint32_t eventCount(const clap_input_events_t* e) {
    return static_cast<uint32_t>(static_cast<const Events*>(e->ctx)->list.size());
}
const clap_event_header_t* eventAt(const clap_input_events_t* e, uint32_t i) {
    return &static_cast<const Events*>(e->ctx)->list[i].header;
}
bool dropEvent(const clap_output_events_t*, const clap_event_header_t*) { return true; }

// Refuses, and changes nothing, unless the whole stream is a record this release reads whose every
// entry is a settable parameter, named once, with a value in its range. A parameter the record does not
// name (one added after the release that saved it) takes its default, so that a load sets everything.
bool stateLoad(const clap_plugin_t* plugin, const clap_istream_t* stream) {
    const clap_plugin_params_t* params = paramsOf(plugin);
    if (params == nullptr || stream == nullptr) return false;
    std::vector<unsigned char> bytes;
    unsigned char chunk[512];
    for (;;) {
        const int64_t n = stream->read(stream, chunk, sizeof chunk);
        if (n < 0) return false;
        if (n == 0) break;
        bytes.insert(bytes.end(), chunk, chunk + n);
        if (bytes.size() > zd::clap_state::kMaxBytes) return false;
    }
    std::vector<zd::clap_state::Entry> entries;
    if (!zd::clap_state::decode(bytes.data(), bytes.size(), entries)) return false;

    Events events;
    const uint32_t count = params->count(plugin);
    std::vector<bool> named(count, false);
    for (uint32_t i = 0; i < count; ++i) {
        clap_param_info_t info;
        if (!params->get_info(plugin, i, &info)) return false;
        if (!settable(info)) continue;
        double value = info.default_value;
        for (const zd::clap_state::Entry& e : entries) {
            if (e.id != info.id) continue;
            if (named[i] || !std::isfinite(e.value) || e.value < info.min_value || e.value > info.max_value)
                return false;
            named[i] = true;
            value = e.value;
        }
        clap_event_param_value_t event = {};
        event.header = {sizeof event, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
        event.param_id = info.id;
        event.note_id = -1;
        event.port_index = -1;
        event.channel = -1;
        event.key = -1;
        event.value = value;
        events.list.push_back(event);
    }
    size_t known = 0;
    for (bool n : named)
        known += n;
    if (known != entries.size()) return false; // an id this release has no settable parameter for

    const clap_input_events_t in = {&events, eventCount, eventAt};
    const clap_output_events_t out = {nullptr, dropEvent};
    params->flush(plugin, &in, &out);
    const clap_host_t* host = wrappedOf(plugin)->host;
    const auto* hostParams =
        static_cast<const clap_host_params_t*>(host->get_extension(host, CLAP_EXT_PARAMS));
    if (hostParams != nullptr) hostParams->rescan(host, CLAP_PARAM_RESCAN_VALUES);
    return true;
}

const clap_plugin_state_t kState = {stateSave, stateLoad};

const void* getExtension(const clap_plugin_t* plugin, const char* id) {
    if (std::strcmp(id, CLAP_EXT_STATE) == 0) return &kState;
    return wrappedOf(plugin)->framework->get_extension(plugin, id);
}

void destroy(const clap_plugin_t* plugin) {
    const Wrapped* w = wrappedOf(plugin);
    w->framework->destroy(w->framework);
    delete w;
}

uint32_t pluginCount(const clap_plugin_factory_t*) { return gFramework->get_plugin_count(gFramework); }

const clap_plugin_descriptor_t* pluginDescriptor(const clap_plugin_factory_t*, uint32_t index) {
    const clap_plugin_descriptor_t* d = gFramework->get_plugin_descriptor(gFramework, index);
    if (d == nullptr || index != 0) return d;
    gDescriptor = *d;
    gDescriptor.version = ZD_PLUGIN_VERSION_STRING;
    gDescriptor.url = ZD_PLUGIN_HOMEPAGE;
    return &gDescriptor;
}

const clap_plugin_t* createPlugin(const clap_plugin_factory_t*, const clap_host_t* host, const char* id) {
    const clap_plugin_t* framework = gFramework->create_plugin(gFramework, host, id);
    if (framework == nullptr) return nullptr;
    Wrapped* w = new (std::nothrow) Wrapped{*framework, framework, host};
    if (w == nullptr) {
        framework->destroy(framework);
        return nullptr;
    }
    // The descriptor with the version, as the factory hands it out.
    if (const clap_plugin_descriptor_t* d = pluginDescriptor(nullptr, 0);
        d != nullptr && framework->desc != nullptr && std::strcmp(d->id, framework->desc->id) == 0)
        w->plugin.desc = d;
    w->plugin.destroy = destroy;
    w->plugin.get_extension = getExtension;
    return &w->plugin;
}

const clap_plugin_factory_t kFactory = {pluginCount, pluginDescriptor, createPlugin};

bool init(const char* path) { return zd_framework_clap_entry.init(path); }
void deinit() { zd_framework_clap_entry.deinit(); }

const void* getFactory(const char* id) {
    const void* framework = zd_framework_clap_entry.get_factory(id);
    if (framework == nullptr || std::strcmp(id, CLAP_PLUGIN_FACTORY_ID) != 0) return framework;
    gFramework = static_cast<const clap_plugin_factory_t*>(framework);
    return &kFactory;
}

} // namespace

extern "C" CLAP_EXPORT const clap_plugin_entry_t clap_entry = {CLAP_VERSION_INIT, init, deinit, getFactory};
