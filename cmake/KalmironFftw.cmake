# The measuring's correlations go through juce_dsp's FFT. Where Debian's FFTW is installed (its
# static single-precision library, built position-independent), JUCE hands the transforms to
# FFTW, several times faster than its own; the library is linked in and its symbols kept out of
# the plug-in's exports, so that a host's own FFTW never meets ours. Elsewhere (the Windows
# build) JUCE's own transform runs.
find_library (KALMIRON_FFTW3F_STATIC NAMES libfftw3f.a)

function (kalmiron_use_fftw target)
    if (NOT KALMIRON_FFTW3F_STATIC OR WIN32)
        message (STATUS "Kalmiron: FFTW not found, the measuring uses JUCE's own FFT")
        return()
    endif()

    # Only juce_dsp's own source needs the switch: the other modules compile as without it.
    set_property (SOURCE "${JUCE_MODULES_DIR}/juce_dsp/juce_dsp.cpp" TARGET_DIRECTORY ${target}
                  APPEND PROPERTY COMPILE_DEFINITIONS JUCE_DSP_USE_STATIC_FFTW=1)
    target_link_libraries (${target} PRIVATE "${KALMIRON_FFTW3F_STATIC}")
    target_link_options (${target} INTERFACE "LINKER:--exclude-libs,libfftw3f.a")
endfunction()
