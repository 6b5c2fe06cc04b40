# Writes the desktop entry at install time, so that its Exec names the program under the prefix given to
# cmake --install. Expects FERROWIN_BINDIR (where the program is installed), ENTRY_TEMPLATE and
# ENTRY_OUT. The path is one quoted argument: inside the quotes ", `, $ and \ take a backslash, the
# entry's string escaping then doubles every backslash, and % is written %% as field codes require.
set(quoted "${FERROWIN_BINDIR}/ferrowin")
string(REPLACE "\\" "\\\\" quoted "${quoted}")
string(REPLACE "\"" "\\\"" quoted "${quoted}")
string(REPLACE "`" "\\`" quoted "${quoted}")
string(REPLACE "$" "\\$" quoted "${quoted}")
string(REPLACE "\\" "\\\\" quoted "${quoted}")
string(REPLACE "%" "%%" quoted "${quoted}")
set(FERROWIN_EXEC "\"${quoted}\"")
configure_file("${ENTRY_TEMPLATE}" "${ENTRY_OUT}" @ONLY)
