# The Windows parts of the plug-in build (cross build with cmake/mingw-w64-x86_64.cmake):
# system libraries for Debian's JUCE, static runtimes, the DLL's name and its version resource.

enable_language (RC)

# The version as the plug-in shows it: major.minor and a two-digit patch, "1.0.02" for 1.0.2.
if (PROJECT_VERSION_PATCH LESS 10)
    set (KALMIRON_VERSION_TEXT "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.0${PROJECT_VERSION_PATCH}")
else()
    set (KALMIRON_VERSION_TEXT "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}")
endif()

# Debian's JUCE modules are built to use the system's zlib, libpng and libjpeg rather than the
# copies JUCE ships. zlib comes from the mingw sysroot (libz-mingw-w64-dev); libpng and libjpeg
# are static builds of Debian's sources (tools/windows/build-image-libraries.sh).
set (KALMIRON_IMAGE_LIBRARIES_DIR "" CACHE PATH "Install prefix of the static mingw libpng and libjpeg")

find_path (KALMIRON_PNG_INCLUDE_DIR png.h
    PATHS "${KALMIRON_IMAGE_LIBRARIES_DIR}/include" NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
find_path (KALMIRON_JPEG_INCLUDE_DIR jpeglib.h
    PATHS "${KALMIRON_IMAGE_LIBRARIES_DIR}/include" NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
find_library (KALMIRON_PNG_LIBRARY NAMES libpng16.a
    PATHS "${KALMIRON_IMAGE_LIBRARIES_DIR}/lib" NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
find_library (KALMIRON_JPEG_LIBRARY NAMES libjpeg.a
    PATHS "${KALMIRON_IMAGE_LIBRARIES_DIR}/lib" NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
find_library (KALMIRON_ZLIB_LIBRARY NAMES libz.a REQUIRED)

# Everything a Windows binary of the project links statically: the C and C++ runtimes and
# winpthread, so that it needs only Windows' own DLLs. -s drops the symbols.
add_library (kalmiron_windows_runtime INTERFACE)
target_link_options (kalmiron_windows_runtime INTERFACE -static -static-libgcc -static-libstdc++ -s)

# Gives a DLL or program the version resource, generated from the project's version.
function (kalmiron_add_version_resource target file_name)
    set (KALMIRON_RC_FILE_NAME "${file_name}")
    set (KALMIRON_RC_COMPANY "Zarv")
    set (KALMIRON_RC_PRODUCT "KALMIRON")
    set (KALMIRON_RC_VERSION_NUMBERS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
    set (rc_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc")
    configure_file ("${CMAKE_CURRENT_FUNCTION_LIST_DIR}/KalmironVersion.rc.in" "${rc_file}" @ONLY)
    target_sources (${target} PRIVATE "${rc_file}")
endfunction()

# The plug-in's shared code and its format DLLs: KALMIRON.dll (VST 2, whose only export is
# VSTPluginMain) and KALMIRON.vst3/Contents/x86_64-win/KALMIRON.vst3.
function (kalmiron_configure_windows_plugin target)
    target_include_directories (${target} SYSTEM PRIVATE "${KALMIRON_PNG_INCLUDE_DIR}" "${KALMIRON_JPEG_INCLUDE_DIR}")
    target_link_libraries (${target} PRIVATE "${KALMIRON_PNG_LIBRARY}" "${KALMIRON_JPEG_LIBRARY}" "${KALMIRON_ZLIB_LIBRARY}")
    # JUCE's larger modules exceed the 32768 sections of a plain COFF object.
    target_compile_options (${target} PUBLIC -Wa,-mbig-obj)

    if (TARGET ${target}_VST)
        set_target_properties (${target}_VST PROPERTIES PREFIX "" SUFFIX ".dll")
        target_link_libraries (${target}_VST PRIVATE kalmiron_windows_runtime)
        kalmiron_add_version_resource (${target}_VST "KALMIRON.dll")
    endif()

    if (TARGET ${target}_VST3)
        target_link_libraries (${target}_VST3 PRIVATE kalmiron_windows_runtime)
        kalmiron_add_version_resource (${target}_VST3 "KALMIRON.vst3")
    endif()
endfunction()
