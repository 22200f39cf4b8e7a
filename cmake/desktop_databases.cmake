# Run at install time, where CMAKE_INSTALL_PREFIX is the prefix of this install: writes the
# launcher naming the installed program, then refreshes the desktop's MIME and application
# databases (DESTDIR included) when the tools exist, so links and project files reach the program.
set(VELMIRAN_INSTALLED_PROGRAM "${CMAKE_INSTALL_PREFIX}/${BINDIR}/velmiran")
set(share "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${DATADIR}")
message(STATUS "Installing: ${share}/applications/app.velmiran.desktop")
configure_file("${LAUNCHER_TEMPLATE}" "${share}/applications/app.velmiran.desktop" @ONLY)
find_program(UPDATE_MIME_DATABASE update-mime-database)
find_program(UPDATE_DESKTOP_DATABASE update-desktop-database)
if(UPDATE_MIME_DATABASE)
  execute_process(COMMAND "${UPDATE_MIME_DATABASE}" "${share}/mime")
endif()
if(UPDATE_DESKTOP_DATABASE)
  execute_process(COMMAND "${UPDATE_DESKTOP_DATABASE}" "${share}/applications")
endif()
