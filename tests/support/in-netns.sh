#!/bin/sh
# Runs a command in a network namespace of its own, with only its loopback up, so that a
# port it listens on (the program's fixed 127.0.0.1:4311) belongs to it alone: another
# copy of the suite, a demo server or a real SQL Server on this machine can neither take
# that port nor see a login meant for the stand-in.
#   in-netns.sh PROGRAM [ARGS...]
# When the namespace cannot be made, it says so and fails; it never runs the command on
# the machine's shared loopback.
set -eu

if [ "${DBMAINT_NETNS_STAGE:-}" != inside ]; then
  if [ "$(id -u)" -eq 0 ]; then
    flags=-n    # as root (CI): a network namespace alone
  else
    flags=-rn   # otherwise a user namespace as well, which grants the rights for it
  fi
  if ! unshare $flags true; then
    echo "in-netns.sh: cannot make a network namespace (unshare $flags failed); not running $1 on the shared loopback" >&2
    exit 1
  fi
  DBMAINT_NETNS_STAGE=inside exec unshare $flags -- /bin/sh "$0" "$@"
fi

unset DBMAINT_NETNS_STAGE
ip=$(command -v ip || echo /usr/sbin/ip)   # /usr/sbin is not on every user's PATH
if ! "$ip" link set lo up; then
  echo "in-netns.sh: cannot bring up the loopback of the new network namespace" >&2
  exit 1
fi
# The test checks that it runs in this namespace before it listens on the fixed port.
DBMAINT_TEST_NETNS=$(readlink /proc/self/ns/net)
export DBMAINT_TEST_NETNS
exec "$@"
