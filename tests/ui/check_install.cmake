# Installs the build into a fresh folder and checks that a Linux desktop
# finds the program there: both programs, the menu entry, the icon it names
# and the licence; and that man and bash-completion find their files.
#   cmake -DBUILD=<build folder> -DPREFIX=<empty folder> -P check_install.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
                RESULT_VARIABLE Result OUTPUT_QUIET)
if(NOT Result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${Result}")
endif()

set(Entry ${PREFIX}/share/applications/varnbrook.desktop)
foreach(File bin/varnbrook bin/varnbrook-split share/doc/varnbrook/LICENSE
             share/man/man1/varnbrook.1.gz share/man/man1/varnbrook-split.1.gz
             share/bash-completion/completions/varnbrook-split)
  if(NOT EXISTS ${PREFIX}/${File})
    message(FATAL_ERROR "not installed: ${File}")
  endif()
endforeach()
if(NOT EXISTS ${Entry})
  message(FATAL_ERROR "not installed: the desktop entry")
endif()

# The entry starts a program that was installed, under an icon that was.
file(STRINGS ${Entry} Exec REGEX "^Exec=")
file(STRINGS ${Entry} Icon REGEX "^Icon=")
string(REGEX REPLACE "^Exec=([^ ]+).*" "\\1" Exec "${Exec}")
string(REGEX REPLACE "^Icon=" "" Icon "${Icon}")
if(NOT EXISTS ${PREFIX}/bin/${Exec} OR IS_DIRECTORY ${PREFIX}/bin/${Exec})
  message(FATAL_ERROR "the desktop entry starts '${Exec}', which is not installed")
endif()
foreach(Size 48x48 256x256)
  if(NOT EXISTS ${PREFIX}/share/icons/hicolor/${Size}/apps/${Icon}.png)
    message(FATAL_ERROR "no ${Size} icon named '${Icon}'")
  endif()
endforeach()
file(STRINGS ${Entry} Type REGEX "^Type=Application$")
if(NOT Type)
  message(FATAL_ERROR "the desktop entry is not an application entry")
endif()
