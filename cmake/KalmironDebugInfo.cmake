# JUCE's own sources are compiled with line tables only (-g1) where a build asks for full debug
# information: a debugger or a sanitizer's report still names the file and line inside JUCE,
# while the compiler spends about a fifth less time on the largest units of every build, four
# builds deep in the test command. The tests' sources get the same: a failing test or a
# sanitizer's report still names its lines, and their compilation, a quarter of each build, is a
# quarter cheaper. An instrumented build, which is there for its reports, compiles everything so.
# The plug-in's own sources keep the build type's full information in the other builds; a Debug
# build keeps it everywhere.
#
# A build type without debug information (Release) is left as it is.
#
# Call it once every target is defined: the property is set in the folder of each target that
# compiles a JUCE module, from Debian's copy or from the wrapper copies in juce-patched/, and on
# every target under tests/ (every target of an instrumented build).
function (kalmiron_line_tables_only)
    string (TOUPPER "${CMAKE_BUILD_TYPE}" build_type)

    if (NOT build_type OR build_type STREQUAL "DEBUG" OR NOT " ${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${build_type}} " MATCHES " -g ")
        return()
    endif()

    file (GLOB juce_sources "${JUCE_MODULES_DIR}/*/juce_*.cpp" "${KALMIRON_JUCE_PATCHED}/*/juce_*.cpp")
    set (folders "${CMAKE_SOURCE_DIR}")
    set (targets "")

    while (folders)
        list (POP_FRONT folders folder)
        get_property (folder_targets DIRECTORY "${folder}" PROPERTY BUILDSYSTEM_TARGETS)
        get_property (subfolders DIRECTORY "${folder}" PROPERTY SUBDIRECTORIES)
        list (APPEND targets ${folder_targets})
        list (APPEND folders ${subfolders})
    endwhile()

    if (juce_sources AND targets)
        set_source_files_properties (${juce_sources} TARGET_DIRECTORY ${targets} PROPERTIES COMPILE_OPTIONS -g1)
    endif()

    # The others, source by source (a source's options come last on its command line, and the
    # last -g wins); JUCE's module sources, which reach a target through JUCE's own libraries,
    # are not among a target's listed sources.
    set (done "")

    foreach (target IN LISTS targets)
        get_target_property (folder ${target} SOURCE_DIR)
        get_target_property (type ${target} TYPE)

        if (NOT (KALMIRON_SANITIZERS OR folder MATCHES "^${CMAKE_SOURCE_DIR}/tests(/|$)")
            OR NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
            continue()
        endif()

        get_target_property (sources ${target} SOURCES)

        foreach (source IN LISTS sources)
            if (source MATCHES "\\$<" OR NOT source MATCHES "\\.(c|cc|cpp|cxx)$")
                continue()
            endif()

            get_filename_component (source "${source}" ABSOLUTE BASE_DIR "${folder}")

            if (NOT source IN_LIST juce_sources AND NOT "${folder}|${source}" IN_LIST done)
                set_property (SOURCE "${source}" TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_OPTIONS -g1)
                list (APPEND done "${folder}|${source}")
            endif()
        endforeach()
    endforeach()
endfunction()
