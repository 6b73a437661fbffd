// A VST3 host of the tests' own that shows a plugin's editor on Linux, over the plugin framework's C
// interface to VST3 (travesty): the editor view attached to an X11 window of the host's, with the host's
// run loop (the timers a Linux editor is driven by) offered through the view's frame.
//   vst3_gui_host look BUNDLE.vst3 OUTDIR
//       opens the editor, checks that every part is drawn, sets the threshold through the edit
//       controller as a host's automation does and checks that its cell, and no other control's but the
//       range's, changes; writes the pictures to OUTDIR/first.ppm and after.ppm.
//   vst3_gui_host cycle BUNDLE.vst3 N
//       opens and closes the editor N times.
// Exit status: 0 done, 1 a failure (printed), 2 bad usage.
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "deess_plugin.h"
#include "gui_window.h"
#include "travesty/component.h"
#include "travesty/edit_controller.h"
#include "travesty/factory.h"
#include "travesty/host.h"
#include "travesty/message.h"
#include "travesty/view.h"

namespace {

// Marked noreturn, so a function such as paramByTitle can end in a call to it without returning a
// value.
[[noreturn]] void fail(const std::string& what) { gui_test::fail("vst3_gui_host: " + what); }

// ---- the host's run loop and the view's frame --------------------------------------------------------

struct Timer {
    // A borrowed pointer: no reference is taken, so the plugin must unregister the timer before
    // the handler goes away.
    v3_timer_handler** handler;
    uint64_t ms;
};
// Filled and emptied by the plugin through registerTimer and unregisterTimer, and read by pump,
// which is what makes the timers fire.
std::vector<Timer> gTimers;

v3_result V3_API noInterface(void*, const v3_tuid, void**) { return V3_NO_INTERFACE; }
// Serves as both ref and unref of the static objects below. They are never freed, so the count is
// a constant 1 and a query need not raise it.
uint32_t V3_API keep(void*) { return 1; }

// Accepted, but nothing is stored: no file descriptor is watched here, and the editor is driven by
// its timers alone.
v3_result V3_API registerEventHandler(void*, v3_event_handler**, int) { return V3_OK; }
v3_result V3_API unregisterEventHandler(void*, v3_event_handler**) { return V3_OK; }
v3_result V3_API registerTimer(void*, v3_timer_handler** handler, uint64_t ms) {
    gTimers.push_back({handler, ms});
    return V3_OK;
}
// Takes out the first entry with this handler, so one registered twice needs two calls. The return
// straight after the erase matters, since the later indices have shifted. An unknown handler gives
// V3_INVALID_ARG.
v3_result V3_API unregisterTimer(void*, v3_timer_handler** handler) {
    for (size_t i = 0; i < gTimers.size(); ++i)
        if (gTimers[i].handler == handler) {
            gTimers.erase(gTimers.begin() + static_cast<long>(i));
            return V3_OK;
        }
    return V3_INVALID_ARG;
}
// One static object each: a v3 object is a pointer to a table of functions.
v3_run_loop_cpp gRunLoopTable = {
    {noInterface, keep, keep},
    {registerEventHandler, unregisterEventHandler, registerTimer, unregisterTimer}};
// The interface pointer is the address of this variable, not its value: a caller follows it once
// to reach the table and again to reach a function. It is static, so it outlives any view that
// holds it.
void* gRunLoop = &gRunLoopTable;

// The view reaches the run loop by querying its frame, so this is the link between set_frame and
// registerTimer. The run loop is a separate object with its own table, hence gRunLoop there and
// self for the frame's own interfaces.
v3_result V3_API frameQuery(void* self, const v3_tuid iid, void** obj) {
    if (v3_tuid_match(iid, v3_run_loop_iid)) {
        *obj = &gRunLoop;
        return V3_OK;
    }
    if (v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_plugin_frame_iid)) {
        *obj = self;
        return V3_OK;
    }
    *obj = nullptr;
    return V3_NO_INTERFACE;
}
v3_result V3_API resizeView(void*, v3_plugin_view**, v3_view_rect*) { return V3_OK; }
v3_plugin_frame_cpp gFrameTable = {{frameQuery, keep, keep}, {resizeView}};
void* gFrame = &gFrameTable;

// Stands in for a host's event loop: for the given time it calls the registered timers on the
// calling thread, about 16 ms apart, whatever interval each asked for. Nothing in the editor that
// depends on a timer advances outside this call. With 0.05 s there are at most four passes,
// starting near 0, 16, 32 and 48 ms.
void pump(double seconds) {
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::microseconds(static_cast<long>(seconds * 1e6));
    while (std::chrono::steady_clock::now() < end) {
        // A copy, because on_timer may register or unregister a timer, and a push_back or erase on
        // gTimers would invalidate the loop's iterators.
        const std::vector<Timer> timers = gTimers;
        for (const Timer& t : timers)
            v3_cpp_obj(t.handler)->on_timer(t.handler);
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
}

// ---- the host application: messages, which the framework's editor and plugin talk through ------------

// A message and its attributes, as a host makes them for a plugin (reference counted; the last unref
// deletes it).
struct Message {
    // One entry holds a slot for each kind of value. A setter writes its own slot and leaves the
    // others as they were, so a kind that was never set under an id reads as 0 or empty.
    struct Value {
        int64_t i = 0;
        double f = 0.0;
        std::vector<int16_t> text;
        std::vector<uint8_t> data;
    };
    // A v3 object is a pointer to its table: these two come first, so that either leads back here.
    void* messageObject;
    // Must stay directly after messageObject: listOwner steps back exactly one pointer from here
    // to find the message.
    void* listObject;
    // Shared by the message and its attribute list, so a reference to either keeps both alive. It
    // starts at 1, the reference appCreate hands to its caller.
    std::atomic<uint32_t> refs{1};
    std::string id;
    std::map<std::string, Value> values;
};

Message* messageOf(void* self);
Message* listOwner(void* self);

uint32_t V3_API messageRef(void* self) { return ++messageOf(self)->refs; }
uint32_t V3_API messageUnref(void* self) {
    Message* m = messageOf(self);
    // The result of the atomic decrement is kept in a local: one caller alone sees 0 and deletes,
    // and the count cannot be read from m after that.
    const uint32_t left = --m->refs;
    if (left == 0) delete m;
    return left;
}
v3_result V3_API messageQuery(void* self, const v3_tuid iid, void** obj) {
    if (v3_tuid_match(iid, v3_message_iid) || v3_tuid_match(iid, v3_funknown_iid)) {
        // Unlike the static objects, a message is counted, so a successful query adds a reference
        // that the caller has to give back.
        messageRef(self);
        *obj = self;
        return V3_OK;
    }
    *obj = nullptr;
    return V3_NO_INTERFACE;
}
const char* V3_API messageGetId(void* self) { return messageOf(self)->id.c_str(); }
void V3_API messageSetId(void* self, const char* id) { messageOf(self)->id = id; }
// The list is lent without a new reference and lives as long as the message does. A caller that
// wants to keep it longer has to ref it.
v3_attribute_list** V3_API messageAttributes(void* self) {
    return reinterpret_cast<v3_attribute_list**>(&messageOf(self)->listObject);
}

uint32_t V3_API listRef(void* self) { return ++listOwner(self)->refs; }
uint32_t V3_API listUnref(void* self) {
    Message* m = listOwner(self);
    const uint32_t left = --m->refs;
    if (left == 0) delete m;
    return left;
}
v3_result V3_API listQuery(void* self, const v3_tuid iid, void** obj) {
    if (v3_tuid_match(iid, v3_attribute_list_iid) || v3_tuid_match(iid, v3_funknown_iid)) {
        listRef(self);
        *obj = self;
        return V3_OK;
    }
    *obj = nullptr;
    return V3_NO_INTERFACE;
}
v3_result V3_API setInt(void* self, const char* id, int64_t v) {
    listOwner(self)->values[id].i = v;
    return V3_OK;
}
v3_result V3_API getInt(void* self, const char* id, int64_t* v) {
    auto& values = listOwner(self)->values;
    // Tested with count first, because operator[] would insert an empty entry for an unknown id
    // and later lookups would then find it.
    if (values.count(id) == 0) return V3_INVALID_ARG;
    *v = values[id].i;
    return V3_OK;
}
v3_result V3_API setFloat(void* self, const char* id, double v) {
    listOwner(self)->values[id].f = v;
    return V3_OK;
}
v3_result V3_API getFloat(void* self, const char* id, double* v) {
    auto& values = listOwner(self)->values;
    if (values.count(id) == 0) return V3_INVALID_ARG;
    *v = values[id].f;
    return V3_OK;
}
v3_result V3_API setString(void* self, const char* id, const int16_t* text) {
    std::vector<int16_t>& t = listOwner(self)->values[id].text;
    t.clear();
    for (; *text != 0; ++text)
        t.push_back(*text);
    // The terminator is stored with the text, so the size of the vector includes it and getString
    // can copy it like any other unit.
    t.push_back(0);
    return V3_OK;
}
// The size is in bytes, not characters. Text that does not fit is cut and still ends in 0: "gain"
// is stored as 5 units, and a 6-byte buffer takes min(5, 3) = 3 of them, the last of which is then
// overwritten, leaving "ga" and the terminator.
v3_result V3_API getString(void* self, const char* id, int16_t* text, uint32_t size) {
    auto& values = listOwner(self)->values;
    if (values.count(id) == 0 || size == 0) return V3_INVALID_ARG;
    const std::vector<int16_t>& t = values[id].text;
    const size_t n = std::min<size_t>(t.size(), size / sizeof(int16_t));
    std::memcpy(text, t.data(), n * sizeof(int16_t));
    if (n > 0) text[n - 1] = 0;
    return V3_OK;
}
v3_result V3_API setBinary(void* self, const char* id, const void* data, uint32_t size) {
    const uint8_t* d = static_cast<const uint8_t*>(data);
    // The bytes are copied, so the sender's buffer may go as soon as this returns.
    listOwner(self)->values[id].data.assign(d, d + size);
    return V3_OK;
}
// Lends a pointer into the stored bytes instead of copying them. It holds until the same id is set
// again or the message is deleted; setting other ids does not move it, since map entries stay in
// place.
v3_result V3_API getBinary(void* self, const char* id, const void** data, uint32_t* size) {
    auto& values = listOwner(self)->values;
    if (values.count(id) == 0) return V3_INVALID_ARG;
    *data = values[id].data.data();
    *size = static_cast<uint32_t>(values[id].data.size());
    return V3_OK;
}

v3_message_cpp gMessageTable = {{messageQuery, messageRef, messageUnref},
                                {messageGetId, messageSetId, messageAttributes}};
v3_attribute_list_cpp gListTable = {
    {listQuery, listRef, listUnref},
    {setInt, getInt, setFloat, getFloat, setString, getString, setBinary, getBinary}};

Message* messageOf(void* self) { return reinterpret_cast<Message*>(self); }
// From the address of listObject back to the start of the message: with 8-byte pointers the list
// is at offset 8, and one void* less gives offset 0, where messageObject is.
Message* listOwner(void* self) { return reinterpret_cast<Message*>(static_cast<void**>(self) - 1); }

v3_result V3_API appQuery(void* self, const v3_tuid iid, void** obj) {
    if (v3_tuid_match(iid, v3_host_application_iid) || v3_tuid_match(iid, v3_funknown_iid)) {
        *obj = self;
        return V3_OK;
    }
    *obj = nullptr;
    return V3_NO_INTERFACE;
}
// The name is widened from char to 16-bit units, and the 0 is copied before the loop stops, so the
// result is terminated.
v3_result V3_API appName(void*, v3_str_128 name) {
    const char* text = "zd vst3_gui_host";
    for (int i = 0; i < 128; ++i) {
        name[i] = text[i];
        if (text[i] == 0) break;
    }
    return V3_OK;
}
// Messages are the one class this host makes; any other class id is refused with a null object.
// The new message belongs to the caller, whose unref deletes it if no other reference was taken.
v3_result V3_API appCreate(void*, v3_tuid cid, v3_tuid, void** obj) {
    if (!v3_tuid_match(cid, v3_message_iid)) {
        *obj = nullptr;
        return V3_NO_INTERFACE;
    }
    Message* m = new Message;
    m->messageObject = &gMessageTable;
    m->listObject = &gListTable;
    *obj = &m->messageObject;
    return V3_TRUE;
}
v3_host_application_cpp gAppTable = {{appQuery, keep, keep}, {appName, appCreate}};
void* gApp = &gAppTable;
// Passed to initialize for both component and controller, which is how the plugin gets hold of
// appCreate.
v3_funknown** hostContext() { return reinterpret_cast<v3_funknown**>(&gApp); }

// ---- the module -----------------------------------------------------------------------------------------

struct Module {
    void* library = nullptr;
    bool (*moduleExit)(void*) = nullptr;
    v3_plugin_factory** factory = nullptr;
    v3_component** component = nullptr;
    v3_edit_controller** controller = nullptr;
    // True if the controller is an object of its own, which load initialised and unload must
    // therefore terminate; false if it is another interface of the component.
    bool separate = false;
};

Module load(std::string bundle) {
    Module m;
    while (!bundle.empty() && bundle.back() == '/')
        bundle.pop_back();
    // The 6 is the slash and the five characters of ".vst3": "/x/Foo.vst3" has 11 characters and
    // its last slash at 2, so 11 - 2 - 6 = 3 are taken from position 3, "Foo". With no slash,
    // rfind gives npos, which wraps round to act as -1, and the sum still holds. The trailing
    // slashes have to be gone first.
    const std::string stem = bundle.substr(bundle.rfind('/') + 1, bundle.size() - bundle.rfind('/') - 6);
    const std::string path = bundle + "/Contents/x86_64-linux/" + stem + ".so";
    m.library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m.library == nullptr) fail(dlerror());
    auto moduleEntry = reinterpret_cast<bool (*)(void*)>(dlsym(m.library, "ModuleEntry"));
    m.moduleExit = reinterpret_cast<bool (*)(void*)>(dlsym(m.library, "ModuleExit"));
    auto getFactory = reinterpret_cast<v3_plugin_factory** (*)()>(dlsym(m.library, "GetPluginFactory"));
    // The order of the tests matters: ModuleEntry is called only once the three symbols are known
    // to exist, and it has to succeed before the factory is asked for.
    if (moduleEntry == nullptr || m.moduleExit == nullptr || getFactory == nullptr || !moduleEntry(m.library))
        fail("not a usable VST3 module");
    m.factory = getFactory();
    v3_class_info info;
    if (m.factory == nullptr || v3_cpp_obj(m.factory)->get_class_info(m.factory, 0, &info) != V3_OK)
        fail("no class");
    if (v3_cpp_obj(m.factory)->create_instance(m.factory, info.class_id, v3_component_iid,
                                               reinterpret_cast<void**>(&m.component)) != V3_OK ||
        m.component == nullptr || v3_cpp_obj_initialize(m.component, hostContext()) != V3_OK)
        fail("the component cannot be created");
    // A plugin may be one object with both interfaces, or name a separate controller class. The
    // query tries the first; if it fails, the controller is created from the class id the
    // component gives and initialised by itself.
    if (v3_cpp_obj_query_interface(m.component, v3_edit_controller_iid, &m.controller) != V3_OK ||
        m.controller == nullptr) {
        v3_tuid cid;
        if (v3_cpp_obj(m.component)->get_controller_class_id(m.component, cid) != V3_OK ||
            v3_cpp_obj(m.factory)->create_instance(m.factory, cid, v3_edit_controller_iid,
                                                   reinterpret_cast<void**>(&m.controller)) != V3_OK ||
            m.controller == nullptr || v3_cpp_obj_initialize(m.controller, hostContext()) != V3_OK)
            fail("no edit controller");
        m.separate = true;
    }
    return m;
}

// Undoes load in reverse. The interfaces are released before ModuleExit and the unmapping, as
// their code lies in the library. A controller that is part of the component is not terminated
// here, since terminating the component covers the same object, but the reference from the query
// is still given back.
void unload(Module& m) {
    if (m.separate) v3_cpp_obj_terminate(m.controller);
    v3_cpp_obj_unref(m.controller);
    v3_cpp_obj_terminate(m.component);
    v3_cpp_obj_unref(m.component);
    v3_cpp_obj_unref(m.factory);
    m.moduleExit(m.library);
#if !defined(__SANITIZE_ADDRESS__)
    // (kept mapped under the sanitizer, so that a leak report can name the code that allocated)
    dlclose(m.library);
#endif
}

// The editor in the host's window (made at the editor's size on first use).
v3_plugin_view** openEditor(Module& m, gui_test::Window& w) {
    v3_plugin_view** view = v3_cpp_obj(m.controller)->create_view(m.controller, "editor");
    if (view == nullptr) fail("no editor view");
    if (v3_cpp_obj(view)->is_platform_type_supported(view, V3_VIEW_PLATFORM_TYPE_X11) != V3_OK)
        fail("the editor does not embed in X11");
    v3_plugin_frame** frame = reinterpret_cast<v3_plugin_frame**>(&gFrame);
    // Set before attached, so that the view already has a frame to ask for the run loop when it
    // builds its window.
    if (v3_cpp_obj(view)->set_frame(view, frame) != V3_OK) fail("set_frame failed");
    v3_view_rect rect = {};
    if (v3_cpp_obj(view)->get_size(view, &rect) != V3_OK || rect.right <= rect.left) fail("get_size failed");
    const uint32_t width = static_cast<uint32_t>(rect.right - rect.left);
    const uint32_t height = static_cast<uint32_t>(rect.bottom - rect.top);
    // A window that is already open is used again, so cycle attaches its successive editors to the
    // same one.
    if (w.display == nullptr) w = gui_test::openWindow(width, height);
    // An X11 window is a number, not an address; the interface takes the parent as a pointer, so
    // the id travels in the pointer's value.
    void* parent = reinterpret_cast<void*>(static_cast<uintptr_t>(w.window));
    if (v3_cpp_obj(view)->attached(view, parent, V3_VIEW_PLATFORM_TYPE_X11) != V3_OK) fail("attached failed");
    return view;
}

void closeEditor(v3_plugin_view** view) {
    // The view has to leave the window before its last reference goes, and the window must still
    // be open at this point.
    v3_cpp_obj(view)->removed(view);
    v3_cpp_obj_unref(view);
}

// The id of the parameter with this title.
v3_param_id paramByTitle(Module& m, const char* title) {
    const int32_t count = v3_cpp_obj(m.controller)->get_parameter_count(m.controller);
    for (int32_t i = 0; i < count; ++i) {
        v3_param_info p;
        if (v3_cpp_obj(m.controller)->get_parameter_info(m.controller, i, &p) != V3_OK) continue;
        std::string t;
        for (int k = 0; k < 128 && p.title[k] != 0; ++k)
            t += static_cast<char>(p.title[k]);
        if (t == title) return p.param_id;
    }
    fail(std::string("no parameter ") + title);
}

int look(const char* bundle, const std::string& dir) {
    Module m = load(bundle);
    gui_test::Window w;
    v3_plugin_view** view = openEditor(m, w);
    std::printf("editor %ux%u\n", w.width, w.height);
    // The editor draws from its timers, so without this the picture would be taken before it had a
    // chance to paint.
    pump(1.0);
    const gui_test::Image first = gui_test::grab(w);
    gui_test::writePpm(first, dir + "/first.ppm");
    namespace lay = zd::ui::layout;
    for (const auto& [name, box] : {std::pair{"trace", lay::kTrace}, std::pair{"bands", lay::kResponse},
                                    std::pair{"meters", lay::kMeters}, std::pair{"controls", lay::kControls}})
        if (gui_test::colours(first, box) < 4) fail(std::string("nothing drawn in the ") + name);

    // The host's automation moves the threshold to -7.5 dB (of -80 to 0).
    const v3_param_id threshold = paramByTitle(m, zd::plugin::controlDescriptor(zd::plugin::kThreshold).name);
    // The controller does the conversion, so the plugin's own scale for the parameter is used and
    // need not be repeated here.
    const double normalised =
        v3_cpp_obj(m.controller)->plain_parameter_to_normalised(m.controller, threshold, -7.5);
    if (v3_cpp_obj(m.controller)->set_parameter_normalised(m.controller, threshold, normalised) != V3_OK)
        fail("the controller does not take the threshold");
    // Time for the editor to pick up the new value and redraw before the second picture.
    pump(0.5);
    const gui_test::Image after = gui_test::grab(w);
    gui_test::writePpm(after, dir + "/after.ppm");
    for (uint32_t id = 0; id < zd::plugin::kControlCount; ++id) {
        if (id == zd::plugin::kRange) continue; // its ceiling marker follows the threshold
        const double d = gui_test::changed(first, after, gui_test::inner(lay::cell(static_cast<int>(id))));
        // Fails in both directions: a threshold cell with d = 0 gives true != false, "did not
        // change", and another cell with d = 0.2 gives false != true, "changed".
        if ((id == zd::plugin::kThreshold) != (d > 0.0))
            fail(std::string("after the host set the threshold, the cell of ") +
                 zd::plugin::controlDescriptor(id).symbol + (d > 0.0 ? " changed" : " did not change"));
    }
    std::printf("a threshold set by the host shows in its cell alone\n");
    // The view goes first, then the window it was attached to, then the module that holds the
    // view's code.
    closeEditor(view);
    gui_test::closeWindow(w);
    unload(m);
    return 0;
}

// One module is loaded for the whole run, so whatever an editor leaves behind in it meets the next
// one.
int cycle(const char* bundle, int n) {
    Module m = load(bundle);
    gui_test::Window w;
    for (int i = 0; i < n; ++i) {
        v3_plugin_view** view = openEditor(m, w);
        // Long enough for the timers to run a few times, so that an editor is closed after it has
        // been at work and not just after it was made.
        pump(0.05);
        closeEditor(view);
    }
    // With n of 0 or less, which is also what atoi makes of a text that is no number, no editor
    // was opened and there is no window to close.
    if (w.display != nullptr) gui_test::closeWindow(w);
    unload(m);
    std::printf("opened and closed the editor %d times\n", n);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "look") == 0) return look(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "cycle") == 0) return cycle(argv[2], std::atoi(argv[3]));
    std::fprintf(stderr, "usage: vst3_gui_host look BUNDLE.vst3 OUTDIR\n"
                         "       vst3_gui_host cycle BUNDLE.vst3 N\n");
    return 2;
}
