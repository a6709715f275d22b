#!/usr/bin/env bash
# scripts/bootstrap on a machine of fakes: dpkg-query reports one package missing, and id,
# sudo and apt-get only write down how they were called. PATH holds nothing but the fakes and
# links to the few real tools the script needs, so the real sudo and apt-get are out of reach.
# Usage: tst_bootstrap.sh BOOTSTRAP [FOLDER_WITH_PACKAGES_TXT]
set -uo pipefail
script=$(realpath "$1")
lists=$(realpath "${2:-$(dirname "$script")}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash_bin=$(command -v bash)
failures=0
fail() {
  echo "FAIL [$case_name]: $*" >&2
  failures=$((failures + 1))
}

# The package reported missing: the first one the lists name.
wanted=$(cat "$lists"/packages*.txt | sed 's/#.*//' | awk 'NF {print $1}' | sort -u)
package=$(printf '%s\n' "$wanted" | head -n 1)
[ -n "$package" ] || { echo "no package in $lists/packages*.txt" >&2; exit 1; }

# make_machine DIR UID SUDO(yes|no) MISSING: a fake machine in DIR.
make_machine() {
  local dir=$1 uid=$2 sudo=$3 missing=$4 tool
  mkdir -p "$dir/bin" "$dir/scripts"
  cp "$script" "$dir/scripts/bootstrap"
  chmod +x "$dir/scripts/bootstrap"
  cp "$lists"/packages*.txt "$dir/scripts/"
  for tool in bash cat sed awk grep sort dirname; do
    ln -s "$(command -v "$tool")" "$dir/bin/$tool"
  done
  : >"$dir/apt.log"
  : >"$dir/sudo.log"
  cat >"$dir/bin/id" <<FAKE
#!$bash_bin
[ "\${1:-}" = -u ] && { echo $uid; exit 0; }
echo "uid=$uid"
FAKE
  cat >"$dir/bin/dpkg-query" <<FAKE
#!$bash_bin
for p in $missing; do
  if [ "\${!#}" = "\$p" ]; then
    echo "dpkg-query: no packages found matching \$p" >&2
    exit 1
  fi
done
printf 'install ok installed'
FAKE
  cat >"$dir/bin/apt-get" <<FAKE
#!$bash_bin
echo "via=\${FAKE_VIA:-direct} frontend=\${DEBIAN_FRONTEND:-unset} args: \$*" >>"$dir/apt.log"
FAKE
  if [ "$sudo" = yes ]; then
    # Like the real one, sudo drops the caller's environment unless asked to keep it (-E).
    cat >"$dir/bin/sudo" <<FAKE
#!$bash_bin
echo "args: \$*" >>"$dir/sudo.log"
if [ "\${1:-}" = -E ]; then shift; else unset DEBIAN_FRONTEND; fi
FAKE_VIA=sudo exec "\$@"
FAKE
  fi
  chmod +x "$dir/bin/"*
}

# run_case NAME UID SUDO MISSING: runs bootstrap on a fresh fake machine; sets $dir, $status
# and $output.
run_case() {
  case_name=$1
  dir="$work/$1"
  make_machine "$dir" "$2" "$3" "$4"
  if [ "$3" = no ] && env -i PATH="$dir/bin" "$bash_bin" -c 'command -v sudo' >/dev/null; then
    fail "sudo is still reachable from the fake PATH"
  fi
  if env -i PATH="$dir/bin" "$bash_bin" -c 'command -v apt-get' | grep -qv "^$dir/bin/"; then
    fail "a real apt-get is reachable from the fake PATH"
  fi
  output=$(cd "$dir" && env -i PATH="$dir/bin" HOME="$dir" "$dir/scripts/bootstrap" 2>&1)
  status=$?
}

# expect_apt_calls VIA: apt-get was called twice, through VIA, non-interactive: first update,
# then install -y of the missing package alone.
expect_apt_calls() {
  local via=$1 calls first second
  calls=$(wc -l <"$dir/apt.log")
  if [ "$calls" -ne 2 ]; then
    fail "apt-get called $calls times, wanted 2: $(cat "$dir/apt.log")"
    return
  fi
  first=$(sed -n 1p "$dir/apt.log")
  second=$(sed -n 2p "$dir/apt.log")
  for line in "$first" "$second"; do
    [[ $line == "via=$via frontend=noninteractive args: "* ]] ||
      fail "apt-get not called via $via with DEBIAN_FRONTEND=noninteractive: $line"
  done
  [ "$(words "$first")" = update ] || fail "first call is not apt-get update: $first"
  [ "$(words "$second")" = "install $package" ] ||
    fail "second call does not install $package alone: $second"
  [[ " ${second#*args: } " == *" -y "* ]] || fail "install without -y: $second"
}
# words LINE: the words of a logged call that are not options.
words() {
  local w out=()
  for w in ${1#*args: }; do
    [[ $w == -* ]] || out+=("$w")
  done
  echo "${out[*]}"
}

run_case root 0 yes "$package"
[ "$status" -eq 0 ] || fail "exit status $status: $output"
expect_apt_calls direct
[ ! -s "$dir/sudo.log" ] || fail "sudo called as root: $(cat "$dir/sudo.log")"

run_case user-with-sudo 1000 yes "$package"
[ "$status" -eq 0 ] || fail "exit status $status: $output"
expect_apt_calls sudo
if [ "$(grep -c '^args: -E apt-get ' "$dir/sudo.log")" -ne 2 ]; then
  fail "apt-get not run twice through sudo -E: $(cat "$dir/sudo.log")"
fi

run_case user-without-sudo 1000 no "$package"
[ "$status" -ne 0 ] || fail "exit status 0 with nothing installed"
[[ $output == *"$package"* ]] || fail "the message does not name $package: $output"
[[ $output == *root* ]] || fail "the message does not say to run as root: $output"
[[ $output == *"apt-get install"*"$package"* ]] ||
  fail "the message does not say how to install $package: $output"
[ ! -s "$dir/apt.log" ] || fail "apt-get called: $(cat "$dir/apt.log")"

run_case nothing-missing 1000 yes ""
[ "$status" -eq 0 ] || fail "exit status $status: $output"
[ ! -s "$dir/apt.log" ] || fail "apt-get called: $(cat "$dir/apt.log")"
[ ! -s "$dir/sudo.log" ] || fail "sudo called: $(cat "$dir/sudo.log")"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "bootstrap: root, a user with sudo, a user without sudo and nothing missing: all as expected"
