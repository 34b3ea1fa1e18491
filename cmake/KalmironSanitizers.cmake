# KALMIRON_SANITIZERS applies one set of sanitizers to everything built, JUCE included, so that
# instrumented and plain code never mix in one binary.
if (KALMIRON_SANITIZERS)
    set (kalmiron_sanitizer_flags "-fsanitize=${KALMIRON_SANITIZERS}" -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_compile_options (${kalmiron_sanitizer_flags})
    add_link_options (${kalmiron_sanitizer_flags})
endif()
