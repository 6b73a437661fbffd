# Links a Windows member as a DLL without any C runtime: our own entry point and memory routines, libgcc
# statically, exports only from the release's .def. It must never import from anything but KERNEL32.dll.

set(ZD_WIN32_RUNTIME_SOURCES
    ${PROJECT_SOURCE_DIR}/Code/Win32/DSDllEntry.cpp
    ${PROJECT_SOURCE_DIR}/Code/Win32/DSMemory.cpp)

# The default Windows libraries of CMake's MinGW platform would only invite imports.
set(CMAKE_C_STANDARD_LIBRARIES "")
set(CMAKE_CXX_STANDARD_LIBRARIES "")

# Called by zd_add_member with the MEMBER_* settings of the member's build definition in scope.
function(zd_windows_member target)
    # The runtime support gets the member's own flags, so an x87-only member stays free of SSE.
    target_sources(${target} PRIVATE ${ZD_WIN32_RUNTIME_SOURCES})
    # Otherwise GCC turns the byte loops of memset and memcpy back into calls to themselves. A source's
    # properties belong to a directory: set where the members are defined.
    set_source_files_properties(${PROJECT_SOURCE_DIR}/Code/Win32/DSMemory.cpp PROPERTIES
        COMPILE_OPTIONS -fno-tree-loop-distribute-patterns)

    # One .def per DLL: the export directory names the library by its own file name.
    set(template ${PROJECT_SOURCE_DIR}/builds/${MEMBER_RELEASE}.def.in)
    if(NOT EXISTS ${template})
        message(FATAL_ERROR "${target}: no export definition ${template}")
    endif()
    set(ZD_DLL_FILE_NAME ${MEMBER_FILE_NAME})
    set(def ${CMAKE_BINARY_DIR}/def/${MEMBER_RELEASE}/${MEMBER_FILE_NAME}.def)
    file(READ ${template} content)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${template})
    file(CONFIGURE OUTPUT ${def} CONTENT "${content}" @ONLY)
    target_sources(${target} PRIVATE ${def})
    if(MEMBER_STRING_EXPORT)
        # The OBJECT library is defined after the members; the name is resolved at generation.
        target_link_libraries(${target} PRIVATE kxstrings)
    endif()

    # The entry point is the stdcall DllEntry of three arguments, decorated _DllEntry@12. libgcc supplies
    # the 64-bit division of the string class. Without a time stamp, equal sources give equal files.
    target_link_options(${target} PRIVATE -nostdlib -Wl,-e,_DllEntry@12 -Wl,--no-insert-timestamp)
    target_link_libraries(${target} PRIVATE kernel32 gcc)
endfunction()
