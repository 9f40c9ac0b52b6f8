# Every outside library comes from Debian packages installed by scripts/install-deps.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)
find_package(pugixml REQUIRED)
find_package(qpdf REQUIRED)
find_package(CLI11 REQUIRED)
find_package(spdlog REQUIRED)

# Debian ships cpp-httplib compiled; its pkg-config defines change the class layout, so they
# must reach every translation unit that includes the header.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(XLSXWRITER REQUIRED IMPORTED_TARGET xlsxwriter)
pkg_check_modules(POPPLER_CPP REQUIRED IMPORTED_TARGET poppler-cpp)
pkg_check_modules(LEPTONICA REQUIRED IMPORTED_TARGET lept)
pkg_check_modules(LIBHEIF REQUIRED IMPORTED_TARGET libheif)
pkg_check_modules(LIBEXIF REQUIRED IMPORTED_TARGET libexif)
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
# The PostgreSQL client of server mode (the C library: its RAII fits db::Transaction).
pkg_check_modules(LIBPQ REQUIRED IMPORTED_TARGET libpq)

find_path(MUSTACHE_INCLUDE_DIR kainjow/mustache.hpp REQUIRED)
add_library(norvane_mustache INTERFACE)
target_include_directories(norvane_mustache SYSTEM INTERFACE ${MUSTACHE_INCLUDE_DIR})

if(NORVANE_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
