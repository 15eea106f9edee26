# ---- the libretro core: marquee_libretro.so for RetroArch, Kodi and other front ends --------
# The core, the kit and the show loading go into a shared library, so they are compiled as
# position-independent code; without semantic interposition the compiler still inlines and
# calls directly across them, as in the programs.
foreach(library marquee_core marquee_kit marquee_media)
  set_property(TARGET ${library} PROPERTY POSITION_INDEPENDENT_CODE ON)
  target_compile_options(${library} PRIVATE -fno-semantic-interposition)
endforeach()
add_library(marquee_libretro MODULE ${CMAKE_SOURCE_DIR}/src/libretro/entry_points.cpp
                                    ${CMAKE_SOURCE_DIR}/src/libretro/show_core.cpp)
set_target_properties(marquee_libretro PROPERTIES PREFIX "" OUTPUT_NAME marquee_libretro)
target_link_libraries(marquee_libretro PRIVATE marquee_media)
target_include_directories(marquee_libretro PRIVATE ${CMAKE_SOURCE_DIR}/src)
set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/libretro/entry_points.cpp APPEND PROPERTY
             COMPILE_DEFINITIONS MARQUEE_VERSION="${MARQUEE_VERSION}")
# Only the retro_* entry points leave the library: the core's own symbols stay inside, where
# they cannot meet those of a front end or of another core.
target_link_options(marquee_libretro PRIVATE
                    -Wl,--version-script=${CMAKE_SOURCE_DIR}/src/libretro/exports.map
                    -Wl,--as-needed)
set_property(TARGET marquee_libretro APPEND PROPERTY LINK_DEPENDS
             ${CMAKE_SOURCE_DIR}/src/libretro/exports.map)
configure_file(${CMAKE_SOURCE_DIR}/src/libretro/marquee_libretro.info
               ${CMAKE_BINARY_DIR}/marquee_libretro.info @ONLY)
# Where Debian's RetroArch and Kodi look for cores and their descriptions under the prefix.
install(TARGETS marquee_libretro LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/libretro)
install(FILES ${CMAKE_BINARY_DIR}/marquee_libretro.info
        DESTINATION ${CMAKE_INSTALL_DATADIR}/libretro/info)
