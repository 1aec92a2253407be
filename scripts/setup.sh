#!/usr/bin/env bash
# Installs what the build, the program and the tests need, when it is missing (Debian 12).
packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-base-dev-tools
  unixodbc unixodbc-dev tdsodbc
  libgtest-dev
  clang-format-14   # ./test checks the code's format with this version (Debian 12's)
  xvfb xauth
  iproute2 util-linux   # ip and unshare: the window tests run in network namespaces of their own
  fonts-wqy-microhei
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "These Debian packages are missing: ${missing[*]}" >&2
    echo "Install them as root (apt-get install ${missing[*]}) or run this command as root." >&2
    exit 1
  fi
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q "${missing[@]}"
fi
# tdsodbc registers its driver on install; make sure the "FreeTDS" entry is there.
if ! odbcinst -q -d 2>/dev/null | grep -qi '^\[FreeTDS\]$'; then
  if [[ $(id -u) -eq 0 ]]; then
    printf '[FreeTDS]\nDescription=FreeTDS ODBC driver\nDriver=libtdsodbc.so\n' > /tmp/freetds-odbcinst.ini
    odbcinst -i -d -f /tmp/freetds-odbcinst.ini
  else
    echo "The ODBC driver \"FreeTDS\" is not registered (odbcinst -q -d); register it as root." >&2
    exit 1
  fi
fi
