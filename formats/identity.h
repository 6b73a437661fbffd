// Who the plugins are to a host, written once for every format and both platforms. Hosts store these in
// sessions and preset files: once released, an id never changes and never passes to another plugin.
#pragma once

#define ZD_PLUGIN_VENDOR "ZD de-esser project"
#define ZD_PLUGIN_LICENSE "ISC"
#define ZD_PLUGIN_HOMEPAGE ""

// The version is the project's (CMakeLists.txt), which the LV2 plugins carry too: ZD_PLUGIN_VERSION_MAJOR,
// _MINOR, _MICRO and _STRING come from the build.
#if !defined(ZD_PLUGIN_VERSION_MAJOR) || !defined(ZD_PLUGIN_VERSION_MINOR) ||                                \
    !defined(ZD_PLUGIN_VERSION_MICRO) || !defined(ZD_PLUGIN_VERSION_STRING)
#error "the build passes the project's version as ZD_PLUGIN_VERSION_MAJOR, _MINOR, _MICRO and _STRING"
#endif

// CLAP plugin ids.
#define ZD_CLAP_ID_MONO "zd-deesser.mono"
#define ZD_CLAP_ID_STEREO "zd-deesser.stereo"

// The 32-bit unique ids, four characters each. They are the LADSPA UniqueID and the third word of the
// VST3 class ids, which the framework forms as the words 'DPF ', 'clas', <unique id>, 0 (the component,
// processor and controller ids likewise, with 'comp', 'proc' and 'ctrl').
#define ZD_UNIQUE_ID_MONO 'Z', 'D', 'd', 'm'
#define ZD_UNIQUE_ID_STEREO 'Z', 'D', 'd', 's'

// The LV2 URIs, which the framework also wants; they are the LV2 bundle's plugins.
#define ZD_LV2_URI_MONO "urn:zd-deesser:lv2:mono"
#define ZD_LV2_URI_STEREO "urn:zd-deesser:lv2:stereo"
