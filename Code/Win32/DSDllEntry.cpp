// The entry point of a Windows member, linked without a C runtime: runs the static constructors at process
// attach and the destructors at detach. Calls no operating-system function and allocates nothing.
#include <windows.h>

namespace {

using Routine = void (*)();

// The linker frames .ctors and .dtors with a leading -1 and a trailing null entry.
extern "C" Routine ctorList[] __asm__("___CTOR_LIST__");
extern "C" Routine dtorList[] __asm__("___DTOR_LIST__");

// Destructors of static objects, registered through atexit while the constructors run.
constexpr int kMaxExitRoutines = 32;
Routine GExitRoutines[kMaxExitRoutines];
int GExitRoutineCount = 0;

void runConstructors() {
    // A count in the first word, or -1 with the list ending at a null entry; GCC expects the last
    // entry to run first.
    unsigned long count = reinterpret_cast<unsigned long>(ctorList[0]);
    if (count == static_cast<unsigned long>(-1))
        for (count = 0; ctorList[count + 1] != nullptr; ++count) {
        }
    for (unsigned long i = count; i >= 1; --i)
        ctorList[i]();
}

void runDestructors() {
    while (GExitRoutineCount > 0)
        GExitRoutines[--GExitRoutineCount]();
    for (Routine* d = dtorList + 1; *d != nullptr; ++d)
        (*d)();
}

} // namespace

extern "C" int atexit(void (*routine)()) {
    if (GExitRoutineCount == kMaxExitRoutines) return -1;
    GExitRoutines[GExitRoutineCount++] = routine;
    return 0;
}

extern "C" BOOL WINAPI DllEntry(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH)
        runConstructors();
    else if (reason == DLL_PROCESS_DETACH)
        runDestructors();
    return TRUE;
}
