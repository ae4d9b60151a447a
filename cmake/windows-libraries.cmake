# The libraries of the Windows build: static libraries that
# scripts/windows-deps.sh builds under MORVANE_WINDOWS_PREFIX, Debian's
# MinGW-w64 zlib, and Debian's header-only nlohmann-json. They stand behind
# the same target names as the Linux build's targets, so the rest of the
# build does not tell.
set(MORVANE_WINDOWS_PREFIX "" CACHE PATH
    "Where the Windows builds of libcurl, PCRE2 and SQLite are installed (scripts/windows-deps.sh prints it)")
set(mingw_root /usr/x86_64-w64-mingw32)

foreach(lib pcre2-8 curl sqlite3)
  if(NOT EXISTS ${MORVANE_WINDOWS_PREFIX}/lib/lib${lib}.a)
    message(FATAL_ERROR "${MORVANE_WINDOWS_PREFIX}/lib/lib${lib}.a is missing: run scripts/windows-deps.sh (make windows does)")
  endif()
endforeach()

add_library(PkgConfig::PCRE2 INTERFACE IMPORTED)
target_include_directories(PkgConfig::PCRE2 INTERFACE ${MORVANE_WINDOWS_PREFIX}/include)
target_compile_definitions(PkgConfig::PCRE2 INTERFACE PCRE2_STATIC)
target_link_libraries(PkgConfig::PCRE2 INTERFACE ${MORVANE_WINDOWS_PREFIX}/lib/libpcre2-8.a)

add_library(SQLite::SQLite3 INTERFACE IMPORTED)
target_include_directories(SQLite::SQLite3 INTERFACE ${MORVANE_WINDOWS_PREFIX}/include)
target_link_libraries(SQLite::SQLite3 INTERFACE ${MORVANE_WINDOWS_PREFIX}/lib/libsqlite3.a)

add_library(ZLIB::ZLIB INTERFACE IMPORTED)
target_include_directories(ZLIB::ZLIB INTERFACE ${mingw_root}/include)
target_link_libraries(ZLIB::ZLIB INTERFACE ${mingw_root}/lib/libz.a)
set(ZLIB_FOUND TRUE)

# nlohmann-json is header-only and the same for every system: its folder of
# the build machine's /usr/include, seen through a folder that holds nothing
# else, so that no other header of the build machine reaches the cross build.
set(nlohmann_header /usr/include/nlohmann/json.hpp)
if(NOT EXISTS ${nlohmann_header})
  message(FATAL_ERROR "${nlohmann_header} is missing: install nlohmann-json3-dev (make deps does)")
endif()
set(nlohmann_view ${CMAKE_BINARY_DIR}/include-nlohmann)
file(MAKE_DIRECTORY ${nlohmann_view})
file(CREATE_LINK /usr/include/nlohmann ${nlohmann_view}/nlohmann SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json INTERFACE ${nlohmann_view})

# libcurl over Schannel and what it calls of Windows.
add_library(PkgConfig::LIBCURL INTERFACE IMPORTED)
target_include_directories(PkgConfig::LIBCURL INTERFACE ${MORVANE_WINDOWS_PREFIX}/include)
target_compile_definitions(PkgConfig::LIBCURL INTERFACE CURL_STATICLIB)
target_link_libraries(PkgConfig::LIBCURL INTERFACE ${MORVANE_WINDOWS_PREFIX}/lib/libcurl.a ZLIB::ZLIB
                      ws2_32 crypt32 secur32 bcrypt advapi32 normaliz iphlpapi)

# One program file: the C and C++ runtimes and winpthreads linked in.
add_link_options(-static -static-libgcc -static-libstdc++)
