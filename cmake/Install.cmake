# Install rules of the program and of its desktop files. The release build's
# install step (cmake --install build/release [--prefix DIR]) puts:
#   <libdir>/kestrix/       Kestrix, Protocol.prm, Protocol.cfg, Kestrix.html
#   <bindir>/kestrix        a link to the program
#   <datadir>/applications/kestrix.desktop
#   <datadir>/mime/packages/kestrix.xml        ".mon" documents
#   <datadir>/icons/hicolor/scalable/{apps,mimetypes}/
# and, without DESTDIR, refreshes the desktop's MIME and menu databases of
# that prefix when their tools are installed.
include(GNUInstallDirs)

set(KX_PROGRAM_DIR ${CMAKE_INSTALL_LIBDIR}/kestrix)

if(TARGET Kestrix)
  install(TARGETS Kestrix RUNTIME DESTINATION ${KX_PROGRAM_DIR} COMPONENT program)
  install(FILES ${KX_DATA_FILES} DESTINATION ${KX_PROGRAM_DIR} COMPONENT program)
  install(CODE "
    set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    file(MAKE_DIRECTORY \"\${bin}\")
    file(RELATIVE_PATH target \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\"
         \"\${CMAKE_INSTALL_PREFIX}/${KX_PROGRAM_DIR}/Kestrix\")
    file(CREATE_LINK \"\${target}\" \"\${bin}/kestrix\" SYMBOLIC)
    message(STATUS \"Installing: \${bin}/kestrix -> \${target}\")
  " COMPONENT program)
endif()

set(kx_desktop ${CMAKE_SOURCE_DIR}/data/desktop)
install(FILES ${kx_desktop}/kestrix-mime.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages
        RENAME kestrix.xml COMPONENT desktop)
install(FILES ${kx_desktop}/kestrix.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        COMPONENT desktop)
install(FILES ${kx_desktop}/application-x-kestrix-document.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/mimetypes COMPONENT desktop)
# The menu entry starts the program where this install put it (the prefix
# is the one of the install step, which may differ from the configured one).
install(CODE "
  file(READ \"${kx_desktop}/kestrix.desktop.in\" entry)
  string(REPLACE \"@KX_INSTALLED_PROGRAM@\" \"\${CMAKE_INSTALL_PREFIX}/${KX_PROGRAM_DIR}/Kestrix\" entry \"\${entry}\")
  set(apps \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications\")
  file(MAKE_DIRECTORY \"\${apps}\")
  file(WRITE \"\${apps}/kestrix.desktop\" \"\${entry}\")
  message(STATUS \"Installing: \${apps}/kestrix.desktop\")
  if(\"\$ENV{DESTDIR}\" STREQUAL \"\")
    find_program(kx_update_mime update-mime-database)
    find_program(kx_update_desktop update-desktop-database)
    if(kx_update_mime)
      execute_process(COMMAND \"\${kx_update_mime}\" \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/mime\")
    endif()
    if(kx_update_desktop)
      execute_process(COMMAND \"\${kx_update_desktop}\" \"\${apps}\")
    endif()
  endif()
" COMPONENT desktop)
