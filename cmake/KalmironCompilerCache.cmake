# Compiles through ccache where it is installed. Paths are hashed relative to the work tree
# (CCACHE_BASEDIR) and the build folder is left out of the hash, so a second clone of the
# project on the same machine (CI's, a colleague's worktree) reuses what the first compiled:
# the four builds of the test command then cost little more than linking.
option (KALMIRON_COMPILER_CACHE "Compile through ccache when it is installed" ON)

if (KALMIRON_COMPILER_CACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
    find_program (KALMIRON_CCACHE ccache)

    if (KALMIRON_CCACHE)
        # Precompiled headers and JUCE's generated header are matched by content, not by time.
        set (launcher "${CMAKE_COMMAND}" -E env
             "CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}"
             CCACHE_NOHASHDIR=1
             "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
             "${KALMIRON_CCACHE}")
        set (CMAKE_C_COMPILER_LAUNCHER ${launcher})
        set (CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
    endif()
endif()
