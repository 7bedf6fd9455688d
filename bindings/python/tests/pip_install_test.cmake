# Installs the vesk_rd package into a fresh venv with pip and no package
# index (with and without build isolation), then runs the Python example
# from the installed copy against the simulated reader.
#   cmake -DPYTHON=... -DSOURCE=<repository> -DWORK=... -P pip_install_test.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${WORK}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " line "${ARGN}")
    message(FATAL_ERROR "${line}: exit status ${rc}\n${out}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

run(${PYTHON} -m venv ${WORK}/venv)
set(python ${WORK}/venv/bin/python)
set(ENV{PIP_DISABLE_PIP_VERSION_CHECK} 1)
run(${python} -m pip install --no-index --no-build-isolation ${SOURCE}/bindings/python)
run(${python} -m pip install --no-index --force-reinstall ${SOURCE}/bindings/python)
message(STATUS "pip install --no-index: ${out}")

run(${python} -c "import vesk_rd\nprint(vesk_rd.__file__)")
string(STRIP "${out}" installed)
if(NOT installed MATCHES "^${WORK}/venv/lib/python[0-9.]+/site-packages/vesk_rd/__init__.py$")
  message(FATAL_ERROR "vesk_rd was imported from ${installed}, not from the venv")
endif()

run(${python} ${SOURCE}/examples/python/vesk_example.py)
file(READ ${SOURCE}/examples/expected/Exchange.stdout expected)
if(NOT out STREQUAL expected)
  message(FATAL_ERROR "the example from the installed package printed\n${out}\nexpected\n${expected}")
endif()
message(STATUS "the example ran from the installed vesk_rd:\n${out}")
