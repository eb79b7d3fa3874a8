#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demonstration
# need. As root it runs apt-get; otherwise it only checks and says what is
# missing.
set -euo pipefail

# dpkg-dev and file: cpack's Debian package (dpkg-shlibdeps); man-db: man;
# lintian: the package test's check of the package; git: the version of a
# build from a checkout.
packages=(g++ cmake make libgtest-dev libgmock-dev libbenchmark-dev faketime
          binkd crashmail python3 ca-certificates dpkg-dev file man-db strace
          lintian git)
# Node.js may come from elsewhere than Debian (its npm then comes with it).
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  if [ "${VESKORAN_APT_UPDATED:-}" != 1 ]; then apt-get update; fi
  apt-get install -y --no-install-recommends "${missing[@]}"
else
  echo "missing Debian packages: ${missing[*]} (run as root, or apt-get install them)" >&2
  exit 1
fi
