# The plug-in (VST 3 bundle), the shared framework code, the hosting library
# used by our command-line host and the integration tests.

if(NOT COMMAND juce_add_plugin)
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
        # Debian installs the framework for x86-64, and its package version
        # check refuses a 32-bit build. Its CMake code is the same for every
        # target and its helper juceaide runs on the build machine, so the
        # 32-bit build includes the package configuration directly.
        file(GLOB KESTRIN_JUCE_CONFIG "/usr/lib/x86_64-linux-gnu/cmake/JUCE-*/JUCEConfig.cmake")
        list(LENGTH KESTRIN_JUCE_CONFIG KESTRIN_JUCE_CONFIG_COUNT)
        if(NOT KESTRIN_JUCE_CONFIG_COUNT EQUAL 1)
            message(FATAL_ERROR "Expected one JUCEConfig.cmake in /usr/lib/x86_64-linux-gnu/cmake, found: ${KESTRIN_JUCE_CONFIG}")
        endif()
        include("${KESTRIN_JUCE_CONFIG}")
    else()
        find_package(JUCE CONFIG REQUIRED)
    endif()
endif()

include(cmake/KestrinVst3Wrapper.cmake)

find_package(PkgConfig REQUIRED)
pkg_check_modules(KESTRIN_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisfile vorbisenc ogg libpng libjpeg zlib libdeflate)

set(KESTRIN_JUCE_DEFINITIONS
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_USE_FLAC=1
    JUCE_USE_OGGVORBIS=1
    JUCE_STRICT_REFCOUNTEDPOINTER=1)

# The framework's X11 code works out a display's refresh rate as its mode's
# dot clock over the mode's total pixels, which a bare X server (Xvfb) gives
# as 0 over 0; the framework then takes its own fallback rate for the NaN.
# The sanitizer build stops at every float division by zero, and that one is
# the framework's own expression: its windowing module is left out of that
# one check (every other check stays, and our own code keeps all of them).
if(KESTRIN_SANITIZE)
    set_source_files_properties("${JUCE_MODULES_DIR}/juce_gui_basics/juce_gui_basics.cpp"
        PROPERTIES COMPILE_OPTIONS "-fno-sanitize=float-divide-by-zero")
endif()

# ---------------------------------------------------------------------------------------------
# The plug-in

file(GLOB KESTRIN_PROCESSOR_SOURCES CONFIGURE_DEPENDS
    "${CMAKE_SOURCE_DIR}/processor/*.cpp"
    "${CMAKE_SOURCE_DIR}/editor/*.cpp")

juce_add_plugin(${KESTRIN_PRODUCT}
    PRODUCT_NAME ${KESTRIN_PRODUCT}
    PLUGIN_NAME "Kestrin"
    DESCRIPTION "Resynthesis synthesiser"
    COMPANY_NAME "Tamblerk"
    BUNDLE_ID "com.tamblerk.kestrin"
    PLUGIN_MANUFACTURER_CODE Tmbk
    PLUGIN_CODE KST2
    VERSION 3.7.0
    FORMATS VST3
    IS_SYNTH TRUE
    NEEDS_MIDI_INPUT TRUE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE
    VST3_CATEGORIES Instrument Synth
    VST_NUM_MIDI_INS 1
    VST_NUM_MIDI_OUTS 0
    COPY_PLUGIN_AFTER_BUILD FALSE)

target_sources(${KESTRIN_PRODUCT} PRIVATE ${KESTRIN_PROCESSOR_SOURCES})
kestrin_warn_on_sources(${KESTRIN_PROCESSOR_SOURCES})

target_include_directories(${KESTRIN_PRODUCT} PUBLIC
    "${CMAKE_SOURCE_DIR}"
    "${CMAKE_SOURCE_DIR}/engine"
    "${CMAKE_SOURCE_DIR}/processor"
    "${CMAKE_SOURCE_DIR}/editor")

target_compile_definitions(${KESTRIN_PRODUCT} PUBLIC
    ${KESTRIN_JUCE_DEFINITIONS}
    JUCE_FORCE_USE_LEGACY_PARAM_IDS=1)

target_link_libraries(${KESTRIN_PRODUCT}
    PRIVATE
        juce::juce_audio_utils
        juce::juce_audio_formats
        juce::juce_audio_processors
        juce::juce_gui_basics
    PUBLIC
        kestrin_dsp
        PkgConfig::KESTRIN_CODECS
        juce::juce_recommended_config_flags)

# Tests link the shared code directly: hand its framework include paths and
# definitions on, as the framework does for its own wrapper targets.
target_include_directories(${KESTRIN_PRODUCT} INTERFACE
    $<TARGET_PROPERTY:${KESTRIN_PRODUCT},INCLUDE_DIRECTORIES>)
target_compile_definitions(${KESTRIN_PRODUCT} INTERFACE
    $<TARGET_PROPERTY:${KESTRIN_PRODUCT},COMPILE_DEFINITIONS>)

# The VST 2 entry points live in the VST 3 module itself, so one library
# serves both interfaces: objects in the static shared code would be dropped
# by the linker, as nothing in the module refers to them.
file(GLOB KESTRIN_VST2_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/processor/vst2/*.cpp")
target_sources(${KESTRIN_PRODUCT}_VST3 PRIVATE ${KESTRIN_VST2_SOURCES})
kestrin_warn_on_sources(${KESTRIN_VST2_SOURCES})

set(KESTRIN_VST3_BUNDLE "${CMAKE_BINARY_DIR}/${KESTRIN_PRODUCT}_artefacts/$<CONFIG>/VST3/${KESTRIN_PRODUCT}.vst3")
set(KESTRIN_VST3_BUNDLE_PATH "${CMAKE_BINARY_DIR}/${KESTRIN_PRODUCT}_artefacts/${CMAKE_BUILD_TYPE}/VST3/${KESTRIN_PRODUCT}.vst3"
    CACHE INTERNAL "Where the built VST 3 bundle lies")
set(KESTRIN_VST2_LIBRARY_PATH "${KESTRIN_VST3_BUNDLE_PATH}/Contents/${JUCE_TARGET_ARCHITECTURE}-linux/${KESTRIN_PRODUCT}.so"
    CACHE INTERNAL "The library inside the bundle, which VST 2 hosts load directly")

# ---------------------------------------------------------------------------------------------
# Installing: `cmake --install build` (prefix /usr/local unless --prefix or
# CMAKE_INSTALL_PREFIX names another) puts the VST 3 bundle into
# <prefix>/lib/vst3 and its library, which is the VST 2 plug-in as well, into
# <prefix>/lib/vst: the folders that Linux hosts search without being told
# (Ardour 7: ~/.vst3, /usr/local/lib/vst3 and /usr/lib/vst3 for VST 3;
# /usr/local/lib/vst and /usr/lib/vst among its VST 2 folders). An earlier
# install is removed first, so the libraries are new files, never written
# over ones that a running host has mapped.

install(CODE "file(REMOVE_RECURSE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/vst3/${KESTRIN_PRODUCT}.vst3\")
              file(REMOVE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/vst/${KESTRIN_PRODUCT}.so\")"
    COMPONENT plugin)
install(DIRECTORY "${KESTRIN_VST3_BUNDLE_PATH}"
    DESTINATION lib/vst3
    USE_SOURCE_PERMISSIONS
    COMPONENT plugin)
install(PROGRAMS "${KESTRIN_VST2_LIBRARY_PATH}"
    DESTINATION lib/vst
    COMPONENT plugin)

# ---------------------------------------------------------------------------------------------
# A VST 2 host of our own, without the framework: dlopen, the entry point and
# a recording host callback (used by the VST 2 tests).

add_library(kestrin_vst2host STATIC "${CMAKE_SOURCE_DIR}/tools/host/Vst2Host.cpp")
target_include_directories(kestrin_vst2host PUBLIC "${CMAKE_SOURCE_DIR}/tools/host" "${CMAKE_SOURCE_DIR}/processor/vst2")
target_link_libraries(kestrin_vst2host PUBLIC kestrin_flags ${CMAKE_DL_LIBS} PRIVATE kestrin_warnings)

add_executable(kestrin-vst2-host "${CMAKE_SOURCE_DIR}/tools/host/Vst2Main.cpp")
target_link_libraries(kestrin-vst2-host PRIVATE kestrin_vst2host kestrin_warnings)
add_dependencies(kestrin-vst2-host ${KESTRIN_PRODUCT}_VST3)

# ---------------------------------------------------------------------------------------------
# Hosting: the framework with VST 3 hosting switched on, built once as a static
# library for the command-line host and the integration tests. Only in the
# x86-64 build: the framework's VST 3 hosting looks for a bundle's binary in
# the folder named after the kernel's machine (x86_64-linux), so a 32-bit
# process on a 64-bit system never finds the i386-linux binary.

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(KESTRIN_BUILD_VST3_HOSTING ON)

    add_library(kestrin_hosting STATIC "${CMAKE_SOURCE_DIR}/tools/host/PluginHost.cpp")
    target_include_directories(kestrin_hosting PUBLIC "${CMAKE_SOURCE_DIR}/tools/host")
    target_compile_definitions(kestrin_hosting PUBLIC
        ${KESTRIN_JUCE_DEFINITIONS}
        JUCE_PLUGINHOST_VST3=1
        JUCE_PLUGINHOST_VST=0
        JUCE_PLUGINHOST_LADSPA=0
        JUCE_PLUGINHOST_LV2=0
        JUCE_STANDALONE_APPLICATION=1
        JUCE_MODAL_LOOPS_PERMITTED=0)
    target_link_libraries(kestrin_hosting
        PRIVATE
            juce::juce_audio_processors
            juce::juce_audio_formats
            juce::juce_audio_utils
        PUBLIC
            PkgConfig::KESTRIN_CODECS
            juce::juce_recommended_config_flags)
    kestrin_warn_on_sources("${CMAKE_SOURCE_DIR}/tools/host/PluginHost.cpp")
    target_include_directories(kestrin_hosting INTERFACE
        $<TARGET_PROPERTY:kestrin_hosting,INCLUDE_DIRECTORIES>)
    target_compile_definitions(kestrin_hosting INTERFACE
        $<TARGET_PROPERTY:kestrin_hosting,COMPILE_DEFINITIONS>)

    add_executable(kestrin-host "${CMAKE_SOURCE_DIR}/tools/host/Main.cpp")
    target_link_libraries(kestrin-host PRIVATE kestrin_hosting kestrin_warnings)
    add_dependencies(kestrin-host ${KESTRIN_PRODUCT}_VST3)
else()
    set(KESTRIN_BUILD_VST3_HOSTING OFF)
endif()

# ---------------------------------------------------------------------------------------------
# The editor's pictures: kestrin-art draws them from the layout table and the
# bitmap font into resources/, where they are committed and compiled into the
# plug-in as binary data. `cmake --build build --target kestrin-art-update`
# redraws them; a test fails when the committed files differ from what the
# tool draws.

juce_add_console_app(kestrin-art PRODUCT_NAME "kestrin-art")
set(KESTRIN_ART_SOURCES
    "${CMAKE_SOURCE_DIR}/tools/art/Main.cpp"
    "${CMAKE_SOURCE_DIR}/tools/art/KestrinArt.cpp"
    "${CMAKE_SOURCE_DIR}/editor/GuiLayout.cpp"
    "${CMAKE_SOURCE_DIR}/editor/BitmapFont.cpp")
target_sources(kestrin-art PRIVATE ${KESTRIN_ART_SOURCES})
kestrin_warn_on_sources(${KESTRIN_ART_SOURCES})
target_include_directories(kestrin-art PRIVATE "${CMAKE_SOURCE_DIR}/editor" "${CMAKE_SOURCE_DIR}/tools/art")
target_compile_definitions(kestrin-art PRIVATE ${KESTRIN_JUCE_DEFINITIONS} JUCE_MODAL_LOOPS_PERMITTED=0)
target_link_libraries(kestrin-art PRIVATE
    juce::juce_graphics
    kestrin_flags
    PkgConfig::KESTRIN_CODECS
    juce::juce_recommended_config_flags)

add_custom_target(kestrin-art-update
    COMMAND kestrin-art "${CMAKE_SOURCE_DIR}/resources"
    COMMENT "Drawing the editor's pictures into resources/"
    VERBATIM)

# The factory bank: kestrin-factory synthesises sounds and pictures, imports
# them through the processor, shapes each program and saves it with the
# processor's own save into banks/, where the program files are committed.
# `cmake --build build --target kestrin-factory-update` makes them again; a
# test fails when the committed files differ from what the tool makes.
set(KESTRIN_FACTORY_SOURCES
    "${CMAKE_SOURCE_DIR}/tools/factory/FactoryBank.cpp"
    "${CMAKE_SOURCE_DIR}/tools/factory/FactorySounds.cpp")
add_executable(kestrin-factory "${CMAKE_SOURCE_DIR}/tools/factory/Main.cpp" ${KESTRIN_FACTORY_SOURCES})
target_include_directories(kestrin-factory PRIVATE "${CMAKE_SOURCE_DIR}/tools/factory")
target_link_libraries(kestrin-factory PRIVATE ${KESTRIN_PRODUCT} kestrin_warnings)

add_custom_target(kestrin-factory-update
    COMMAND ${CMAKE_COMMAND} -E rm -rf "${CMAKE_SOURCE_DIR}/banks"
    COMMAND kestrin-factory generate "${CMAKE_SOURCE_DIR}/banks"
    COMMENT "Making the factory programs into banks/"
    VERBATIM)

set(KESTRIN_RESOURCE_NAMES
    ab.png pb.png led.png
    kestrin15operators.png kestrin15envelopes.png kestrin15spectral.png kestrin15formant.png
    fixed_font.png knob.png knob_12.png
    button_on.png button_off.png button_pushed.png)
set(KESTRIN_RESOURCE_FILES)
foreach(name IN LISTS KESTRIN_RESOURCE_NAMES)
    list(APPEND KESTRIN_RESOURCE_FILES "${CMAKE_SOURCE_DIR}/resources/${name}")
endforeach()

juce_add_binary_data(KestrinBinaryData
    HEADER_NAME BinaryData.h
    NAMESPACE BinaryData
    SOURCES ${KESTRIN_RESOURCE_FILES})
target_link_libraries(${KESTRIN_PRODUCT} PRIVATE KestrinBinaryData)
# Every framework plug-in has a BinaryData namespace: ours stays inside the library.
set_target_properties(KestrinBinaryData PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)

# The framework's rule re-encodes the pictures only when their list changes:
# make it follow the pictures themselves.
add_custom_command(
    OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/juce_binarydata_KestrinBinaryData/JuceLibraryCode/BinaryData1.cpp"
    APPEND
    DEPENDS ${KESTRIN_RESOURCE_FILES})
