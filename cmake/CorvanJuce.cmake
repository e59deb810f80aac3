# One JUCE configuration for the whole project.
#
# The product code lives in static libraries (processing, pitch, core, ...) that
# are compiled against JUCE's headers only. Each executable gets exactly one
# compiled copy of JUCE:
#   - the VST3 plug-in uses the copy inside the plug-in's shared-code target;
#   - unit tests and benchmarks use `corvan_juce`;
#   - programs that host the built bundle use `corvan_juce_host` (VST3 hosting on).
# The libraries name their JUCE provider through the consuming target's
# CORVAN_JUCE_PROVIDER property, so the copy lands after them on the link line.

set(CORVAN_JUCE_MODULES
  juce_core juce_events juce_data_structures juce_graphics juce_gui_basics
  juce_gui_extra juce_audio_basics juce_audio_processors juce_audio_formats
  juce_audio_devices juce_audio_utils juce_dsp)

set(CORVAN_JUCE_DEFINITIONS
  JUCE_WEB_BROWSER=0
  JUCE_USE_CURL=0
  JUCE_USE_FLAC=0
  JUCE_USE_OGGVORBIS=0
  JUCE_USE_MP3AUDIOFORMAT=0
  JUCE_DISPLAY_SPLASH_SCREEN=0
  JUCE_REPORT_APP_USAGE=0
  JUCE_VST3_CAN_REPLACE_VST2=0
  JUCE_MODAL_LOOPS_PERMITTED=1
  JUCE_STRICT_REFCOUNTEDPOINTER=1
  JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

set(CORVAN_WARNING_FLAGS -Wall -Wextra -Wno-dangling-pointer -Wno-unused-parameter)

# In the AddressSanitizer and UndefinedBehaviorSanitizer build the framework's copies stay
# instrumented but are optimised less and carry line tables only (enough for the reports'
# stacks): juce_gui_basics alone otherwise takes over ten minutes to compile.
if(CORVAN_SANITIZE MATCHES "address|undefined")
  set(CORVAN_FRAMEWORK_OPTIONS -O1 -g1)
else()
  set(CORVAN_FRAMEWORK_OPTIONS)
endif()

function(corvan_make_juce_library name)
  cmake_parse_arguments(ARG "" "" "DEFINITIONS" ${ARGN})
  add_library(${name} STATIC)
  foreach(m IN LISTS CORVAN_JUCE_MODULES)
    target_link_libraries(${name} PRIVATE juce::${m})
  endforeach()
  target_link_libraries(${name}
    PRIVATE juce::pkgconfig_JUCE_IMG_LINUX_DEPS
    PUBLIC juce::juce_recommended_config_flags)
  target_compile_definitions(${name} PUBLIC ${CORVAN_JUCE_DEFINITIONS} ${ARG_DEFINITIONS})
  target_compile_options(${name} PRIVATE -w ${CORVAN_FRAMEWORK_OPTIONS})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  # Consumers see the same module headers and module-availability macros.
  target_include_directories(${name} INTERFACE $<TARGET_PROPERTY:${name},INCLUDE_DIRECTORIES>)
  target_compile_definitions(${name} INTERFACE $<TARGET_PROPERTY:${name},COMPILE_DEFINITIONS>)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(CORVAN_X11 REQUIRED IMPORTED_TARGET freetype2 fontconfig)
  target_link_libraries(${name} PUBLIC PkgConfig::CORVAN_X11 ${CMAKE_DL_LIBS} pthread rt)
endfunction()

corvan_make_juce_library(corvan_juce DEFINITIONS JUCE_PLUGINHOST_VST3=0)
corvan_make_juce_library(corvan_juce_host DEFINITIONS JUCE_PLUGINHOST_VST3=1)

# Header-only view of JUCE for the product libraries: the include paths and
# definitions of `corvan_juce`, and the JUCE copy named by the final target.
add_library(corvan_juce_headers INTERFACE)
target_include_directories(corvan_juce_headers INTERFACE $<TARGET_PROPERTY:corvan_juce,INCLUDE_DIRECTORIES>)
target_compile_definitions(corvan_juce_headers INTERFACE $<TARGET_PROPERTY:corvan_juce,COMPILE_DEFINITIONS>)
target_link_libraries(corvan_juce_headers INTERFACE "$<TARGET_PROPERTY:CORVAN_JUCE_PROVIDER>")
target_compile_features(corvan_juce_headers INTERFACE cxx_std_17)

# A product library of one subsystem: every .cpp below `dir`.
function(corvan_add_subsystem name dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${dir}/*.cpp")
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS "${dir}/*.h")
  if(NOT sources)
    set(empty "${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp")
    file(WRITE "${empty}" "// no sources yet\n")
    list(APPEND sources "${empty}")
  endif()
  add_library(${name} STATIC ${sources} ${headers})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PUBLIC corvan_juce_headers ${ARGN})
  target_compile_options(${name} PRIVATE ${CORVAN_WARNING_FLAGS})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()

# Executable that links product libraries with the unit-test copy of JUCE.
function(corvan_use_juce target)
  set_target_properties(${target} PROPERTIES CORVAN_JUCE_PROVIDER corvan_juce)
  target_link_libraries(${target} PRIVATE corvan_juce)
endfunction()
