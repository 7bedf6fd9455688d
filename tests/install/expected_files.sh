# What an install holds on Linux, one path a line, relative to the prefix:
#   expected_files LIBDIR VERSION
# The exported targets file has the build type in its name, matched as
# Vesk_RDTargets-CONFIG.cmake (see normalize_listing).
expected_files() {
  local libdir=$1 version=$2
  printf '%s\n' \
    bin/vesk \
    bin/vesk-check-reader \
    include/RfReader.h \
    include/Vesk_RD.h \
    "$libdir/libVesk_RD.so" \
    "$libdir/libVesk_RD.so.${version%%.*}" \
    "$libdir/libVesk_RD.so.$version" \
    "$libdir/Vesk_RD/readers/sim/libRfReader.so" \
    "$libdir/Vesk_RD/readers/pcsc/libRfReader.so" \
    "$libdir/Vesk_RD/readers/pn532/libRfReader.so" \
    "$libdir/cmake/Vesk_RD/Vesk_RDConfig.cmake" \
    "$libdir/cmake/Vesk_RD/Vesk_RDConfigVersion.cmake" \
    "$libdir/cmake/Vesk_RD/Vesk_RDTargets.cmake" \
    "$libdir/cmake/Vesk_RD/Vesk_RDTargets-CONFIG.cmake" \
    "$libdir/pkgconfig/vesk_rd.pc" \
    share/doc/Vesk_RD/README.md \
    share/Vesk_RD/bindings/csharp/VeskRD.cs \
    share/Vesk_RD/bindings/pascal/VeskRD.pas \
    share/Vesk_RD/bindings/python/pyproject.toml \
    share/Vesk_RD/bindings/python/build_backend/vesk_build.py \
    share/Vesk_RD/bindings/python/vesk_rd/__init__.py \
    share/Vesk_RD/bindings/python/vesk_rd/py.typed |
    LC_ALL=C sort
}

# Sorted file list from stdin, the build type taken out of the targets file.
normalize_listing() {
  sed -E 's#/Vesk_RDTargets-[a-z]+\.cmake$#/Vesk_RDTargets-CONFIG.cmake#' | LC_ALL=C sort
}

# Fails unless the two listings (files) are the same, showing the difference.
same_listing() {
  if ! diff -u "$1" "$2"; then
    echo "FAIL: $3" >&2
    exit 1
  fi
}
