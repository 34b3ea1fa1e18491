# Warnings for the project's own code (JUCE's sources keep their own flags). The test builds
# make every warning an error.
option (KALMIRON_WARNINGS_AS_ERRORS "Fail the build on any warning in the project's own code" OFF)

add_library (kalmiron_warnings INTERFACE)

if (MSVC)
    target_compile_options (kalmiron_warnings INTERFACE /W4)
else()
    target_compile_options (kalmiron_warnings INTERFACE
        -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual
        -Wunused -Wformat=2 -Wimplicit-fallthrough)
endif()

if (KALMIRON_WARNINGS_AS_ERRORS)
    target_compile_options (kalmiron_warnings INTERFACE $<IF:$<BOOL:${MSVC}>,/WX,-Werror>)
endif()

# Gives the warnings to the project's own sources of a target, not to the JUCE module sources
# that JUCE's CMake adds to the same target.
function (kalmiron_warn_sources target)
    get_target_property (sources ${target} SOURCES)
    get_target_property (options kalmiron_warnings INTERFACE_COMPILE_OPTIONS)
    foreach (source IN LISTS sources)
        if (NOT IS_ABSOLUTE "${source}" OR source MATCHES "^${CMAKE_SOURCE_DIR}/")
            set_property (SOURCE "${source}" TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_OPTIONS ${options})
        endif()
    endforeach()
endfunction()
