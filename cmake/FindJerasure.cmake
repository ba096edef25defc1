# Finds Jerasure's Galois-field functions (Debian: libjerasure-dev), which ship
# without a pkg-config or CMake package file.
#
# Defines Jerasure::Jerasure and Jerasure_FOUND.

find_path(Jerasure_INCLUDE_DIR NAMES jerasure/galois.h)
find_path(GfComplete_INCLUDE_DIR NAMES gf_complete.h)
find_library(Jerasure_LIBRARY NAMES Jerasure)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Jerasure
    REQUIRED_VARS Jerasure_LIBRARY Jerasure_INCLUDE_DIR GfComplete_INCLUDE_DIR)

if(Jerasure_FOUND AND NOT TARGET Jerasure::Jerasure)
    add_library(Jerasure::Jerasure UNKNOWN IMPORTED)
    set_target_properties(Jerasure::Jerasure PROPERTIES
        IMPORTED_LOCATION "${Jerasure_LIBRARY}"
        INTERFACE_INCLUDE_DIRECTORIES "${Jerasure_INCLUDE_DIR};${GfComplete_INCLUDE_DIR}")
endif()

mark_as_advanced(Jerasure_INCLUDE_DIR GfComplete_INCLUDE_DIR Jerasure_LIBRARY)
