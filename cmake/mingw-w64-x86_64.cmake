# Cross build for Windows x86-64 with Debian's mingw-w64 (package mingw-w64), posix thread model:
# the win32 model has no std::thread or std::mutex.
#
#   tools/windows/build-image-libraries.sh build-windows/image-libraries
#   cmake -S . -B build-windows/plugin -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DCMAKE_BUILD_TYPE=Release -DKALMIRON_TESTS=OFF -DKALMIRON_BENCHMARKS=OFF -DKALMIRON_TOOLS=OFF \
#         -DKALMIRON_IMAGE_LIBRARIES_DIR=$PWD/build-windows/image-libraries/prefix
#
# tools/windows/build-and-test.sh does all of it, installs what it needs and runs the checks.

set (CMAKE_SYSTEM_NAME Windows)
set (CMAKE_SYSTEM_PROCESSOR AMD64)

set (KALMIRON_MINGW_TRIPLET x86_64-w64-mingw32)

set (CMAKE_C_COMPILER   ${KALMIRON_MINGW_TRIPLET}-gcc-posix)
set (CMAKE_CXX_COMPILER ${KALMIRON_MINGW_TRIPLET}-g++-posix)
set (CMAKE_RC_COMPILER  ${KALMIRON_MINGW_TRIPLET}-windres)
set (CMAKE_AR           ${KALMIRON_MINGW_TRIPLET}-gcc-ar-posix CACHE FILEPATH "")
set (CMAKE_RANLIB       ${KALMIRON_MINGW_TRIPLET}-gcc-ranlib-posix CACHE FILEPATH "")

# Libraries and headers come from the mingw sysroot only, never from the build machine's
# /usr/include or /usr/lib; programs (juceaide, pkg-config) from the build machine.
set (CMAKE_FIND_ROOT_PATH /usr/${KALMIRON_MINGW_TRIPLET})
set (CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set (CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set (CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set (CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debian's JUCE is a build-machine package: its CMake config imports the native juceaide, which
# JUCE runs while configuring and building (header generation, binary data). Its modules are
# plain sources that compile for the target like the project's own.
if (NOT DEFINED JUCE_DIR)
    file (GLOB kalmiron_juce_configs /usr/lib/*-linux-gnu/cmake/JUCE-*/JUCEConfig.cmake)
    if (kalmiron_juce_configs)
        list (GET kalmiron_juce_configs 0 kalmiron_juce_config)
        get_filename_component (JUCE_DIR "${kalmiron_juce_config}" DIRECTORY)
        set (JUCE_DIR "${JUCE_DIR}" CACHE PATH "Folder of the build machine's JUCEConfig.cmake")
    endif()
endif()

# The FST headers are declarations only and serve the target as they are: their own folder,
# not the build machine's whole include tree.
if (NOT DEFINED FST_INCLUDE_DIR AND EXISTS /usr/include/pluginterfaces/fst/aeffect.h)
    set (FST_INCLUDE_DIR /usr/include/pluginterfaces CACHE PATH "Folder that holds fst/aeffect.h")
endif()
