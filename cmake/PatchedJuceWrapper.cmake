# The plug-in compiles a patched copy of the framework's VST3 wrapper.
#
# The framework's wrapper source (juce_audio_plugin_client_VST3.cpp, which includes
# VST3/juce_VST3_Wrapper.cpp) is copied into the build folder, the patches of
# cmake/patches/ are applied to the copy, and the wrapper target that the plug-in links
# (juce_audio_plugin_client_VST3) is pointed at the copy instead of the original. The
# wrapper's includes of the module's utility headers ("../utility/...") still reach the
# originals, which the rest of the plug-in includes too. The framework's own files are never changed. A patch that does not
# apply stops the configuration: the plug-in is never built with an unpatched wrapper.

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

  find_program(CORVAN_PATCH_PROGRAM patch)
  if(NOT CORVAN_PATCH_PROGRAM)
    message(FATAL_ERROR "The program 'patch' is needed to patch the framework's VST3 wrapper")
  endif()

  set(patches "${PROJECT_SOURCE_DIR}/cmake/patches/juce-vst3-wrapper-private-state-size.patch")

  # Patched afresh into a staging folder on every configuration; the copy that the build
  # compiles is only rewritten where its content changes, so a reconfiguration does not
  # rebuild the wrapper.
  set(stage "${CMAKE_BINARY_DIR}/juce-wrapper-stage")
  set(copy "${CMAKE_BINARY_DIR}/juce-wrapper")
  file(REMOVE_RECURSE "${stage}")
  file(MAKE_DIRECTORY "${stage}/juce_audio_plugin_client")
  file(COPY "${entry}" "${module}/VST3" DESTINATION "${stage}/juce_audio_plugin_client")

  foreach(p IN LISTS patches)
    execute_process(COMMAND "${CORVAN_PATCH_PROGRAM}" -p1 --forward --batch --no-backup-if-mismatch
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
