# CRC-32 and Adler-32 come from libdeflate, linked in statically, so that the
# Linux plugin needs nothing beyond the C and C++ runtimes and each Windows
# DLL stays one file. Debian's libdeflate-dev has the library for Linux;
# tools/mingw-libdeflate.sh builds it for MinGW from Debian's source package.
find_path(GCF_LIBDEFLATE_INCLUDE_DIR libdeflate.h)
find_library(GCF_LIBDEFLATE_LIBRARY NAMES libdeflate.a)
if(NOT GCF_LIBDEFLATE_INCLUDE_DIR OR NOT GCF_LIBDEFLATE_LIBRARY)
    if(WIN32)
        set(GCF_LIBDEFLATE_HOW "run tools/mingw-libdeflate.sh as root, which builds it from "
            "Debian's source package")
    else()
        set(GCF_LIBDEFLATE_HOW "install Debian's libdeflate-dev")
    endif()
    message(FATAL_ERROR "libdeflate's static library (libdeflate.a) and libdeflate.h were not "
        "found for ${CMAKE_SYSTEM_NAME}: " ${GCF_LIBDEFLATE_HOW})
endif()
add_library(gcf_libdeflate STATIC IMPORTED)
set_target_properties(gcf_libdeflate PROPERTIES
    IMPORTED_LOCATION ${GCF_LIBDEFLATE_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${GCF_LIBDEFLATE_INCLUDE_DIR})
