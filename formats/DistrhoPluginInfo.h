// What the plugin framework builds, for the mono (ZD_PLUGIN_CHANNELS 1) or the linked-stereo plugin
// (ZD_PLUGIN_CHANNELS 2); the framework includes this file by its name.
#pragma once

#include "identity.h"

#if !defined(ZD_PLUGIN_CHANNELS) || (ZD_PLUGIN_CHANNELS != 1 && ZD_PLUGIN_CHANNELS != 2)
#error "build the plugin with ZD_PLUGIN_CHANNELS 1 (mono) or 2 (linked stereo)"
#endif

#define DISTRHO_PLUGIN_BRAND ZD_PLUGIN_VENDOR
#if ZD_PLUGIN_CHANNELS == 1
#define DISTRHO_PLUGIN_NAME "ZD De-esser (mono)"
#define DISTRHO_PLUGIN_URI ZD_LV2_URI_MONO
#define DISTRHO_PLUGIN_CLAP_ID ZD_CLAP_ID_MONO
#define DISTRHO_PLUGIN_CLAP_FEATURES "audio-effect", "de-esser", "compressor", "mono"
#define DISTRHO_PLUGIN_VST3_CATEGORIES "Fx|Dynamics|Mono"
#else
#define DISTRHO_PLUGIN_NAME "ZD De-esser (stereo)"
#define DISTRHO_PLUGIN_URI ZD_LV2_URI_STEREO
#define DISTRHO_PLUGIN_CLAP_ID ZD_CLAP_ID_STEREO
#define DISTRHO_PLUGIN_CLAP_FEATURES "audio-effect", "de-esser", "compressor", "stereo"
#define DISTRHO_PLUGIN_VST3_CATEGORIES "Fx|Dynamics|Stereo"
#endif

#define DISTRHO_PLUGIN_NUM_INPUTS ZD_PLUGIN_CHANNELS
#define DISTRHO_PLUGIN_NUM_OUTPUTS ZD_PLUGIN_CHANNELS
// The GUI (ui/deess_ui.cpp) in the formats that carry one. It reads the meters and the trace straight
// from the plugin instance in the same process (direct access), never through a parameter.
#if defined(DISTRHO_PLUGIN_TARGET_LADSPA)
#define DISTRHO_PLUGIN_HAS_UI 0
#else
#define DISTRHO_PLUGIN_HAS_UI 1
#define DISTRHO_PLUGIN_WANT_DIRECT_ACCESS 1
#define DISTRHO_UI_USE_NANOVG 1
#define DISTRHO_UI_USER_RESIZABLE 1
#define DISTRHO_UI_DEFAULT_WIDTH 900
#define DISTRHO_UI_DEFAULT_HEIGHT 560
#endif
#define DISTRHO_PLUGIN_IS_RT_SAFE 1
#define DISTRHO_PLUGIN_IS_SYNTH 0
// Enables initProgramName() and loadProgram(), through which the design library's presets appear
// as programs.
#define DISTRHO_PLUGIN_WANT_PROGRAMS 1
// Matches the state count of 0 given to the Plugin constructor; the controls are all parameters.
#define DISTRHO_PLUGIN_WANT_STATE 0
#define DISTRHO_PLUGIN_WANT_LATENCY 0
#define DISTRHO_PLUGIN_WANT_TIMEPOS 0
#define DISTRHO_PLUGIN_WANT_MIDI_INPUT 0
#define DISTRHO_PLUGIN_WANT_MIDI_OUTPUT 0
