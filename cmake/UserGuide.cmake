# The user guide: set from resources/guide/user-guide.ms with groff's ms macros into a
# PDF at build time (Debian package groff, which brings gropdf), installed by
# `cmake --install` into the common data folder where the credit screen looks for it.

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
  install(FILES "${CORVAN_USER_GUIDE_PDF}"
          DESTINATION "${CORVAN_COMMON_DATA_DIR}"
          PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
else()
  message(WARNING "groff with gropdf not found (Debian package groff): the user guide is not built")
endif()
