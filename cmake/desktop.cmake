# What `cmake --install` puts on a desktop beside the programs: a .desktop entry that opens shows
# with `marquee play`, a freedesktop thumbnailer that makes their pictures with `marquee
# thumbnail`, and the MIME type of show block images (*.blk) for shared-mime-info.

# The entries name the installed program by its full path: file managers start thumbnailers
# with a reduced PATH. The path is fixed at install time, so `--prefix` is honoured.
install(CODE "
  set(MARQUEE_BIN \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  configure_file(${CMAKE_SOURCE_DIR}/assets/desktop/marquee.desktop.in
                 ${CMAKE_BINARY_DIR}/desktop/marquee.desktop @ONLY)
  configure_file(${CMAKE_SOURCE_DIR}/assets/desktop/marquee.thumbnailer.in
                 ${CMAKE_BINARY_DIR}/desktop/marquee.thumbnailer @ONLY)
")
install(FILES ${CMAKE_BINARY_DIR}/desktop/marquee.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_BINARY_DIR}/desktop/marquee.thumbnailer
        DESTINATION ${CMAKE_INSTALL_DATADIR}/thumbnailers)
install(FILES ${CMAKE_SOURCE_DIR}/assets/desktop/marquee-show.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)
