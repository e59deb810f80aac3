# The user guide: set from resources/guide/user-guide.ms with groff's ms macros into a
# PDF at build time (Debian package groff, which brings gropdf), installed by
# `cmake --install` into the common data folder where the credit screen looks for it,
# and copied into the VST3 bundle.

set(CORVAN_COMMON_DATA_DIR "/opt/Vesk Audio/Corvan" CACHE PATH
    "The common data folder (where the user guide is installed)")

find_program(CORVAN_GROFF groff)
find_program(CORVAN_GROPDF gropdf)

set(CORVAN_USER_GUIDE_PDF "${CMAKE_BINARY_DIR}/guide/Corvan User Guide.pdf")

if(CORVAN_GROFF AND CORVAN_GROPDF)
  set(source "${PROJECT_SOURCE_DIR}/resources/guide/user-guide.ms")
  add_custom_command(
    OUTPUT "${CORVAN_USER_GUIDE_PDF}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/guide"
    COMMAND "${CORVAN_GROFF}" -ms -Tpdf -P-pa4 "${source}" > "${CORVAN_USER_GUIDE_PDF}.part"
    COMMAND "${CMAKE_COMMAND}" -E rename "${CORVAN_USER_GUIDE_PDF}.part" "${CORVAN_USER_GUIDE_PDF}"
    DEPENDS "${source}"
    COMMENT "Setting the user guide"
    VERBATIM)
  add_custom_target(corvan_user_guide ALL DEPENDS "${CORVAN_USER_GUIDE_PDF}")

  # A copy travels in the VST3 bundle (Contents/Resources/): a bundle used without
  # `cmake --install` opens it when the common folder has no guide. The plug-in target
  # depends on the copy, so building the plug-in alone (as scripts/run.sh does) yields a
  # bundle with its guide. The copy is checked on every build of the plug-in (copied
  # only when it differs or is missing); linking writes only Contents/<arch>-linux/.
  if(TARGET Corvan_VST3)
    set(bundle "$<GENEX_EVAL:$<TARGET_PROPERTY:Corvan_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>")
    add_custom_target(corvan_bundled_user_guide
      COMMAND "${CMAKE_COMMAND}" -E make_directory "${bundle}/Contents/Resources"
      COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${CORVAN_USER_GUIDE_PDF}" "${bundle}/Contents/Resources/Corvan User Guide.pdf"
      DEPENDS "${CORVAN_USER_GUIDE_PDF}"
      VERBATIM)
    add_dependencies(Corvan_VST3 corvan_bundled_user_guide)
  endif()
  install(FILES "${CORVAN_USER_GUIDE_PDF}"
          DESTINATION "${CORVAN_COMMON_DATA_DIR}"
          PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
else()
  message(WARNING "groff with gropdf not found (Debian package groff): the user guide is not built")
endif()
