# The one reader of the build definitions in builds/: every tree that needs a member's row (the members
# themselves, the tests, the robustness builds, the fuzz targets' own project) includes this file and reads
# the rows from the CMake variables it sets; zd_write_member_table() turns them into a generated C++ header
# (members_table.h) and a plain text table (members_table.txt) for programs and scripts. A definition that
# contradicts itself is refused here, at configure time, whatever tree is configured.
# Usable in script mode too (cmake -DDEFINITION=<file> -P cmake/member_table.cmake checks one definition).
include_guard(GLOBAL)

set(ZD_MEMBER_SETTINGS NAME PLATFORM FILE_NAME RELEASE PROFILE BIAS SCOPE DAZ_PROBE STRING_EXPORT HELD_PRECISION
                       TUNING)
include(${CMAKE_CURRENT_LIST_DIR}/profiles.cmake)
# Every instruction profile the build knows, from the one table of profiles.
get_cmake_property(ZD_PROFILES VARIABLES)
list(FILTER ZD_PROFILES INCLUDE REGEX "^ZD_PROFILE_CODE_")
list(TRANSFORM ZD_PROFILES REPLACE "^ZD_PROFILE_CODE_" "")

# Where a member of a known platform lands below the dist folder; empty for a platform this table does not know,
# whose rows the test programs then skip.
function(zd_member_dist_path platform release file out)
    if(platform STREQUAL "linux" OR platform STREQUAL "linux64")
        set(${out} "${platform}/${file}" PARENT_SCOPE)
    elseif(platform STREQUAL "windows")
        set(${out} "windows-${release}/${file}" PARENT_SCOPE)
    else()
        set(${out} "" PARENT_SCOPE)
    endif()
endfunction()

# Reads one definition in a scope of its own, refuses contradictions, and hands the settings up as
# <prefix>_<setting>.
function(zd_read_member definition prefix)
    foreach(s IN LISTS ZD_MEMBER_SETTINGS)
        unset(MEMBER_${s})
    endforeach()
    include(${definition})
    set(why "")
    foreach(s IN LISTS ZD_MEMBER_SETTINGS)
        if(NOT DEFINED MEMBER_${s})
            list(APPEND why "MEMBER_${s} is not set")
        endif()
    endforeach()
    if(why)
        list(JOIN why "; " why)
        message(FATAL_ERROR "${definition}: ${why}")
    endif()
    if(NOT DEFINED ZD_PROFILE_CODE_${MEMBER_PROFILE})
        list(APPEND why "unknown profile '${MEMBER_PROFILE}'")
    endif()
    if(NOT DEFINED ZD_SCOPE_CODE_${MEMBER_SCOPE})
        list(APPEND why "unknown scope '${MEMBER_SCOPE}'")
    endif()
    foreach(flag BIAS DAZ_PROBE STRING_EXPORT HELD_PRECISION)
        if(NOT MEMBER_${flag} MATCHES "^[01]$")
            list(APPEND why "MEMBER_${flag} must be 0 or 1, not '${MEMBER_${flag}}'")
        endif()
    endforeach()
    # The probe exists to decide the DAZ bit, so it comes exactly with the scope that sets it.
    if(MEMBER_SCOPE STREQUAL "ftz_daz" AND NOT MEMBER_DAZ_PROBE)
        list(APPEND why "scope ftz_daz needs MEMBER_DAZ_PROBE 1")
    elseif(NOT MEMBER_SCOPE STREQUAL "ftz_daz" AND MEMBER_DAZ_PROBE)
        list(APPEND why "a DAZ probe without the ftz_daz scope is never read")
    endif()
    # FTZ does not govern the x87 unit: without the bias its sums would decay into the subnormal range.
    if(NOT MEMBER_PROFILE STREQUAL "sse2" AND NOT MEMBER_BIAS)
        list(APPEND why "a member of the ${MEMBER_PROFILE} profile needs the bias")
    endif()
    if(MEMBER_HELD_PRECISION AND NOT MEMBER_PROFILE STREQUAL "x87")
        list(APPEND why "held precision needs the x87 profile")
    endif()
    if(MEMBER_PLATFORM STREQUAL "windows")
        if(NOT MEMBER_FILE_NAME MATCHES "\\.dll$")
            list(APPEND why "a Windows member's file name ends in .dll")
        endif()
        if(MEMBER_RELEASE STREQUAL "later" AND NOT MEMBER_STRING_EXPORT)
            list(APPEND why "every member of the later Windows release exports the string class")
        elseif(NOT MEMBER_RELEASE STREQUAL "later" AND MEMBER_STRING_EXPORT)
            list(APPEND why "only the later Windows release exports the string class")
        endif()
        if(NOT MEMBER_RELEASE MATCHES "^(later|earlier)$")
            list(APPEND why "unknown Windows release '${MEMBER_RELEASE}'")
        endif()
    elseif(MEMBER_STRING_EXPORT)
        list(APPEND why "only Windows members export the string class, not a ${MEMBER_PLATFORM} member")
    endif()
    if(MEMBER_PLATFORM MATCHES "^linux(64)?$" AND NOT MEMBER_FILE_NAME MATCHES "\\.so$")
        list(APPEND why "a Linux member's file name ends in .so")
    endif()
    if(why)
        list(JOIN why "; " why)
        message(FATAL_ERROR "${definition}: contradictory member definition: ${why}")
    endif()
    foreach(s IN LISTS ZD_MEMBER_SETTINGS)
        set(${prefix}_${s} "${MEMBER_${s}}" PARENT_SCOPE)
    endforeach()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
    if(NOT DEFINED DEFINITION)
        message(FATAL_ERROR "usage: cmake -DDEFINITION=<build definition> -P member_table.cmake")
    endif()
    zd_read_member(${DEFINITION} row)
    message(STATUS "${DEFINITION}: ${row_RELEASE}/${row_NAME} is consistent")
    return()
endif()

# Every definition, in a fixed order; one row each. ZD_MEMBER_KEYS lists <release>/<name>; the settings of
# each are ZD_MEMBER_<release>_<name>_<setting> (and _DIST_PATH), visible to every directory below the root.
get_filename_component(ZD_BUILD_DEFINITIONS_DIR ${CMAKE_CURRENT_LIST_DIR}/../builds ABSOLUTE)
file(GLOB ZD_MEMBER_DEFINITIONS CONFIGURE_DEPENDS ${ZD_BUILD_DEFINITIONS_DIR}/*.cmake)
list(SORT ZD_MEMBER_DEFINITIONS)
set(ZD_MEMBER_KEYS "")
set(zd_rows_cpp "")
set(zd_rows_txt "# release name platform file dist_path profile bias scope daz_probe string_export held_precision\n")
foreach(definition IN LISTS ZD_MEMBER_DEFINITIONS)
    zd_read_member(${definition} row)
    set(key "${row_RELEASE}/${row_NAME}")
    if(key IN_LIST ZD_MEMBER_KEYS)
        message(FATAL_ERROR "${definition}: a second definition of ${key}")
    endif()
    list(APPEND ZD_MEMBER_KEYS ${key})
    zd_member_dist_path(${row_PLATFORM} ${row_RELEASE} ${row_FILE_NAME} dist_path)
    set(var "ZD_MEMBER_${row_RELEASE}_${row_NAME}")
    foreach(s IN LISTS ZD_MEMBER_SETTINGS)
        set(${var}_${s} "${row_${s}}")
    endforeach()
    set(${var}_DIST_PATH "${dist_path}")
    # One field a line with a trailing comma: the layout clang-format keeps.
    set(fields "\"${key}\"" "\"${row_NAME}\"" "\"${row_RELEASE}\"" "\"${row_PLATFORM}\"" "\"${dist_path}\""
               "\"${row_PROFILE}\"" ${row_BIAS} "\"${row_SCOPE}\"" ${row_DAZ_PROBE} ${row_STRING_EXPORT}
               ${row_HELD_PRECISION})
    list(JOIN fields ",\n        " fields)
    string(APPEND zd_rows_cpp "    {\n        ${fields},\n    },\n")
    # "-" for a path this table does not know, so that every line keeps its columns.
    set(txt_path "${dist_path}")
    if(NOT txt_path)
        set(txt_path "-")
    endif()
    string(APPEND zd_rows_txt
           "${row_RELEASE} ${row_NAME} ${row_PLATFORM} ${row_FILE_NAME} ${txt_path} ${row_PROFILE} ${row_BIAS} "
           "${row_SCOPE} ${row_DAZ_PROBE} ${row_STRING_EXPORT} ${row_HELD_PRECISION}\n")
endforeach()

# Writes the table for the programs and scripts of one tree into <build>/generated (ZD_MEMBER_TABLE_DIR).
macro(zd_write_member_table)
    set(ZD_MEMBER_TABLE_DIR ${CMAKE_BINARY_DIR}/generated)
    file(CONFIGURE OUTPUT ${ZD_MEMBER_TABLE_DIR}/members_table.txt CONTENT "${zd_rows_txt}" @ONLY)
    file(CONFIGURE OUTPUT ${ZD_MEMBER_TABLE_DIR}/members_table.h CONTENT
"// Generated from the build definitions in builds/: one row per member of every platform.
// A row whose platform this table does not know has an empty distPath; programs skip it.
#pragma once

namespace members {

struct Row {
    const char* key; // release/name, unique
    const char* name;
    const char* release;  // later, earlier, linux, ...
    const char* platform; // linux, windows, ...
    const char* distPath; // below the dist folder
    const char* profile;  // sse2, x87_sse or x87
    int bias;
    const char* scope; // none, ftz or ftz_daz
    int dazProbe;
    int stringExport;
    int heldPrecision;
};

inline constexpr Row kRows[] = {
${zd_rows_cpp}};

} // namespace members
" @ONLY)
endmacro()

# How a member is judged by the engine tests, from its result class: a list of runs, each
# "<test-name suffix>|<program>|<arguments, comma-separated>". The exact and bias-free classes run once
# against the model with or without the bias; the x87 members at the 53-bit precision setting, where their
# doubles are the SSE2 doubles, and at the 64-bit setting the test of what that setting changes; the
# held-precision members against the held-precision model at both settings.
function(zd_member_result_runs key out)
    string(REPLACE "/" "_" var "ZD_MEMBER_${key}")
    if(${var}_HELD_PRECISION)
        set(runs "x87_53|engine_tests_held|--x87=53" "x87_64|engine_tests_held|--x87=64")
    elseif(NOT ${var}_PROFILE STREQUAL "sse2")
        set(runs "x87_53|engine_tests|--x87=53" "x87_64|engine_tests|--x87=64,--test-suite=precision_setting")
    else()
        set(runs "|engine_tests|")
    endif()
    set(${out} ${runs} PARENT_SCOPE)
endfunction()

# Adds the engine tests of every member of one platform, engine.<release>.<name>[.<suffix>]: `program` names
# the test program with <program> in place of its name, `launcher` (a list, maybe empty) runs it. The names
# of the tests added are returned in `out`.
function(zd_add_member_engine_tests platform program launcher out)
    set(added "")
    foreach(key IN LISTS ZD_MEMBER_KEYS)
        string(REPLACE "/" "_" var "ZD_MEMBER_${key}")
        if(NOT ${var}_PLATFORM STREQUAL platform)
            continue()
        endif()
        string(REPLACE "/" "." name "${key}")
        zd_member_result_runs(${key} runs)
        foreach(run IN LISTS runs)
            string(REPLACE "|" ";" run "${run}")
            list(GET run 0 suffix)
            list(GET run 1 runner)
            list(GET run 2 arguments)
            string(REPLACE "," ";" arguments "${arguments}")
            if(suffix)
                set(suffix ".${suffix}")
            endif()
            string(REPLACE "<program>" "${runner}" command "${program}")
            add_test(NAME engine.${name}${suffix}
                     COMMAND ${launcher} ${command} --dist=${ZD_DIST_DIR} --member=${key} ${arguments})
            list(APPEND added engine.${name}${suffix})
        endforeach()
    endforeach()
    set(${out} ${added} PARENT_SCOPE)
endfunction()
