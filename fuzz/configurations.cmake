# The distinct engine configurations of the family, from the member table (cmake/member_table.cmake, the
# one reader of builds/): one per combination of instruction profile, bias, flush-to-zero scope, probe and
# held precision. Sets ZD_FUZZ_ENGINE_CONFIGURATIONS to their names and ZD_FUZZ_<name>_<setting> to their
# settings.
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/member_table.cmake)

macro(zd_fuzz_engine_configurations)
    set(ZD_FUZZ_ENGINE_CONFIGURATIONS "")
    foreach(zd_fuzz_key IN LISTS ZD_MEMBER_KEYS)
        string(REPLACE "/" "_" zd_fuzz_row "ZD_MEMBER_${zd_fuzz_key}")
        set(zd_fuzz_name "${${zd_fuzz_row}_PROFILE}_bias${${zd_fuzz_row}_BIAS}_${${zd_fuzz_row}_SCOPE}")
        if(${zd_fuzz_row}_HELD_PRECISION)
            string(APPEND zd_fuzz_name "_held")
        endif()
        if(NOT zd_fuzz_name IN_LIST ZD_FUZZ_ENGINE_CONFIGURATIONS)
            list(APPEND ZD_FUZZ_ENGINE_CONFIGURATIONS ${zd_fuzz_name})
            foreach(s PROFILE BIAS SCOPE DAZ_PROBE HELD_PRECISION)
                set(ZD_FUZZ_${zd_fuzz_name}_${s} "${${zd_fuzz_row}_${s}}")
            endforeach()
        endif()
    endforeach()
endmacro()
