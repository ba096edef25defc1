# Finds Jerasure's Galois-field functions (Debian: libjerasure-dev), which ship
# without a pkg-config or CMake package file.
#
# Defines Jerasure::Jerasure and Jerasure_FOUND.

find_path(Jerasure_INCLUDE_DIR NAMES jerasure/galois.h)
find_path(GfComplete_INCLUDE_DIR NAMES gf_complete.h)
find_library(Jerasure_LIBRARY NAMES Jerasure)
set(jerasureRequired Jerasure_LIBRARY Jerasure_INCLUDE_DIR GfComplete_INCLUDE_DIR)
# The Windows cross-build links both statically: gf-complete must follow.
if(WIN32)
    find_library(GfComplete_LIBRARY NAMES gf_complete)
    list(APPEND jerasureRequired GfComplete_LIBRARY)
endif()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Jerasure REQUIRED_VARS ${jerasureRequired})

if(Jerasure_FOUND AND NOT TARGET Jerasure::Jerasure)
    add_library(Jerasure::Jerasure UNKNOWN IMPORTED)
    set_target_properties(Jerasure::Jerasure PROPERTIES
        IMPORTED_LOCATION "${Jerasure_LIBRARY}"
        INTERFACE_INCLUDE_DIRECTORIES "${Jerasure_INCLUDE_DIR};${GfComplete_INCLUDE_DIR}")
    if(WIN32)
        set_property(TARGET Jerasure::Jerasure PROPERTY INTERFACE_LINK_LIBRARIES "${GfComplete_LIBRARY}")
    endif()
endif()

mark_as_advanced(Jerasure_INCLUDE_DIR GfComplete_INCLUDE_DIR Jerasure_LIBRARY GfComplete_LIBRARY)
