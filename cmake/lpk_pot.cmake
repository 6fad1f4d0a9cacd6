# Writes lpk.pot, the template of every message in lpk's sources (src/,
# C++ files and headers), with paths relative to the source tree and the
# release's date, so that two builds write the same file.
#
# cmake -DXGETTEXT=... -DSOURCE_DIR=... -DOUTPUT=lpk.pot -DVERSION=... -DDATE_EPOCH=... -P lpk_pot.cmake
#
# The keywords: translate("..."), a fault's why("..."), and
# in_context("context", "...") for a message filed under a context.

file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/src/*.cpp" "${SOURCE_DIR}/src/*.h")
list(SORT sources)
get_filename_component(output_dir "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${output_dir}")
execute_process(
  COMMAND "${XGETTEXT}" --language=C++ --from-code=UTF-8
          --keyword --keyword=translate --keyword=why --keyword=in_context:1c,2
          --package-name=lpk "--package-version=${VERSION}" "--copyright-holder=The lpk authors"
          --output=${OUTPUT}.part ${sources}
  WORKING_DIRECTORY "${SOURCE_DIR}"
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "xgettext could not read lpk's sources")
endif()
file(READ "${OUTPUT}.part" pot)
file(REMOVE "${OUTPUT}.part")
set(ENV{SOURCE_DATE_EPOCH} "${DATE_EPOCH}")
string(TIMESTAMP date "%Y-%m-%d %H:%M+0000" UTC)
string(REGEX REPLACE "POT-Creation-Date: [^\\\\]*" "POT-Creation-Date: ${date}" pot "${pot}")
file(WRITE "${OUTPUT}" "${pot}")
