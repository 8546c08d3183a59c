# SPDX-License-Identifier: MIT
# Makes the Debian changelog from CHANGELOG.md (cmake -P): one entry per
# "## VERSION (YYYY-MM-DD)" section, its "- " items as "  * " lines. A
# second version on the same day gives its time too, "(YYYY-MM-DD HH:MM)",
# UTC: each entry must be newer than the one before it.
#   -DCHANGELOG=... -DPACKAGE=... -DMAINTAINER=... -DOUTPUT=...
file(STRINGS "${CHANGELOG}" lines)
set(out "")
set(version "")
macro(close_entry)
  if(version)
    execute_process(COMMAND date -R -u -d "${date}" OUTPUT_VARIABLE stamp OUTPUT_STRIP_TRAILING_WHITESPACE)
    string(APPEND out "\n -- ${MAINTAINER}  ${stamp}\n\n")
  endif()
endmacro()
foreach(line IN LISTS lines)
  if(line MATCHES "^## ([0-9][0-9.]*) \\(([0-9-]+( [0-9][0-9]:[0-9][0-9])?)\\)")
    close_entry()
    set(version "${CMAKE_MATCH_1}")
    set(date "${CMAKE_MATCH_2}")
    string(APPEND out "${PACKAGE} (${version}) unstable; urgency=medium\n\n")
  elseif(version AND line MATCHES "^- (.*)")
    string(APPEND out "  * ${CMAKE_MATCH_1}\n")
  elseif(version AND line MATCHES "^  (.*)")
    string(APPEND out "    ${CMAKE_MATCH_1}\n")
  endif()
endforeach()
close_entry()
string(REPLACE "`" "" out "${out}")
file(WRITE "${OUTPUT}" "${out}")
