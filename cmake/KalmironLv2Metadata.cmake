# Completes the Turtle files of the LV2 bundle after JUCE's helper has written them, with what
# hosts list the plug-in by:
#   dsp.ttl       the plug-in's class next to lv2:Plugin, its licence, and no empty e-mail of
#                 the maintainer (JUCE writes `foaf:mbox <>`, the file's own address);
#   manifest.ttl  no preset without a name: JUCE writes one preset per program, labelled with
#                 the program's name, and a host would list ours as a blank line.
#
#   cmake -DBUNDLE=DIR -DPLUGIN_CLASS=lv2:AnalyserPlugin -DLICENSE=URI -P KalmironLv2Metadata.cmake
#
# The helper rewrites both files on every link of the plug-in, and this script runs right after
# it. It stops the build when the files do not have the shape it knows, rather than let a
# bundle out without its metadata; run on files it has already completed, it changes nothing.

foreach (argument BUNDLE PLUGIN_CLASS LICENSE)
    if (NOT DEFINED ${argument} OR "${${argument}}" STREQUAL "")
        message (FATAL_ERROR "KalmironLv2Metadata: -D${argument}=... is required")
    endif()
endforeach()

function (kalmiron_lv2_fail file what)
    message (FATAL_ERROR "KalmironLv2Metadata: ${BUNDLE}/${file}: ${what}; JUCE's LV2 helper "
                         "writes it differently than this script expects")
endfunction()

function (kalmiron_lv2_write_if_changed file old new)
    if (NOT new STREQUAL old)
        file (WRITE "${BUNDLE}/${file}" "${new}")
    endif()
endfunction()

# --- dsp.ttl ---------------------------------------------------------------------------------
file (READ "${BUNDLE}/dsp.ttl" dsp)
set (original "${dsp}")

set (plain_type "\ta lv2:Plugin ;\n")
set (typed "\ta lv2:Plugin , ${PLUGIN_CLASS} ;\n")
string (FIND "${dsp}" "${typed}" typed_at)
if (typed_at EQUAL -1)
    string (FIND "${dsp}" "${plain_type}" first)
    string (FIND "${dsp}" "${plain_type}" last REVERSE)
    if (first EQUAL -1 OR NOT first EQUAL last)
        kalmiron_lv2_fail (dsp.ttl "not exactly one plug-in typed lv2:Plugin")
    endif()
    string (REPLACE "${plain_type}" "${typed}" dsp "${dsp}")
endif()

set (license_line "\tdoap:license <${LICENSE}> ;\n")
string (FIND "${dsp}" "${license_line}" license_at)
if (license_at EQUAL -1)
    if (NOT dsp MATCHES "\n\tdoap:name \"[^\"\n]+\" ;\n")
        kalmiron_lv2_fail (dsp.ttl "no doap:name of the plug-in")
    endif()
    string (REGEX REPLACE "(\n\tdoap:name \"[^\"\n]+\" ;\n)" "\\1${license_line}" dsp "${dsp}")
endif()

string (REPLACE "\t\tfoaf:mbox <> ;\n" "" dsp "${dsp}")
if (dsp MATCHES "<>")
    kalmiron_lv2_fail (dsp.ttl "an empty address left")
endif()

kalmiron_lv2_write_if_changed (dsp.ttl "${original}" "${dsp}")

# --- manifest.ttl ----------------------------------------------------------------------------
file (READ "${BUNDLE}/manifest.ttl" manifest)
set (original "${manifest}")

# One preset as JUCE writes it: subject, type, plug-in, label, program state; a blank line after.
set (unnamed_preset "<[^>\n]*>\n\ta pset:Preset ;\n\tlv2:appliesTo <[^>\n]*> ;\n\trdfs:label \"\" ;\n\tstate:state [^\n]*\n\n?")
string (REGEX REPLACE "${unnamed_preset}" "" manifest "${manifest}")
if (manifest MATCHES "rdfs:label \"\"")
    kalmiron_lv2_fail (manifest.ttl "an empty label left")
endif()

kalmiron_lv2_write_if_changed (manifest.ttl "${original}" "${manifest}")
