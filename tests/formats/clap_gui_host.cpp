// A CLAP host of the tests' own that shows a plugin's GUI, as a desktop host does on Linux: an X11 window
// of its own as the GUI's parent, the timer the framework's GUI asks for, an audio thread that runs the
// plugin in blocks beside the GUI, and parameter events both ways. Under Xvfb with Mesa's software
// OpenGL it checks what a user would see:
//   clap_gui_host look PLUGIN.clap OUTDIR (--sibilant | --silence) [--scale F]
//       opens the GUI, plays the signal, takes screenshots (OUTDIR/first.ppm, second.ppm, after.ppm) and
//       checks them by region: the trace moves while sibilant audio runs and stays still with silence; a
//       threshold the host sets shows in its control's cell and nowhere else in the controls; a click on
//       the listen switch reaches the host as a gesture and a value, while process() makes no allocator
//       call the whole time.
//   clap_gui_host cycle PLUGIN.clap N
//       opens and closes the GUI N times while audio runs (for the sanitizers and valgrind).
// Exit status: 0 done, 1 a failure (printed), 2 bad usage.
#include <clap/entry.h>
#include <clap/ext/gui.h>
#include <clap/ext/params.h>
#include <clap/ext/timer-support.h>
#include <clap/plugin-factory.h>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "deess_plugin.h"
#include "gui_window.h"

namespace {
thread_local bool gCounting = false;
std::atomic<long> gAllocatorCalls{0};
} // namespace
// Under the address sanitizer, whose allocator cannot be wrapped, allocations go uncounted.
#if !defined(__SANITIZE_ADDRESS__)
void countAllocatorCall() {
    if (gCounting) gAllocatorCalls.fetch_add(1, std::memory_order_relaxed);
}
#include "counting_allocator.h"
#endif

namespace {

using gui_test::changed;
using gui_test::colours;
using gui_test::grab;
using gui_test::Image;
using gui_test::inner;
using gui_test::Window;
using gui_test::writePpm;

[[noreturn]] void fail(const std::string& what) { gui_test::fail("clap_gui_host: " + what); }

constexpr double kRate = 48000.0;
constexpr uint32_t kBlock = 480;

// ---- the host's side ------------------------------------------------------------------------------------

struct Timer {
    clap_id id;
    uint32_t periodMs;
};
std::vector<Timer> gTimers;
clap_id gNextTimer = 1;
bool registerTimer(const clap_host_t*, uint32_t periodMs, clap_id* id) {
    *id = gNextTimer++;
    gTimers.push_back({*id, periodMs});
    return true;
}
bool unregisterTimer(const clap_host_t*, clap_id id) {
    for (size_t i = 0; i < gTimers.size(); ++i)
        if (gTimers[i].id == id) {
            gTimers.erase(gTimers.begin() + static_cast<long>(i));
            return true;
        }
    return false;
}
const clap_host_timer_support_t kTimerSupport = {registerTimer, unregisterTimer};

void guiResizeHintsChanged(const clap_host_t*) {}
bool guiRequestResize(const clap_host_t*, uint32_t, uint32_t) { return true; }
bool guiRequestShow(const clap_host_t*) { return true; }
bool guiRequestHide(const clap_host_t*) { return true; }
void guiClosed(const clap_host_t*, bool) {}
const clap_host_gui_t kHostGui = {guiResizeHintsChanged, guiRequestResize, guiRequestShow, guiRequestHide,
                                  guiClosed};

void paramsRescan(const clap_host_t*, clap_param_rescan_flags) {}
void paramsClear(const clap_host_t*, clap_id, clap_param_clear_flags) {}
void paramsRequestFlush(const clap_host_t*) {}
const clap_host_params_t kHostParams = {paramsRescan, paramsClear, paramsRequestFlush};

const void* hostExtension(const clap_host_t*, const char* id) {
    if (std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0) return &kTimerSupport;
    if (std::strcmp(id, CLAP_EXT_GUI) == 0) return &kHostGui;
    if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &kHostParams;
    return nullptr;
}
void hostNothing(const clap_host_t*) {}
const clap_host_t kHost = {CLAP_VERSION, nullptr,    "zd clap_gui_host", "ZD de-esser project",
                           "",           "1",        hostExtension,      hostNothing,
                           hostNothing,  hostNothing};

// ---- the plugin ---------------------------------------------------------------------------------------

struct Plugin {
    void* library = nullptr;
    const clap_plugin_entry_t* entry = nullptr;
    const clap_plugin_t* plugin = nullptr;
    const clap_plugin_params_t* params = nullptr;
    const clap_plugin_gui_t* gui = nullptr;
    const clap_plugin_timer_support_t* timer = nullptr;
    uint32_t channels = 1;
};

Plugin load(const char* path) {
    Plugin p;
    p.library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (p.library == nullptr) fail(std::string("cannot load ") + path);
    p.entry = static_cast<const clap_plugin_entry_t*>(dlsym(p.library, "clap_entry"));
    if (p.entry == nullptr || !p.entry->init(path)) fail("no usable clap_entry");
    const auto* factory =
        static_cast<const clap_plugin_factory_t*>(p.entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
    if (factory == nullptr) fail("no plugin factory");
    const clap_plugin_descriptor_t* d = factory->get_plugin_descriptor(factory, 0);
    p.plugin = factory->create_plugin(factory, &kHost, d->id);
    if (p.plugin == nullptr || !p.plugin->init(p.plugin)) fail("plugin init failed");
    p.params = static_cast<const clap_plugin_params_t*>(p.plugin->get_extension(p.plugin, CLAP_EXT_PARAMS));
    p.gui = static_cast<const clap_plugin_gui_t*>(p.plugin->get_extension(p.plugin, CLAP_EXT_GUI));
    p.timer = static_cast<const clap_plugin_timer_support_t*>(
        p.plugin->get_extension(p.plugin, CLAP_EXT_TIMER_SUPPORT));
    if (p.params == nullptr || p.gui == nullptr || p.timer == nullptr)
        fail("no params, gui or timer-support extension");
    if (std::strstr(d->id, "stereo") != nullptr) p.channels = 2;
    return p;
}

clap_id paramId(const Plugin& p, const char* module) {
    for (uint32_t i = 0; i < p.params->count(p.plugin); ++i) {
        clap_param_info_t info;
        if (p.params->get_info(p.plugin, i, &info) && std::strcmp(info.module, module) == 0) return info.id;
    }
    fail(std::string("no parameter ") + module);
}

// ---- the audio thread -----------------------------------------------------------------------------------

// What the audio thread saw of the plugin's output events (its thread alone writes them while it runs).
struct Seen {
    int gestureBegin = 0, gestureEnd = 0;
    int watchedValues = 0; // values of the watched parameter
    double lastValue = 0.0;
};
// The parameter whose values the host watches (set before the audio thread starts).
clap_id gWatched = CLAP_INVALID_ID;

struct EventList {
    clap_event_param_value_t event;
    bool has = false;
};
uint32_t eventsSize(const clap_input_events_t* list) { return static_cast<const EventList*>(list->ctx)->has; }
const clap_event_header_t* eventsGet(const clap_input_events_t* list, uint32_t) {
    return &static_cast<const EventList*>(list->ctx)->event.header;
}
// Gestures and values the plugin hands the host (the GUI's changes, as a host records automation).
bool outputPush(const clap_output_events_t* list, const clap_event_header_t* e) {
    Seen* seen = static_cast<Seen*>(list->ctx);
    if (e->type == CLAP_EVENT_PARAM_GESTURE_BEGIN) ++seen->gestureBegin;
    if (e->type == CLAP_EVENT_PARAM_GESTURE_END) ++seen->gestureEnd;
    if (e->type == CLAP_EVENT_PARAM_VALUE) {
        const auto* v = reinterpret_cast<const clap_event_param_value_t*>(e);
        if (v->param_id == gWatched) {
            ++seen->watchedValues;
            seen->lastValue = v->value;
        }
    }
    return true;
}

class Audio {
public:
    Audio(const Plugin& p, bool sibilant) : p_(p), sibilant_(sibilant) {
        if (!p.plugin->activate(p.plugin, kRate, 1, kBlock)) fail("activate failed");
        thread_ = std::thread([this] { run(); });
    }
    ~Audio() { stop(); }
    void stop() {
        if (!thread_.joinable()) return;
        stop_.store(true);
        thread_.join();
        p_.plugin->deactivate(p_.plugin);
    }
    // A parameter value for the next block, as a host's automation sends it.
    void send(clap_id id, double value) {
        std::lock_guard<std::mutex> lock(mutex_);
        pendingId_ = id;
        pendingValue_ = value;
        pending_ = true;
    }
    Seen seen() {
        std::lock_guard<std::mutex> lock(mutex_);
        return seenCopy_;
    }
    long blocks() const { return blocks_.load(); }

private:
    void run() {
        if (!p_.plugin->start_processing(p_.plugin)) fail("start_processing failed");
        std::vector<float> buffers[2] = {std::vector<float>(kBlock), std::vector<float>(kBlock)};
        std::vector<float> outs[2] = {std::vector<float>(kBlock), std::vector<float>(kBlock)};
        float* in[2] = {buffers[0].data(), buffers[1].data()};
        float* out[2] = {outs[0].data(), outs[1].data()};
        EventList list;
        Seen seen;
        const clap_input_events_t inEvents = {&list, eventsSize, eventsGet};
        const clap_output_events_t outEvents = {&seen, outputPush};
        uint64_t frame = 0, noise = 1;
        double hp = 0.0, last = 0.0;
        auto next = std::chrono::steady_clock::now();
        while (!stop_.load()) {
            // Sibilant bursts: high-passed noise, 120 ms on and 130 ms off, at -12 dBFS.
            for (uint32_t i = 0; i < kBlock; ++i, ++frame) {
                noise = noise * 6364136223846793005ULL + 1442695040888963407ULL;
                const double white = static_cast<double>(noise >> 11) / 9007199254740992.0 * 2.0 - 1.0;
                hp = 0.6 * (hp + white - last);
                last = white;
                const bool on = sibilant_ && (frame % 12000) < 5760;
                in[0][i] = in[1][i] = on ? static_cast<float>(0.25 * hp) : 0.0f;
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                list.has = pending_;
                if (pending_) {
                    list.event = {};
                    list.event.header = {sizeof list.event, 0, CLAP_CORE_EVENT_SPACE_ID,
                                         CLAP_EVENT_PARAM_VALUE, 0};
                    list.event.param_id = pendingId_;
                    list.event.note_id = -1;
                    list.event.port_index = -1;
                    list.event.channel = -1;
                    list.event.key = -1;
                    list.event.value = pendingValue_;
                    pending_ = false;
                }
            }
            clap_audio_buffer_t inAudio = {in, nullptr, p_.channels, 0, 0};
            clap_audio_buffer_t outAudio = {out, nullptr, p_.channels, 0, 0};
            clap_process_t process = {};
            process.steady_time = static_cast<int64_t>(frame);
            process.frames_count = kBlock;
            process.audio_inputs = &inAudio;
            process.audio_outputs = &outAudio;
            process.audio_inputs_count = 1;
            process.audio_outputs_count = 1;
            process.in_events = &inEvents;
            process.out_events = &outEvents;
            gCounting = true;
            const clap_process_status status = p_.plugin->process(p_.plugin, &process);
            gCounting = false;
            if (status == CLAP_PROCESS_ERROR) fail("process failed");
            {
                std::lock_guard<std::mutex> lock(mutex_);
                seenCopy_ = seen;
            }
            blocks_.fetch_add(1);
            // In real time, as a host's audio device paces it.
            next += std::chrono::microseconds(static_cast<long>(kBlock / kRate * 1e6));
            std::this_thread::sleep_until(next);
        }
        p_.plugin->stop_processing(p_.plugin);
    }

    const Plugin& p_;
    bool sibilant_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<long> blocks_{0};
    std::mutex mutex_; // the host's side of its own hand-over; never held by the plugin
    bool pending_ = false;
    clap_id pendingId_ = 0;
    double pendingValue_ = 0.0;
    Seen seenCopy_;
};

// Runs the plugin's timers for a while, as a host's event loop does.
void pump(const Plugin& p, double seconds) {
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::microseconds(static_cast<long>(seconds * 1e6));
    while (std::chrono::steady_clock::now() < end) {
        const std::vector<Timer> timers = gTimers;
        for (const Timer& t : timers)
            p.timer->on_timer(p.plugin, t.id);
        std::this_thread::sleep_for(std::chrono::milliseconds(timers.empty() ? 16 : timers.front().periodMs));
    }
}

// The GUI of a plugin, embedded in the window.
void openGui(const Plugin& p, Window& w, double scale) {
    if (!p.gui->is_api_supported(p.plugin, CLAP_WINDOW_API_X11, false)) fail("no embedded X11 GUI");
    if (!p.gui->create(p.plugin, CLAP_WINDOW_API_X11, false)) fail("gui create failed");
    if (scale != 1.0 && !p.gui->set_scale(p.plugin, scale)) fail("gui set_scale failed");
    uint32_t width = 0, height = 0;
    if (!p.gui->get_size(p.plugin, &width, &height) || width == 0 || height == 0) fail("gui get_size failed");
    if (w.display == nullptr) w = gui_test::openWindow(width, height);
    if (w.width != width || w.height != height) {
        XResizeWindow(w.display, w.window, width, height);
        w.width = width;
        w.height = height;
    }
    clap_window_t parent = {CLAP_WINDOW_API_X11, {}};
    parent.x11 = w.window;
    if (!p.gui->set_parent(p.plugin, &parent)) fail("gui set_parent failed");
    if (!p.gui->show(p.plugin)) fail("gui show failed");
}

void closeGui(const Plugin& p) {
    p.gui->hide(p.plugin);
    p.gui->destroy(p.plugin);
}

// A click at a point of the window (fractions), delivered to the GUI's own window as the server would.
void click(const Window& w, double fx, double fy) {
    ::Window root, parent, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(w.display, w.window, &root, &parent, &children, &count) || count == 0)
        fail("the GUI made no window in the host's");
    const ::Window target = children[count - 1];
    XFree(children);
    for (int press = 1; press >= 0; --press) {
        XEvent e = {};
        e.xbutton.type = press ? ButtonPress : ButtonRelease;
        e.xbutton.display = w.display;
        e.xbutton.window = target;
        e.xbutton.root = root;
        e.xbutton.x = static_cast<int>(fx * w.width);
        e.xbutton.y = static_cast<int>(fy * w.height);
        e.xbutton.button = Button1;
        e.xbutton.same_screen = True;
        XSendEvent(w.display, target, True, press ? ButtonPressMask : ButtonReleaseMask, &e);
    }
    XFlush(w.display);
}

int look(int argc, char** argv) {
    if (argc < 5) return 2;
    const char* path = argv[2];
    const std::string dir = argv[3];
    bool sibilant = false;
    double scale = 1.0;
    for (int i = 4; i < argc; ++i) {
        if (std::strcmp(argv[i], "--sibilant") == 0)
            sibilant = true;
        else if (std::strcmp(argv[i], "--silence") == 0)
            sibilant = false;
        else if (std::strcmp(argv[i], "--scale") == 0 && i + 1 < argc)
            scale = std::strtod(argv[++i], nullptr);
        else
            return 2;
    }
    Plugin p = load(path);
    Window w;
    openGui(p, w, scale);
    std::printf("GUI %ux%u at scale %g\n", w.width, w.height, scale);
    const clap_id listenId = paramId(p, "listen");
    gWatched = listenId;
    Audio audio(p, sibilant);
    pump(p, 1.5);
    const Image first = grab(w);
    writePpm(first, dir + "/first.ppm");
    pump(p, 1.0);
    const Image second = grab(w);
    writePpm(second, dir + "/second.ppm");

    namespace lay = zd::ui::layout;
    const double traceMoved = changed(first, second, lay::kTrace);
    std::printf("trace: %.4f of its pixels changed in 1 s\n", traceMoved);
    for (const auto& [name, box] : {std::pair{"trace", lay::kTrace}, std::pair{"bands", lay::kResponse},
                                    std::pair{"meters", lay::kMeters}, std::pair{"controls", lay::kControls}})
        if (colours(second, box) < 4) fail(std::string("nothing drawn in the ") + name);
    if (sibilant && traceMoved < 0.01) fail("the trace does not move while sibilant audio runs");
    if (!sibilant && traceMoved != 0.0) fail("the trace moves while the input is silent");

    // The host moves the threshold: its cell changes, and no other control's but the range's, whose
    // ceiling marker follows the threshold.
    audio.send(paramId(p, "threshold"), -7.5);
    pump(p, 0.5);
    const Image after = grab(w);
    writePpm(after, dir + "/after.ppm");
    for (uint32_t id = 0; id < zd::plugin::kControlCount; ++id) {
        const double d = changed(second, after, inner(lay::cell(static_cast<int>(id))));
        if (id == zd::plugin::kRange) continue;
        if ((id == zd::plugin::kThreshold) != (d > 0.0))
            fail(std::string("after the host set the threshold, the cell of ") +
                 zd::plugin::controlDescriptor(id).symbol + (d > 0.0 ? " changed" : " did not change"));
    }
    std::printf("a threshold set by the host shows in its cell alone\n");

    // A click on the listen switch: the host receives a gesture around the new value.
    const Seen before = audio.seen();
    const lay::Box listen = lay::cell(zd::plugin::kListen);
    click(w, (listen.x0 + listen.x1) / 2, (listen.y0 + listen.y1) / 2);
    pump(p, 0.5);
    const Seen seen = audio.seen();
    if (seen.gestureBegin <= before.gestureBegin || seen.gestureEnd <= before.gestureEnd ||
        seen.watchedValues != before.watchedValues + 1 || seen.lastValue != 1.0)
        fail("a click on listen did not reach the host as a gesture and the value 1 (gestures " +
             std::to_string(seen.gestureBegin - before.gestureBegin) + ", values " +
             std::to_string(seen.watchedValues - before.watchedValues) + ")");
    double value = 0.0;
    if (!p.params->get_value(p.plugin, listenId, &value) || value != 1.0)
        fail("the plugin does not report the listen value set in the GUI");
    std::printf("a click on listen reached the host (gesture, value %g)\n", seen.lastValue);

    audio.stop();
    closeGui(p);
    gui_test::closeWindow(w);
    p.plugin->destroy(p.plugin);
    p.entry->deinit();
#if !defined(__SANITIZE_ADDRESS__)
    // (kept mapped under the sanitizer, so that a leak report can name the code that allocated)
    dlclose(p.library);
#endif
    const long calls = gAllocatorCalls.load();
    std::printf("%ld blocks; process() made %ld allocator calls\n", audio.blocks(), calls);
    if (calls != 0) fail("process() called the allocator with the GUI open");
    return 0;
}

int cycle(int argc, char** argv) {
    if (argc != 4) return 2;
    const int n = std::atoi(argv[3]);
    Plugin p = load(argv[2]);
    Window w;
    Audio audio(p, true);
    for (int i = 0; i < n; ++i) {
        openGui(p, w, i % 2 == 0 ? 1.0 : 2.0);
        pump(p, 0.05);
        closeGui(p);
    }
    audio.stop();
    if (w.display != nullptr) gui_test::closeWindow(w);
    p.plugin->destroy(p.plugin);
    p.entry->deinit();
#if !defined(__SANITIZE_ADDRESS__)
    // (kept mapped under the sanitizer, so that a leak report can name the code that allocated)
    dlclose(p.library);
#endif
    std::printf("opened and closed the GUI %d times\n", n);
    if (gAllocatorCalls.load() != 0) fail("process() called the allocator");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    int status = 2;
    if (argc >= 2 && std::strcmp(argv[1], "look") == 0)
        status = look(argc, argv);
    else if (argc >= 2 && std::strcmp(argv[1], "cycle") == 0)
        status = cycle(argc, argv);
    if (status == 2)
        std::fprintf(stderr,
                     "usage: clap_gui_host look PLUGIN.clap OUTDIR (--sibilant | --silence) [--scale F]\n"
                     "       clap_gui_host cycle PLUGIN.clap N\n");
    return status;
}
