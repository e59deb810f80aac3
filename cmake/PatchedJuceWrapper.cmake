# The plug-in compiles a patched copy of the framework's VST3 wrapper.
#
# The framework's wrapper source (juce_audio_plugin_client_VST3.cpp, which includes
# VST3/juce_VST3_Wrapper.cpp) is copied into the build folder, the patches of
# cmake/patches/ are applied to the copy, and the wrapper target that the plug-in links
# (juce_audio_plugin_client_VST3) is pointed at the copy instead of the original. The
# wrapper's includes of the module's utility headers ("../utility/...") still reach the
# originals, which the rest of the plug-in includes too. The framework's own files are never changed. The patches are
# written against one version of the framework and applied without fuzz: another version,
# or a patch that does not apply exactly, stops the configuration, so that the plug-in is
# never built with an unpatched or wrongly patched wrapper.

set(CORVAN_PATCHED_JUCE_VERSION 7.0.5)

function(corvan_patch_juce_vst3_wrapper)
  set(wrapper_target juce_audio_plugin_client_VST3)
  if(NOT TARGET ${wrapper_target})
    message(FATAL_ERROR "The framework's VST3 wrapper target ${wrapper_target} is missing")
  endif()

  get_target_property(module_path juce::juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)
  set(module "${module_path}/juce_audio_plugin_client")
  set(entry "${module}/juce_audio_plugin_client_VST3.cpp")
  if(NOT EXISTS "${entry}")
    message(FATAL_ERROR "The framework's VST3 wrapper source ${entry} is missing")
  endif()

  # The version of the module sources that are patched, as their own header states it.
  set(header "${module_path}/juce_core/system/juce_StandardHeader.h")
  if(NOT EXISTS "${header}")
    message(FATAL_ERROR "The framework's version header ${header} is missing")
  endif()
  file(STRINGS "${header}" version_lines REGEX "^#define JUCE_(MAJOR_VERSION|MINOR_VERSION|BUILDNUMBER) +[0-9]+")
  set(version_parts "")
  foreach(part MAJOR_VERSION MINOR_VERSION BUILDNUMBER)
    set(number "")
    foreach(l IN LISTS version_lines)
      if(l MATCHES "^#define JUCE_${part} +([0-9]+)")
        set(number "${CMAKE_MATCH_1}")
      endif()
    endforeach()
    list(APPEND version_parts "${number}")
  endforeach()
  list(JOIN version_parts "." version)
  if(NOT version STREQUAL CORVAN_PATCHED_JUCE_VERSION)
    message(FATAL_ERROR "The framework in ${module_path} is JUCE ${version}, but the patches of the VST3 "
                        "wrapper (cmake/patches/) are written for JUCE ${CORVAN_PATCHED_JUCE_VERSION}: build "
                        "with JUCE ${CORVAN_PATCHED_JUCE_VERSION}, or port the patches to this version and "
                        "change CORVAN_PATCHED_JUCE_VERSION in cmake/PatchedJuceWrapper.cmake")
  endif()

  find_program(CORVAN_PATCH_PROGRAM patch)
  if(NOT CORVAN_PATCH_PROGRAM)
    message(FATAL_ERROR "The program 'patch' is needed to patch the framework's VST3 wrapper")
  endif()

  # In this order: each one applies to the wrapper as the ones before it leave it.
  set(patches "${PROJECT_SOURCE_DIR}/cmake/patches/juce-vst3-wrapper-private-state-size.patch"
              "${PROJECT_SOURCE_DIR}/cmake/patches/juce-vst3-wrapper-private-state-reader.patch")

  # Patched afresh into a staging folder on every configuration; the copy that the build
  # compiles is only rewritten where its content changes, so a reconfiguration does not
  # rebuild the wrapper.
  set(stage "${CMAKE_BINARY_DIR}/juce-wrapper-stage")
  set(copy "${CMAKE_BINARY_DIR}/juce-wrapper")
  file(REMOVE_RECURSE "${stage}")
  file(MAKE_DIRECTORY "${stage}/juce_audio_plugin_client")
  file(COPY "${entry}" "${module}/VST3" DESTINATION "${stage}/juce_audio_plugin_client")

  foreach(p IN LISTS patches)
    execute_process(COMMAND "${CORVAN_PATCH_PROGRAM}" -p1 --fuzz=0 --forward --batch --no-backup-if-mismatch
                            -d "${stage}" -i "${p}"
                    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "The patch ${p} does not apply to the framework's VST3 wrapper "
                          "(${module}):\n${out}${err}")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${p}")
  endforeach()

  file(GLOB_RECURSE staged RELATIVE "${stage}" "${stage}/*")
  foreach(f IN LISTS staged)
    get_filename_component(dir "${copy}/${f}" DIRECTORY)
    file(MAKE_DIRECTORY "${dir}")
    file(COPY_FILE "${stage}/${f}" "${copy}/${f}" ONLY_IF_DIFFERENT)
  endforeach()

  get_target_property(sources ${wrapper_target} INTERFACE_SOURCES)
  list(FIND sources "${entry}" index)
  if(index EQUAL -1)
    message(FATAL_ERROR "The wrapper target ${wrapper_target} does not compile ${entry}")
  endif()
  list(REMOVE_AT sources ${index})
  list(INSERT sources ${index} "${copy}/juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp")
  set_target_properties(${wrapper_target} PROPERTIES INTERFACE_SOURCES "${sources}")
  # "../utility/x.h" from the copied VST3 folder resolves against this quoted-include
  # folder: the module's own utility headers.
  target_compile_options(${wrapper_target} INTERFACE "SHELL:-iquote \"${module}/VST3\"")
  message(STATUS "Corvan: the VST3 plug-in compiles the patched wrapper in ${copy}")
endfunction()
