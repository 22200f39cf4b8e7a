# Run at install time: refreshes the desktop's MIME and application databases under DATADIR
# (DESTDIR included) when the tools exist, so links and project files reach the program.
find_program(UPDATE_MIME_DATABASE update-mime-database)
find_program(UPDATE_DESKTOP_DATABASE update-desktop-database)
if(UPDATE_MIME_DATABASE)
  execute_process(COMMAND "${UPDATE_MIME_DATABASE}" "${DATADIR}/mime")
endif()
if(UPDATE_DESKTOP_DATABASE)
  execute_process(COMMAND "${UPDATE_DESKTOP_DATABASE}" "${DATADIR}/applications")
endif()
