#!/usr/bin/env bash
# Installs the build into a temporary prefix and uses it as a host
# developer would: the installed vesk, then the C example built once through
# find_package(Vesk_RD) and once through pkg-config, each run against the
# installed simulated reader. The prefix is moved before it is used, so
# nothing works only where it was installed.
#   install_test.sh BUILD_DIR SOURCE_DIR WORK_DIR VERSION LIBDIR CC [CFLAGS [EMULATOR]]
# EMULATOR: the command line that runs the build's programs (qemu-user for
# a cross build), empty when they run as they are.
set -euo pipefail
build=$1 src=$2 work=$3 version=$4 libdir=$5 cc=$6 cflags=${7:-}
read -ra emu <<<"${8:-}"
here=$(cd "$(dirname "$0")" && pwd)
. "$here/expected_files.sh"

# Nothing of the build tree or the caller's settings may help.
unset LD_LIBRARY_PATH RFSIM_CARD RFSIM_FAULT RFSIM_NO_CARD PKG_CONFIG_PATH CMAKE_PREFIX_PATH
rm -rf "$work"
mkdir -p "$work"
step() { echo "== $*"; }

step "cmake --install into a temporary prefix"
cmake --install "$build" --prefix "$work/staged" >"$work/install.log"
expected_files "$libdir" "$version" >"$work/expected"
(cd "$work/staged" && find . ! -type d | sed 's#^\./##') | normalize_listing >"$work/actual"
same_listing "$work/expected" "$work/actual" "the installed files (test-only targets must not install)"
[ "$(readlink "$work/staged/$libdir/libVesk_RD.so")" = "libVesk_RD.so.${version%%.*}" ]
[ "$(readlink "$work/staged/$libdir/libVesk_RD.so.${version%%.*}")" = "libVesk_RD.so.$version" ]

# A reader library a host puts beside the installed libVesk_RD.so is found
# there. (vesk finding libVesk_RD.so from the moved prefix below shows its
# RUNPATH.)
runpath() { readelf -d "$1" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]$/\1/p'; }
[ "$(runpath "$work/staged/$libdir/libVesk_RD.so.$version")" = '$ORIGIN' ] ||
  { echo "FAIL: installed libVesk_RD.so RUNPATH '$(runpath "$work/staged/$libdir/libVesk_RD.so.$version")'" >&2; exit 1; }

prefix=$work/prefix
mv "$work/staged" "$prefix"
sim=$prefix/$libdir/Vesk_RD/readers/sim

step "the installed vesk"
out=$("${emu[@]}" "$prefix/bin/vesk" --version)
[ "$out" = "vesk $version" ] || { echo "FAIL: vesk --version said '$out'" >&2; exit 1; }
out=$(RFSIM_CARD="$work/vesk.mfd" "${emu[@]}" "$prefix/bin/vesk" dump)
grep -q '^64 of 64 blocks read, every key known (16 logins)$' <<<"$out" || { echo "FAIL: vesk dump:" >&2; echo "$out" >&2; exit 1; }
echo "vesk dump: 64 of 64 blocks read"
# The PC/SC reader is found too; without a reader in reach the connect
# fails, which is all this asks of it. (It talks to pcscd, so it takes its
# turn with the PC/SC tests of every checkout, as they do.)
set +e
out=$(flock /tmp/vesk-pcsc.lock "${emu[@]}" "$prefix/bin/vesk" --reader pcsc --port 99 info 2>&1)
set -e
if ! grep -q 'connecting to the reader' <<<"$out" || grep -q 'looked for' <<<"$out"; then
  echo "FAIL: vesk --reader pcsc did not reach the installed PC/SC reader:" >&2
  echo "$out" >&2
  exit 1
fi
echo "vesk --reader pcsc: ${out#vesk: }"
# So is the PN532 reader: a device that is no terminal is refused (-1).
set +e
out=$(RFPN532_DEVICE=/dev/null "${emu[@]}" "$prefix/bin/vesk" --reader pn532 info 2>&1)
set -e
if ! grep -q 'connecting to the reader.*return code -1' <<<"$out"; then
  echo "FAIL: vesk --reader pn532 did not reach the installed PN532 reader:" >&2
  echo "$out" >&2
  exit 1
fi
echo "vesk --reader pn532: ${out#vesk: }"

# The example prints the steps of its exchange, the same as in the build
# tree's example tests.
run_host() {
  local name=$1 exe=$2 libs=$3
  if ! RFSIM_CARD="$work/$name.mfd" LD_LIBRARY_PATH="$libs" "${emu[@]}" "$exe" >"$work/$name.out"; then
    cat "$work/$name.out"
    echo "FAIL: the example built through $name failed" >&2
    exit 1
  fi
  cat "$work/$name.out"
  same_listing "$src/examples/expected/Exchange.stdout" "$work/$name.out" "the example's output ($name)"
}

[ -f "$src/examples/c/CMakeLists.txt" ] || { echo "FAIL: examples/c is missing" >&2; exit 1; }

step "the C example through find_package(Vesk_RD)"
cmake -S "$src/examples/c" -B "$work/cmake-host" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$cflags" \
  -DCMAKE_FIND_PACKAGE_NO_PACKAGE_REGISTRY=ON >"$work/cmake-host.log"
grep -q "Vesk_RD_DIR:PATH=$prefix/$libdir/cmake/Vesk_RD" "$work/cmake-host/CMakeCache.txt" ||
  { echo "FAIL: find_package did not take the installed package" >&2; grep Vesk_RD_DIR "$work/cmake-host/CMakeCache.txt" >&2; exit 1; }
cmake --build "$work/cmake-host" >>"$work/cmake-host.log"
# CMake gives the host a RUNPATH to the installed libVesk_RD.so; the reader
# comes from LD_LIBRARY_PATH.
run_host cmake "$work/cmake-host/vesk_example" "$sim"

step "the C example through pkg-config"
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
out=$(pkg-config --modversion vesk_rd)
[ "$out" = "$version" ] || { echo "FAIL: pkg-config --modversion vesk_rd said '$out'" >&2; exit 1; }
# shellcheck disable=SC2046,SC2086
"$cc" $cflags -o "$work/pkgconfig-host" "$src/examples/c/vesk_example.c" $(pkg-config --cflags --libs vesk_rd)
# The .pc names the readers' folder too.
readers=$(pkg-config --variable=readersdir vesk_rd)
run_host pkgconfig "$work/pkgconfig-host" "$readers/sim:$(pkg-config --variable=libdir vesk_rd)"

# The Python package as the install carries it finds the installed library
# from where it lies (no VESK_RD_LIBRARY, nothing on the loader's path for
# libVesk_RD.so). A sanitized library can't be loaded into the interpreter,
# nor one built for another processor into the host's.
if [ -z "$cflags" ] && [ ${#emu[@]} -eq 0 ]; then
  step "the Python example through the installed vesk_rd package"
  if ! PYTHONPATH="$prefix/share/Vesk_RD/bindings/python" RFSIM_CARD="$work/python.mfd" LD_LIBRARY_PATH="$sim" \
      python3 "$src/examples/python/vesk_example.py" >"$work/python.out"; then
    cat "$work/python.out"
    echo "FAIL: the Python example through the installed package failed" >&2
    exit 1
  fi
  cat "$work/python.out"
  same_listing "$src/examples/expected/Exchange.stdout" "$work/python.out" "the Python example's output"
fi

step "a reader library of one's own: the skeleton through find_package(Vesk_RD), checked by the installed vesk-check-reader"
[ -f "$src/examples/reader/CMakeLists.txt" ] || { echo "FAIL: examples/reader is missing" >&2; exit 1; }
cmake -S "$src/examples/reader" -B "$work/reader" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$cflags" \
  -DCMAKE_FIND_PACKAGE_NO_PACKAGE_REGISTRY=ON >"$work/reader.log"
cmake --build "$work/reader" >>"$work/reader.log"
# It has no device: it passes up to the card, then finds none.
set +e
out=$("${emu[@]}" "$prefix/bin/vesk-check-reader" "$work/reader/libRfReader.so")
rc=$?
set -e
echo "$out"
for case in file-name load entry-points init beep bad-handle exit closed-handle; do
  grep -Eq "^pass  $case " <<<"$out" || { echo "FAIL: the installed checker did not pass $case on the skeleton" >&2; exit 1; }
done
grep -Eq "^FAIL  detect " <<<"$out" && [ "$rc" -eq 1 ] ||
  { echo "FAIL: the skeleton should fail at detect, exit 1 (exit $rc)" >&2; exit 1; }
# The .pc names the contract's header.
[ -f "$(pkg-config --variable=readerheader vesk_rd)" ] || { echo "FAIL: vesk_rd.pc's readerheader" >&2; exit 1; }

step "passed"
