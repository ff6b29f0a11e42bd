# The measurement CSV as outside tools read it: the built program saves a coil's window,
# then the numpy recipe of the manual (its one ```python block, run as the manual shows
# it) reads the table, and LibreOffice, headless with its default import, opens the file.
#   cmake -DPROGRAM=<tarnel> -DMANUAL=<docs/manual.md> -DPYTHON=<python3> -DSOFFICE=<soffice>
#         -DWORK=<empty folder> -P CsvReaders.cmake
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
execute_process(COMMAND ${PROGRAM} measure --sim 10mH+2 --windows 3 --save measurement.csv
                        --config-dir "${WORK}/config"
                WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE result ERROR_VARIABLE err
                OUTPUT_QUIET TIMEOUT 60)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "tarnel measure --save: exit ${result}\n${err}")
endif()
file(READ "${WORK}/measurement.csv" csv)
if(NOT csv MATCHES "^# " OR NOT csv MATCHES "\nf \\(Hz\\),")
  message(FATAL_ERROR "not the measurement file:\n${csv}")
endif()

# The manual's recipe, and what it must have read.
file(READ "${MANUAL}" manual)
string(REGEX MATCHALL "```python\n[^`]*```" blocks "${manual}")
list(LENGTH blocks count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "the manual has ${count} python blocks, not one")
endif()
string(REGEX REPLACE "^```python\n(.*)```$" "\\1" recipe "${blocks}")
# The block's lines as the manual indents them in its list, without that indent.
string(REGEX REPLACE "^ +" "" recipe "${recipe}")
string(REGEX REPLACE "\n  " "\n" recipe "${recipe}")
file(WRITE "${WORK}/recipe.py" "${recipe}
assert data.shape == (10,), data.shape
assert abs(data['Ls_H'][4] - 0.01) < 5e-4, data['Ls_H']
assert (data['U_Ls_H'] > 0).all(), data['U_Ls_H']
assert data['f_Hz'][0] > 20 and (data['f_Hz'][1:] > data['f_Hz'][:-1]).all()
assert open('measurement.csv', 'rb').read().isascii(), 'not plain ASCII'
")
execute_process(COMMAND ${PYTHON} recipe.py WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE result
                OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the manual's numpy recipe failed (${result}):\n${out}${err}")
endif()

# LibreOffice's default import: the readout's text as written, the numbers as numbers.
if(NOT SOFFICE)
  message(STATUS "no LibreOffice; the file's ASCII is checked alone")
else()
  execute_process(COMMAND ${SOFFICE} --headless "-env:UserInstallation=file://${WORK}/profile"
                          --convert-to html --outdir "${WORK}/html" measurement.csv
                  WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE result OUTPUT_VARIABLE out
                  ERROR_VARIABLE err TIMEOUT 120)
  if(NOT result EQUAL 0 OR NOT EXISTS "${WORK}/html/measurement.html")
    message(FATAL_ERROR "LibreOffice could not open the file (${result}):\n${out}${err}")
  endif()
  file(READ "${WORK}/html/measurement.html" html)
  foreach(text "Ls = 10" "\\+/- " "Re\\(Z\\) \\(ohm\\)" "sdval=\"0\\.0[01]")
    if(NOT html MATCHES "${text}")
      message(FATAL_ERROR "LibreOffice shows no '${text}'")
    endif()
  endforeach()
  # What a UTF-8 "±" becomes in an import that guesses another encoding.
  if(html MATCHES "Â")
    message(FATAL_ERROR "LibreOffice shows mangled characters")
  endif()
endif()
