#!/usr/bin/env bash
# Builds the Debian packages gravix-client, gravix-server and gravix-config
# into build-deb/: installs what is missing, configures a Release build with
# Debian's hardening flags, builds and runs CPack (cmake/Packaging.cmake).
# Prints the packages it made. GRAVIX_DEB_DIR picks another folder than build-deb/.
# Arguments are passed to CMake after the packages' own settings, so that
# the test command can build its tests in the same folder:
#   GRAVIX_DEB_DIR=build bash scripts/package.sh -DGRAVIX_BUILD_TESTS=ON
set -euo pipefail
cd "$(dirname "$0")/.."
out=${GRAVIX_DEB_DIR:-build-deb}

bash scripts/install-deps.sh

# The changelog's date, and so the packages, follow the last commit.
if [ -z "${SOURCE_DATE_EPOCH:-}" ] && git rev-parse --git-dir >/dev/null 2>&1; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
  export SOURCE_DATE_EPOCH
fi

# Debian's compiler and linker flags, all hardening on: fortify, stack
# protector, PIE, full RELRO with immediate binding.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
# Passed on the command line (not through the environment, which CMake reads
# only on the first run) so that a build folder always gets today's flags.
eval "$(dpkg-buildflags --export=sh)"

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

# Release's own -O3 would override Debian's -O2; the packages keep Debian's.
cmake -S . -B "$out" -G Ninja "${launcher[@]}" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_C_FLAGS_RELEASE=-DNDEBUG -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG \
  -DCMAKE_C_FLAGS="$CFLAGS $CPPFLAGS" -DCMAKE_CXX_FLAGS="$CXXFLAGS $CPPFLAGS" \
  -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" -DCMAKE_STRIP="$PWD/packaging/strip-binary.sh" \
  -DGRAVIX_BUILD_CONFIG=ON -DGRAVIX_BUILD_TESTS=OFF -DGRAVIX_BUILD_BENCH=OFF -DGRAVIX_BUILD_FUZZ=OFF \
  "$@"
cmake --build "$out" -j "$(nproc)"

rm -f "$out"/*.deb
(cd "$out" && cpack -G DEB)

echo
echo "Packages in $out/:"
for deb in "$out"/*.deb; do
  printf '  %s  %s KiB\n' "$(basename "$deb")" "$(( ($(stat -c %s "$deb") + 1023) / 1024 ))"
done
