# Turns one build definition (builds/*.cmake, data only) into a shared-library target.
include(${CMAKE_CURRENT_LIST_DIR}/profiles.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/member_table.cmake)
zd_write_member_table()

# A member's code follows from its definition alone: no build type may add flags to its own (Release
# would put -O3 -DNDEBUG in front of the members' -O2, Debug would add -g and change the files). The
# per-build-type flags are emptied only in the directories that build what a member is made of (Code/ and
# strings/), since CMake reads them per directory; the tools and tests keep the build type's flags.
macro(zd_members_own_flags_only)
    foreach(lang C CXX)
        foreach(config DEBUG RELEASE RELWITHDEBINFO MINSIZEREL)
            set(CMAKE_${lang}_FLAGS_${config} "")
        endforeach()
    endforeach()
endmacro()

set(ZD_ENGINE_SOURCES
    ${PROJECT_SOURCE_DIR}/Code/Native/DSProcessMono.cpp
    ${PROJECT_SOURCE_DIR}/Code/Native/DSSProcess.cpp)

# The compile definitions and options of a member's engine sources, from its settings <prefix>_<setting>
# (MEMBER inside zd_add_member, ZD_MEMBER_<release>_<name> for any row of the table): the one place a
# member's code is decided, also for the plugins that compile the engine in.
function(zd_member_build_flags prefix definitions_out options_out)
    set(${definitions_out}
        ZD_PROFILE=${ZD_PROFILE_CODE_${${prefix}_PROFILE}}
        ZD_BIAS=${${prefix}_BIAS}
        ZD_SCOPE=${ZD_SCOPE_CODE_${${prefix}_SCOPE}}
        ZD_DAZ_PROBE=${${prefix}_DAZ_PROBE}
        ZD_HELD_PRECISION=${${prefix}_HELD_PRECISION}
        ZD_X86_64=$<STREQUAL:${${prefix}_PLATFORM},linux64>
        PARENT_SCOPE)
    set(options ${ZD_COMMON_FLAGS} ${ZD_PROFILE_FLAGS_${${prefix}_PROFILE}} ${${prefix}_TUNING})
    if(${prefix}_PLATFORM STREQUAL "linux")
        list(APPEND options ${ZD_LINUX_FLAGS})
    endif()
    set(${options_out} ${options} PARENT_SCOPE)
endfunction()

# zd_engine_as_member(<target> OBJECT|SHARED <member> [extra compile and link options]): the engine's
# sources compiled exactly as one member compiles them, for a host that compiles the engine in (OBJECT:
# the plugins, the Python module) or for an instrumented copy loaded in the member's place (SHARED: the
# engine and robustness tests). <member> is a member's target, or the settings prefix of a row of the
# table (ZD_MEMBER_<platform>__<name>) in a tree that does not build that member. The target is made in
# the calling folder, with that folder's build-type flags.
function(zd_engine_as_member target type member)
    if(TARGET ${member})
        get_target_property(member_definitions ${member} COMPILE_DEFINITIONS)
        get_target_property(member_options ${member} COMPILE_OPTIONS)
    else()
        if(NOT DEFINED ${member}_PROFILE)
            message(FATAL_ERROR "zd_engine_as_member: ${member} is neither a member target nor a row's settings")
        endif()
        zd_member_build_flags(${member} member_definitions member_options)
    endif()
    add_library(${target} ${type} ${ZD_ENGINE_SOURCES})
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    if(type STREQUAL "SHARED")
        set_target_properties(${target} PROPERTIES PREFIX "")
        target_link_options(${target} PRIVATE ${ARGN})
    endif()
    target_compile_features(${target} PRIVATE cxx_std_20)
    target_compile_definitions(${target} PRIVATE ${member_definitions})
    target_compile_options(${target} PRIVATE ${member_options} ${ARGN})
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/Code/Native)
endfunction()

function(zd_add_member definition)
    zd_read_member(${definition} MEMBER)

    # A Linux tree builds the members of its own word size: linux in the 32-bit tree, linux64 in the
    # x86-64 sub-build.
    if(MEMBER_PLATFORM STREQUAL "linux" OR MEMBER_PLATFORM STREQUAL "linux64")
        if(WIN32 OR NOT MEMBER_PLATFORM STREQUAL ZD_LINUX_PLATFORM)
            return()
        endif()
        set(target ${MEMBER_NAME})
        set(outdir ${ZD_DIST_DIR}/${MEMBER_PLATFORM})
    elseif(MEMBER_PLATFORM STREQUAL "windows")
        if(NOT WIN32)
            return()
        endif()
        set(target ${MEMBER_RELEASE}${MEMBER_NAME})
        set(outdir ${ZD_DIST_DIR}/windows-${MEMBER_RELEASE})
    else()
        message(FATAL_ERROR "${definition}: unknown platform ${MEMBER_PLATFORM}")
    endif()

    add_library(${target} SHARED ${ZD_ENGINE_SOURCES})
    get_filename_component(stem ${MEMBER_FILE_NAME} NAME_WE)
    get_filename_component(ext ${MEMBER_FILE_NAME} EXT)
    set_target_properties(${target} PROPERTIES
        PREFIX "" OUTPUT_NAME ${stem} SUFFIX ${ext}
        LIBRARY_OUTPUT_DIRECTORY ${outdir} RUNTIME_OUTPUT_DIRECTORY ${outdir}
        ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/implib/${MEMBER_RELEASE}
        POSITION_INDEPENDENT_CODE ON)
    target_compile_features(${target} PRIVATE cxx_std_20)
    zd_member_build_flags(MEMBER member_definitions member_options)
    target_compile_options(${target} PRIVATE ${member_options})
    target_compile_definitions(${target} PRIVATE ${member_definitions})
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/Code/Native)
    if(NOT MEMBER_PLATFORM STREQUAL "windows")
        target_link_options(${target} PRIVATE
            -Wl,--version-script=${PROJECT_SOURCE_DIR}/builds/linux.map -Wl,-z,defs -Wl,--as-needed)
        set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/builds/linux.map)
        # A Linux member is known by its file name alone: no internal library name.
        set_target_properties(${target} PROPERTIES NO_SONAME ON)
        set_property(GLOBAL APPEND PROPERTY ZD_LINUX_MEMBERS ${target})
    else()
        zd_windows_member(${target})
        set_property(GLOBAL APPEND PROPERTY ZD_WINDOWS_MEMBERS ${target})
    endif()
endfunction()
