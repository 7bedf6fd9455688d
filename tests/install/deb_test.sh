#!/usr/bin/env bash
# Makes the .deb with CPack (as the README says) and checks its contents
# listing and control fields.
#   deb_test.sh BUILD_DIR WORK_DIR VERSION LIBDIR [ARCH]
# ARCH: the package's Debian architecture, when not this machine's.
set -euo pipefail
build=$1 work=$2 version=$3 libdir=$4 arch=${5:-$(dpkg --print-architecture)}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/expected_files.sh"

rm -rf "$work"
mkdir -p "$work"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" >"$work/cpack.log" ||
  { cat "$work/cpack.log" >&2; exit 1; }
deb=$work/vesk-rd_${version}_$arch.deb
[ -f "$deb" ] || { echo "FAIL: no $deb" >&2; ls "$work" >&2; exit 1; }

# Contents: the install's files under /usr, symlinks with their targets.
dpkg-deb -c "$deb" >"$work/contents"
cat "$work/contents"
awk '$1 !~ /^d/ { print $6 }' "$work/contents" | sed 's#^\./usr/##' | normalize_listing >"$work/actual"
expected_files "$libdir" "$version" >"$work/expected"
same_listing "$work/expected" "$work/actual" "the .deb's files"
major=${version%%.*}
grep -Eq " \./usr/$libdir/libVesk_RD\.so -> libVesk_RD\.so\.$major$" "$work/contents"
grep -Eq " \./usr/$libdir/libVesk_RD\.so\.$major -> libVesk_RD\.so\.$version$" "$work/contents"
grep -Eq '^-rwxr-xr-x .* \./usr/bin/vesk$' "$work/contents"

# Control fields.
dpkg-deb -I "$deb"
field() { dpkg-deb -f "$deb" "$1"; }
fail() { echo "FAIL: $*" >&2; exit 1; }
[ "$(field Package)" = vesk-rd ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), expected $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
depends=$(field Depends)
names=" $(sed -E 's/ *\([^)]*\)//g; s/,/ /g' <<<"$depends") "
for need in libc6 libstdc++6 libpcsclite1; do
  [[ $names == *" $need "* ]] || fail "Depends lacks $need: $depends"
done
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
echo "== passed"
