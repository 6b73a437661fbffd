// The CLAP entry the plugin exports. The framework's own entry (renamed zd_framework_clap_entry at build
// time) leaves the descriptor's version and URLs empty; hosts show the version and compare it to tell a
// newer build, so this entry hands out the framework's descriptor with the version filled in and forwards
// everything else.
#include <clap/entry.h>
#include <clap/plugin-factory.h>

#include <cstring>

#include "DistrhoPluginInfo.h"

extern "C" const clap_plugin_entry_t zd_framework_clap_entry;

namespace {

const clap_plugin_factory_t* gFramework = nullptr;
clap_plugin_descriptor_t gDescriptor;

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
    return gFramework->create_plugin(gFramework, host, id);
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
