# Run by `cmake --install`: writes the example service unit under the data
# folder with its ExecStart naming the daemon where this install put it, so
# that the copy an operator takes runs the right binary whatever the prefix.
# LORM_UNIT_SOURCE, LORM_UNIT_BINDIR and LORM_UNIT_DATADIR are set just before.
file(READ "${LORM_UNIT_SOURCE}" unit)
if(IS_ABSOLUTE "${LORM_UNIT_BINDIR}")
  set(bindir "${LORM_UNIT_BINDIR}")
else()
  set(bindir "${CMAKE_INSTALL_PREFIX}/${LORM_UNIT_BINDIR}")
endif()
string(REPLACE "ExecStart=/usr/local/bin/lorm-agent " "ExecStart=${bindir}/lorm-agent " unit "${unit}")
string(FIND "${unit}" "ExecStart=${bindir}/lorm-agent " found)
if(found EQUAL -1)
  message(FATAL_ERROR "${LORM_UNIT_SOURCE}: no ExecStart=/usr/local/bin/lorm-agent line to point at ${bindir}")
endif()
set(dest "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${LORM_UNIT_DATADIR}/lorm-agent/lorm-agent.service")
message(STATUS "Installing: ${dest}")
file(WRITE "${dest}" "${unit}")
