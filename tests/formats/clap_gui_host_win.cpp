// The Windows CLAP plugins' GUI in a host of the tests' own, as a Windows host shows it: a window of the
// host's as the GUI's parent and a message loop (the framework's GUI on Windows runs from window timers).
// Run under wine64 on Xvfb, where wine draws OpenGL through the same display:
//   clap_gui_host_win.exe cycle PLUGIN.clap N
//       opens the GUI N times, lets it run a while, checks that it drew (the window holds more than a
//       couple of colours) unless --no-drawing-check is given, and closes it.
// Exit status: 0 done, 1 a failure (printed), 2 bad usage.
#include <windows.h>

#include <clap/entry.h>
#include <clap/ext/gui.h>
#include <clap/ext/params.h>
#include <clap/ext/timer-support.h>
#include <clap/plugin-factory.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "clap_gui_host_win: %s\n", what.c_str());
    std::exit(1);
}

void guiResizeHintsChanged(const clap_host_t*) {}
bool guiRequestResize(const clap_host_t*, uint32_t, uint32_t) { return true; }
bool guiRequestShow(const clap_host_t*) { return true; }
bool guiRequestHide(const clap_host_t*) { return true; }
void guiClosed(const clap_host_t*, bool) {}
const clap_host_gui_t kHostGui = {guiResizeHintsChanged, guiRequestResize, guiRequestShow, guiRequestHide,
                                  guiClosed};
// Timers through the message loop: a host's timer-support, should the framework ask for it.
bool registerTimer(const clap_host_t*, uint32_t, clap_id* id) {
    *id = 1;
    return true;
}
bool unregisterTimer(const clap_host_t*, clap_id) { return true; }
const clap_host_timer_support_t kTimerSupport = {registerTimer, unregisterTimer};
void paramsRescan(const clap_host_t*, clap_param_rescan_flags) {}
void paramsClear(const clap_host_t*, clap_id, clap_param_clear_flags) {}
void paramsRequestFlush(const clap_host_t*) {}
const clap_host_params_t kHostParams = {paramsRescan, paramsClear, paramsRequestFlush};

const void* hostExtension(const clap_host_t*, const char* id) {
    if (std::strcmp(id, CLAP_EXT_GUI) == 0) return &kHostGui;
    if (std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0) return &kTimerSupport;
    if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &kHostParams;
    return nullptr;
}
void hostNothing(const clap_host_t*) {}
const clap_host_t kHost = {CLAP_VERSION, nullptr,    "zd clap_gui_host_win", "ZD de-esser project",
                           "",           "1",        hostExtension,          hostNothing,
                           hostNothing,  hostNothing};

// The messages of every window of this thread, for a while.
void pump(DWORD milliseconds) {
    const DWORD end = GetTickCount() + milliseconds;
    while (static_cast<LONG>(end - GetTickCount()) > 0) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        Sleep(10);
    }
}

// How many colours the window shows (up to 64): a window the GUI drew holds many.
size_t colours(HWND window, int width, int height) {
    HDC screen = GetDC(window);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY);
    std::vector<COLORREF> seen;
    for (int y = 0; y < height && seen.size() <= 64; y += 3)
        for (int x = 0; x < width && seen.size() <= 64; x += 3) {
            const COLORREF c = GetPixel(memory, x, y);
            bool known = false;
            for (COLORREF s : seen)
                known = known || s == c;
            if (!known) seen.push_back(c);
        }
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(window, screen);
    return seen.size();
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4 || std::strcmp(argv[1], "cycle") != 0) {
        std::fprintf(stderr, "usage: clap_gui_host_win cycle PLUGIN.clap N [--no-drawing-check]\n");
        return 2;
    }
    const int n = std::atoi(argv[3]);
    const bool checkDrawing = !(argc == 5 && std::strcmp(argv[4], "--no-drawing-check") == 0);
    HMODULE library = LoadLibraryA(argv[2]);
    if (library == nullptr) fail(std::string("cannot load ") + argv[2]);
    const auto* entry = reinterpret_cast<const clap_plugin_entry_t*>(GetProcAddress(library, "clap_entry"));
    if (entry == nullptr || !entry->init(argv[2])) fail("no usable clap_entry");
    const auto* factory =
        static_cast<const clap_plugin_factory_t*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
    const clap_plugin_descriptor_t* d = factory->get_plugin_descriptor(factory, 0);
    const clap_plugin_t* plugin = factory->create_plugin(factory, &kHost, d->id);
    if (plugin == nullptr || !plugin->init(plugin)) fail("plugin init failed");
    const auto* gui = static_cast<const clap_plugin_gui_t*>(plugin->get_extension(plugin, CLAP_EXT_GUI));
    if (gui == nullptr || !gui->is_api_supported(plugin, CLAP_WINDOW_API_WIN32, false)) fail("no Win32 GUI");

    WNDCLASSA wc = {};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "zd_gui_host";
    RegisterClassA(&wc);
    HWND window = nullptr;
    size_t drawn = 0;
    for (int i = 0; i < n; ++i) {
        if (!gui->create(plugin, CLAP_WINDOW_API_WIN32, false)) fail("gui create failed");
        uint32_t width = 0, height = 0;
        if (!gui->get_size(plugin, &width, &height) || width == 0) fail("gui get_size failed");
        if (window == nullptr) {
            window = CreateWindowExA(0, "zd_gui_host", "zd", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                     static_cast<int>(width) + 16, static_cast<int>(height) + 40, nullptr,
                                     nullptr, wc.hInstance, nullptr);
            if (window == nullptr) fail("cannot make a window");
        }
        clap_window_t parent = {CLAP_WINDOW_API_WIN32, {}};
        parent.win32 = window;
        if (!gui->set_parent(plugin, &parent)) fail("gui set_parent failed");
        if (!gui->show(plugin)) fail("gui show failed");
        pump(i == 0 ? 1500 : 100);
        if (i == 0) {
            drawn = colours(window, static_cast<int>(width), static_cast<int>(height));
            std::printf("GUI %ux%u, %zu colours in the window\n", width, height, drawn);
            if (checkDrawing && drawn < 4) fail("the GUI drew nothing");
        }
        gui->hide(plugin);
        gui->destroy(plugin);
    }
    DestroyWindow(window);
    plugin->destroy(plugin);
    entry->deinit();
    FreeLibrary(library);
    std::printf("opened and closed the GUI %d times\n", n);
    return 0;
}
