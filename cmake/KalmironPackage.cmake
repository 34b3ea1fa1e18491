# What users install, made by CPack from the built plug-ins (`cpack --config CPackConfig.cmake`
# in the build tree; nothing is built by it):
#   Linux    kalmiron_<version>_amd64.deb: the three plug-ins where Debian's own plug-in
#            packages put them, stripped, with dependencies computed by dpkg-shlibdeps;
#   Windows  KALMIRON-<version>-win64.zip: KALMIRON.dll, the KALMIRON.vst3 bundle, a text on
#            where each goes and the licence, the files exactly as built.

set (CPACK_PACKAGE_NAME "kalmiron")
set (CPACK_PACKAGE_VENDOR "Zarv")
set (CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set (CPACK_PACKAGE_HOMEPAGE_URL "https://zarv.example.org")
set (CPACK_PACKAGE_DESCRIPTION_SUMMARY "tempo-locked oscilloscope plug-in (VST 2, VST3, LV2)")
set (CPACK_OUTPUT_FILE_PREFIX "${CMAKE_BINARY_DIR}/packages")

if (WIN32)
    set (CPACK_GENERATOR ZIP)
    set (CPACK_PACKAGE_FILE_NAME "KALMIRON-${PROJECT_VERSION}-win64")
    # The DLLs are linked stripped: the archive holds them byte for byte as built and checked.
    set (CPACK_STRIP_FILES OFF)

    install (FILES $<TARGET_FILE:Kalmiron_VST> DESTINATION .)
    install (DIRECTORY "$<TARGET_FILE_DIR:Kalmiron_VST3>/../../" DESTINATION KALMIRON.vst3)
    configure_file ("${CMAKE_CURRENT_SOURCE_DIR}/packaging/windows-readme.txt.in"
                    "${CMAKE_BINARY_DIR}/packaging/README.txt" @ONLY NEWLINE_STYLE CRLF)
    install (FILES "${CMAKE_BINARY_DIR}/packaging/README.txt" DESTINATION .)
    install (FILES "${CMAKE_CURRENT_SOURCE_DIR}/LICENSE" DESTINATION . RENAME LICENSE.txt)
else()
    set (CPACK_GENERATOR DEB)
    set (CPACK_PACKAGING_INSTALL_PREFIX /usr)
    set (CPACK_STRIP_FILES ON)
    set (CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set (CPACK_DEBIAN_PACKAGE_SECTION sound)
    set (CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    set (CPACK_DEBIAN_PACKAGE_MAINTAINER "Zarv <kalmiron@zarv.example.org>")
    set (CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set (CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
    set (CPACK_DEBIAN_PACKAGE_DESCRIPTION "KALMIRON records the track it sits on and up to three side-chain inputs into
buffers exactly one musical cycle long, from a sixteenth note to two bars at the
host's tempo, so a hit at a given place in the bar always lands at the same place
on screen: align kicks and basses, check side-chain ducking and phase. The audio
passes through untouched.

This package holds the VST 2 plug-in (/usr/lib/lxvst), the VST3 bundle
(/usr/lib/vst3) and the LV2 bundle (/usr/lib/lv2).")

    # The plug-in binaries as targets, so that CPack strips them; the LV2 bundle's Turtle files
    # as JUCE's helper and our metadata step left them.
    install (TARGETS Kalmiron_VST LIBRARY DESTINATION lib/lxvst)
    install (TARGETS Kalmiron_VST3 LIBRARY DESTINATION lib/vst3/KALMIRON.vst3/Contents/x86_64-linux)
    install (TARGETS Kalmiron_LV2 LIBRARY DESTINATION lib/lv2/KALMIRON.lv2)
    install (DIRECTORY "$<TARGET_FILE_DIR:Kalmiron_LV2>/" DESTINATION lib/lv2/KALMIRON.lv2
             FILES_MATCHING PATTERN "*.ttl")
    install (FILES "${CMAKE_CURRENT_SOURCE_DIR}/packaging/copyright" DESTINATION share/doc/kalmiron)
endif()

include (CPack)
