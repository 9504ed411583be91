# The framework's VST 3 wrapper as the plug-in compiles it: Debian's copy of
# the wrapper source, with the patches in cmake/patches applied in the build
# tree (the installed framework is never changed). Configuring fails when a
# patch does not apply, so a framework update that moves the code is noticed
# at once instead of shipping the unpatched wrapper.
#
# juce-vst3-midi-mapping-bounds.patch: IMidiMapping::getMidiControllerAssignment
# looked controllers and channels up in the wrapper's 16 x 130 table without
# a bound check, so a host asking for kCtrlProgramChange (130) or a channel
# above 15 read outside it. They now get "no assignment" (kResultFalse).

find_program(KESTRIN_PATCH_PROGRAM patch REQUIRED)

get_target_property(kestrin_client_target juce::juce_audio_plugin_client_VST3 ALIASED_TARGET)
if(NOT kestrin_client_target)
    set(kestrin_client_target juce::juce_audio_plugin_client_VST3)
endif()

# Every format's wrapper target lists all of the module's units (each builds
# only its own format); the VST 3 unit is the one to replace.
get_target_property(kestrin_client_sources ${kestrin_client_target} INTERFACE_SOURCES)
set(kestrin_vst3_unit ${kestrin_client_sources})
list(FILTER kestrin_vst3_unit INCLUDE REGEX "/juce_audio_plugin_client/juce_audio_plugin_client_VST3\\.cpp$")
list(LENGTH kestrin_vst3_unit kestrin_vst3_unit_count)
if(NOT kestrin_vst3_unit_count EQUAL 1)
    message(FATAL_ERROR "Expected one juce_audio_plugin_client_VST3.cpp among the sources of ${kestrin_client_target}, found: ${kestrin_client_sources}")
endif()

get_filename_component(kestrin_client_dir "${kestrin_vst3_unit}" DIRECTORY)
set(kestrin_patched_root "${CMAKE_BINARY_DIR}/juce-patched")
set(kestrin_patched_dir "${kestrin_patched_root}/juce_audio_plugin_client")
set(kestrin_patch_work "${CMAKE_BINARY_DIR}/CMakeFiles/juce-patch-work")

# The wrapper's unit and the wrapper, copied afresh and patched in a scratch
# folder. The headers that the wrapper includes by relative path stay the
# installed ones: forwarding headers lead there, so that the module header's
# own includes of them are the same files.
file(REMOVE_RECURSE "${kestrin_patch_work}")
file(MAKE_DIRECTORY "${kestrin_patch_work}/juce_audio_plugin_client/utility")
file(COPY "${kestrin_client_dir}/juce_audio_plugin_client_VST3.cpp"
          "${kestrin_client_dir}/VST3"
     DESTINATION "${kestrin_patch_work}/juce_audio_plugin_client")

file(GLOB kestrin_utility_headers RELATIVE "${kestrin_client_dir}/utility" "${kestrin_client_dir}/utility/*.h")
foreach(kestrin_header IN LISTS kestrin_utility_headers)
    file(WRITE "${kestrin_patch_work}/juce_audio_plugin_client/utility/${kestrin_header}"
        "#include \"${kestrin_client_dir}/utility/${kestrin_header}\"\n")
endforeach()

file(GLOB kestrin_wrapper_patches "${CMAKE_SOURCE_DIR}/cmake/patches/juce-*.patch")
list(SORT kestrin_wrapper_patches)
foreach(kestrin_patch IN LISTS kestrin_wrapper_patches)
    execute_process(
        COMMAND "${KESTRIN_PATCH_PROGRAM}" -p1 --forward --batch --no-backup-if-mismatch -r - -i "${kestrin_patch}"
        WORKING_DIRECTORY "${kestrin_patch_work}"
        RESULT_VARIABLE kestrin_patch_result
        OUTPUT_VARIABLE kestrin_patch_output
        ERROR_VARIABLE kestrin_patch_output)
    if(NOT kestrin_patch_result EQUAL 0)
        message(FATAL_ERROR "The framework patch ${kestrin_patch} does not apply to ${kestrin_client_dir}:\n${kestrin_patch_output}")
    endif()
endforeach()

# Into the build tree only where the content changed, so that an unchanged
# configure does not rebuild the wrapper.
file(GLOB_RECURSE kestrin_patched_files RELATIVE "${kestrin_patch_work}" "${kestrin_patch_work}/*")
foreach(kestrin_file IN LISTS kestrin_patched_files)
    configure_file("${kestrin_patch_work}/${kestrin_file}" "${kestrin_patched_root}/${kestrin_file}" COPYONLY)
endforeach()

list(TRANSFORM kestrin_client_sources REPLACE "^${kestrin_vst3_unit}$" "${kestrin_patched_dir}/juce_audio_plugin_client_VST3.cpp")
set_property(TARGET ${kestrin_client_target} PROPERTY INTERFACE_SOURCES ${kestrin_client_sources})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${kestrin_wrapper_patches})
