# Builds the Pascal tests for 64-bit Windows with Debian's Free Pascal, which
# ships no Windows units: the Win64 RTL is compiled first from fpc-source
# (a few seconds, once per build folder). Vesk_RD.dll and the simulated
# RfReader.dll are copied beside the program, as a host ships them.
#   cmake -DPPC=<ppcx64> -DRTL=<fpc-source>/rtl -DSOURCE=<bindings/pascal>
#         -DOUT=<folder> -DVESK_DLL=<Vesk_RD.dll> -DREADER_DLL=<RfReader.dll>
#         -P build_win64.cmake
set(units ${OUT}/rtl)
file(MAKE_DIRECTORY ${units} ${OUT}/units)

function(compile)
  execute_process(COMMAND ${PPC} -n -Twin64 -Px86_64 ${ARGN}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " line "${ARGN}")
    message(FATAL_ERROR "${PPC} ${line}: exit status ${rc}\n${out}")
  endif()
endfunction()

if(NOT EXISTS ${units}/buildrtl.ppu)
  set(paths -FU${units} -Fu${units} -Fi${RTL}/win64 -Fi${RTL}/inc -Fi${RTL}/x86_64 -Fi${RTL}/win
            -Fu${RTL}/win64 -Fu${RTL}/inc -Fu${RTL}/x86_64 -Fu${RTL}/win)
  # The steps of the RTL's own Makefile.fpc for win64.
  compile(${paths} -Ur -Us -Sg ${RTL}/win64/system.pp)
  compile(${paths} -Ur -I${RTL}/objpas ${RTL}/objpas/objpas.pp)
  compile(${paths} -Ur -Fi${RTL}/objpas/sysutils -Fi${RTL}/objpas/classes -I${RTL}/win -I${RTL}/objpas
          -I${RTL}/win/wininc -Fu${RTL}/win/wininc -Fu${RTL}/objpas ${RTL}/win64/buildrtl.pp)
  message(STATUS "built the Win64 RTL into ${units}")
endif()

compile(-Mdelphi -vw -Sew -Fu${units} -Fu${SOURCE} -FU${OUT}/units -FE${OUT} ${SOURCE}/tests/VeskRDTests.pas)
file(COPY ${VESK_DLL} ${READER_DLL} DESTINATION ${OUT})
message(STATUS "built ${OUT}/VeskRDTests.exe")
