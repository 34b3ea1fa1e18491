# KALMIRON_SANITIZERS applies one set of sanitizers to everything built, JUCE included, so that
# the code under test is instrumented throughout.
if (KALMIRON_SANITIZERS)
    set (kalmiron_sanitizers "${KALMIRON_SANITIZERS}")

    # GCC's "undefined" leaves out float-to-integer overflow, the one our drawing and capture
    # guard against most: ask for it by name.
    if (kalmiron_sanitizers MATCHES "undefined" AND NOT kalmiron_sanitizers MATCHES "float-cast-overflow")
        string (APPEND kalmiron_sanitizers ",float-cast-overflow")
    endif()

    set (kalmiron_sanitizer_flags "-fsanitize=${kalmiron_sanitizers}" -fno-omit-frame-pointer -fno-sanitize-recover=all)

    # Bounds reports go through the runtime's suppression list (tests/sanitizers/ubsan.supp, for
    # a fault inside JUCE); the tests make every other bounds report end the process.
    if (kalmiron_sanitizers MATCHES "undefined")
        list (APPEND kalmiron_sanitizer_flags -fsanitize-recover=bounds)
    endif()

    # A target marked KALMIRON_UNINSTRUMENTED (a test's host, not code under test) compiles
    # without them; whatever links it still links the runtimes.
    foreach (flag IN LISTS kalmiron_sanitizer_flags)
        add_compile_options ("$<$<NOT:$<BOOL:$<TARGET_PROPERTY:KALMIRON_UNINSTRUMENTED>>>:${flag}>")
    endforeach()
    add_link_options (${kalmiron_sanitizer_flags})
endif()
