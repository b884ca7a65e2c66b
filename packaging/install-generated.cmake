# Runs at install time, the only moment the prefix is known for certain: cmake --install
# --prefix chooses it then. Writes the launcher and the man page with the real
# paths of the program and its data, and installs them.

function(FullPath out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

# One single-quoted word for sh, whatever the path holds.
function(ShellQuote out text)
  string(REPLACE "'" "'\\''" text "${text}")
  set(${out} "'${text}'" PARENT_SCOPE)
endfunction()

FullPath(DATA_DIR "${GBE_INSTALL_DATADIR}")
FullPath(programDir "${GBE_INSTALL_PROGRAMDIR}")
FullPath(VOICE_PROGRAM_DIR "${GBE_INSTALL_VOICE_PROGRAMDIR}")
FullPath(VOICE_DATA_DIR "${GBE_INSTALL_VOICE_DATADIR}")
FullPath(gamesDir "${GBE_INSTALL_GAMESDIR}")
FullPath(manDir "${GBE_INSTALL_MANDIR}")
FullPath(DOC_DIR "${GBE_INSTALL_DOCDIR}")
FullPath(dataRoot "${GBE_INSTALL_DATAROOTDIR}")
# One word of a desktop entry's Exec line, as freedesktop.org's desktop entry standard has it:
# quoted where it holds a character that standard reserves, and then escaped again as the
# string the key's value is.
function(DesktopExecWord out text)
  string(REPLACE "%" "%%" text "${text}")
  if(text MATCHES "[] \t\"'\\><~|&;$*?#()`[]")
    string(REGEX REPLACE "([\"`$\\])" "\\\\\\1" text "${text}")
    set(text "\"${text}\"")
  endif()
  string(REPLACE "\\" "\\\\" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

ShellQuote(GBE_SH_DATA_DIR "${DATA_DIR}")
ShellQuote(GBE_SH_PROGRAM "${programDir}/guess-by-ear")
ShellQuote(GBE_SH_VOICE_LIBRARY "${VOICE_DATA_DIR}/voice.bash")
ShellQuote(GBE_SH_PACK_BANK "${VOICE_PROGRAM_DIR}/guess-by-ear-pack-bank")
ShellQuote(GBE_SH_PHRASES_DIR "${VOICE_DATA_DIR}/phrases")
set(VERSION "${GBE_VERSION}")

# A folder of its own for each destination, since a package may be built while the tests
# install elsewhere.
string(MD5 stageKey "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(stage "${GBE_STAGE_DIR}/${stageKey}")
configure_file("${GBE_PACKAGING_DIR}/guess-by-ear.sh.in" "${stage}/guess-by-ear" @ONLY)
configure_file("${GBE_VOICE_DIR}/guess-by-ear-voice.in" "${stage}/guess-by-ear-voice" @ONLY)
# The desktop starts the game by the command, as a player does, so that their own voice is heard.
DesktopExecWord(GBE_DESKTOP_EXEC "${gamesDir}/guess-by-ear")
configure_file("${GBE_PACKAGING_DIR}/desktop/${GBE_APP_ID}.desktop.in" "${stage}/${GBE_APP_ID}.desktop" @ONLY)
include("${GBE_PACKAGING_DIR}/python-string.cmake")
file(READ "${GBE_ORCA_DIR}/guess-by-ear.conf" orcaSettings)
PythonString(GBE_PY_ORCA_SETTINGS "${orcaSettings}")
configure_file("${GBE_ORCA_DIR}/guess-by-ear-orca-profile.in" "${stage}/guess-by-ear-orca-profile" @ONLY)
# In the man pages a path is never hyphenated: each page puts \% before it, and here each part
# that a space in it begins (a prefix may hold one) gets its own, so that it breaks only there.
foreach(dir DATA_DIR DOC_DIR VOICE_DATA_DIR VOICE_PROGRAM_DIR)
  string(REPLACE " " " \\%" ${dir} "${${dir}}")
endforeach()
foreach(page guess-by-ear guess-by-ear-voice guess-by-ear-orca-profile)
  configure_file("${GBE_PACKAGING_DIR}/${page}.6" "${stage}/${page}.6" @ONLY)
  # -n: no name or time stamp inside, so the same page always packs the same.
  execute_process(COMMAND "${GBE_GZIP}" -9n -c "${stage}/${page}.6"
                  OUTPUT_FILE "${stage}/${page}.6.gz" RESULT_VARIABLE gzipResult)
  if(NOT gzipResult EQUAL 0)
    message(FATAL_ERROR "gzip failed on the man page ${page}: ${gzipResult}")
  endif()
endforeach()

file(INSTALL DESTINATION "${gamesDir}" TYPE PROGRAM FILES "${stage}/guess-by-ear" "${stage}/guess-by-ear-voice"
             "${stage}/guess-by-ear-orca-profile")
file(INSTALL DESTINATION "${manDir}/man6" TYPE FILE
     FILES "${stage}/guess-by-ear.6.gz" "${stage}/guess-by-ear-voice.6.gz"
           "${stage}/guess-by-ear-orca-profile.6.gz")
file(INSTALL DESTINATION "${dataRoot}/applications" TYPE FILE FILES "${stage}/${GBE_APP_ID}.desktop")
