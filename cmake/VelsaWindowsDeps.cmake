# Dependencies of the Windows cross build, all from Debian packages.
#
# CLI11, nlohmann-json and RapidXML are header-only and installed for the host under /usr/include.
# That folder cannot go on the cross compiler's include path (its C library headers would win over
# mingw-w64's), so each library's own folder is linked into a folder of the build and used from there.
set(velsa_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${velsa_headers})
foreach(dir CLI nlohmann rapidxml)
    if(NOT EXISTS /usr/include/${dir})
        message(FATAL_ERROR "/usr/include/${dir} is missing: run scripts/setup-deps")
    endif()
    file(CREATE_LINK /usr/include/${dir} ${velsa_headers}/${dir} SYMBOLIC)
endforeach()

add_library(CLI11::CLI11 INTERFACE IMPORTED GLOBAL)
set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${velsa_headers})
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${velsa_headers})
set(RAPIDXML_INCLUDE_DIR ${velsa_headers} CACHE PATH "RapidXML headers" FORCE)

# zlib (libz-mingw-w64-dev), linked statically as everything else. Its header is in the cross
# compiler's own include folder.
find_library(VELSA_ZLIB_STATIC NAMES libz.a REQUIRED)
add_library(ZLIB::ZLIB STATIC IMPORTED GLOBAL)
set_target_properties(ZLIB::ZLIB PROPERTIES IMPORTED_LOCATION ${VELSA_ZLIB_STATIC})

# GoogleTest from Debian's sources, built with the cross compiler.
if(VELSA_BUILD_TESTS)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
    # Built unoptimised: it is the largest file of the Windows build and speed does not matter in it.
    foreach(lib gtest gtest_main)
        target_compile_options(${lib} PRIVATE -O0)
    endforeach()
    # Newer sources name their targets GTest:: themselves.
    foreach(lib gtest gtest_main gmock gmock_main)
        if(NOT TARGET GTest::${lib})
            add_library(GTest::${lib} ALIAS ${lib})
        endif()
    endforeach()
endif()
