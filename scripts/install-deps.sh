#!/usr/bin/env bash
# Installs every Debian package the program, its tests and its benchmarks need.
# Idempotent: packages already present are left alone.
set -euo pipefail

packages=(
    # build
    build-essential cmake ninja-build pkg-config libgtest-dev libgmock-dev
    # libraries: the public suffix list for cookies, TLS for HTTPS
    libpsl-dev libssl-dev
    # GUI layers
    qt6-base-dev qt6-base-dev-tools libqt6dbus6 qt6-translations-l10n xvfb xauth xclip fonts-wqy-microhei dbus libglib2.0-bin
    # test servers: HTTP (nginx, and apache2 for its own validator rules), FTP, HTTP proxy
    # (squid with its basic_ncsa_auth helper for proxy logins)
    nginx-light apache2 vsftpd tinyproxy python3-pyftpdlib squid
    python3-dbusmock  # mocked logind and NetworkManager on a private D-Bus (power-off, hang-up)
    # sanitizer runtimes for clang/gcc builds
    libclang-rt-14-dev
    # the fuzz targets (fuzz/): clang with libFuzzer
    clang-14
    # peers for the benchmarks
    aria2 axel curl wget
    trayer xdotool libx11-dev  # tray tests under Xvfb: XEmbed tray, real clicks, X11 headers
    # misc tools used by tests and benches (openssl makes the test certificates)
    attr procps time openssl
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
# The packaged servers are started by the tests themselves on private ports; keep the system
# copies from holding port 80/21/3128 where the package started them.
for svc in nginx apache2 vsftpd tinyproxy squid; do
    $sudo systemctl disable --now "$svc" >/dev/null 2>&1 || $sudo service "$svc" stop >/dev/null 2>&1 || true
done
