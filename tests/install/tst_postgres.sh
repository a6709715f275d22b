#!/usr/bin/env bash
# scripts/postgres on this machine's PostgreSQL 15: private servers in a temporary folder, each
# reached with psql over TCP with the password its DIR/env names (through PGPASSFILE, never the
# command line), refusing a wrong password and a missing one; a second start is harmless, stop
# is idempotent, and status follows. Also: the password file of the caller's environment is used
# (and one that is readable by others is not), zeb-db is called on the new database and its
# failure fails the start, a path with a space and a data folder not the script's are refused,
# and, run as root, the server runs as postgres and a server started by `nobody` runs as nobody.
# Skipped (exit 77) when the PostgreSQL binaries are absent.
# Usage: tst_postgres.sh SCRIPT
set -uo pipefail
script=$(realpath "$1")
bin=${ZEB_POSTGRES_BIN:-/usr/lib/postgresql/15/bin}
for tool in initdb pg_ctl postgres createdb psql; do
  if [ ! -x "$bin/$tool" ]; then
    echo "SKIP: $bin/$tool is missing (scripts/packages-postgres.txt)"
    exit 77
  fi
done
# Nothing of the caller's reaches psql or the script: no PG* variable, no password of its own.
for variable in $(compgen -e); do
  case "$variable" in PG* | ZEB_DB_PASSWORD | ZEB_DB_PASSWORD_FILE | ZEB_DB_TOOL) unset "$variable" ;; esac
done

work=$(mktemp -d)
# Run as root, the server runs as postgres, which must get through to its folder.
chmod 711 "$work"
dirs=()
cleanup() {
  local d
  for d in "${dirs[@]}"; do
    bash "$script" stop "$d" >/dev/null 2>&1
  done
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL [$case_name]: $*" >&2
  failures=$((failures + 1))
}
me=$(id -un)
if [ "$(id -u)" -eq 0 ]; then server_user=postgres; else server_user=$me; fi

# capture COMMAND...: runs it; sets $output (its output and errors) and $status.
capture() {
  output=$("$@" 2>&1)
  status=$?
}

# start_case NAME [VAR=VALUE...]: `start` on the fresh folder $work/NAME, with the variables
# given (ZEB_DB_TOOL names a missing file unless one of them says otherwise); sets $dir, $status
# and $output.
start_case() {
  case_name=$1
  shift
  dir=$work/$case_name
  dirs+=("$dir")
  capture env ZEB_DB_TOOL="$work/no-zeb-db" "$@" bash "$script" start "$dir"
}

# env_value KEY: the value of KEY in $dir/env.
env_value() {
  sed -n "s/^$1=//p" "$dir/env" 2>/dev/null
}

# read_env: sets $url, $port and $password_file from $dir/env, each checked.
read_env() {
  url=$(env_value ZEB_TEST_POSTGRES_URL)
  password_file=$(env_value ZEB_DB_PASSWORD_FILE)
  port=""
  if [[ $url =~ ^postgresql://zeb@127\.0\.0\.1:([0-9]+)/zeb$ ]]; then
    port=${BASH_REMATCH[1]}
  else
    fail "ZEB_TEST_POSTGRES_URL is not postgresql://zeb@127.0.0.1:PORT/zeb: '$url'"
  fi
  [ -f "$password_file" ] || fail "ZEB_DB_PASSWORD_FILE names no file: '$password_file'"
  [ "$(stat -c %a "$password_file" 2>/dev/null)" = 600 ] ||
    fail "the password file is not mode 0600: $(stat -c %a "$password_file" 2>&1)"
  [ "$(wc -l <"$dir/env")" -eq 2 ] || fail "DIR/env holds more than the two lines: $(cat "$dir/env")"
}

# sql PASSWORD SQL: SQL as zeb on database zeb over TCP, the password handed over in a pgpass
# file; prints psql's output and errors, returns its status.
sql() {
  local escaped=${1//\\/\\\\}
  escaped=${escaped//:/\\:}
  printf '127.0.0.1:%s:zeb:zeb:%s\n' "$port" "$escaped" >"$work/pgpass"
  chmod 600 "$work/pgpass"
  PGPASSFILE=$work/pgpass PGCONNECT_TIMEOUT=10 "$bin/psql" -X -w -q -A -t -h 127.0.0.1 \
    -p "$port" -U zeb -d zeb -c "$2" 2>&1
}

port_open() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# expect_login: the password of the file in $password_file opens the database over TCP, as zeb.
expect_login() {
  capture sql "$(cat "$password_file")" "SELECT current_user, current_database(), inet_server_addr()"
  [ "$output" = "zeb|zeb|127.0.0.1" ] || fail "login with the env file's password: $output"
}

# expect_server_user: the server and its data folder belong to $server_user.
expect_server_user() {
  local pid
  pid=$(head -n 1 "$dir/data/postmaster.pid" 2>/dev/null)
  [ "$(ps -o user= -p "${pid:-0}" 2>/dev/null)" = "$server_user" ] ||
    fail "the server (pid ${pid:-none}) does not run as $server_user: $(ps -o user=,args= -p "${pid:-0}" 2>&1)"
  [ "$(stat -c %U "$dir/data")" = "$server_user" ] ||
    fail "the data folder belongs to $(stat -c %U "$dir/data"), not $server_user"
}

# ---- A server with a password of its own ---------------------------------------------------
start_case generated
[ "$status" -eq 0 ] || fail "start: exit status $status: $output"
[[ $output == *"criado vazio"* ]] || fail "without zeb-db, start does not say the database is empty: $output"
bash "$script" status "$dir" || fail "status is not 0 after start"
read_env
[ "$password_file" = "$dir/postgres.password" ] ||
  fail "ZEB_DB_PASSWORD_FILE is not DIR/postgres.password: $password_file"
[ "$(stat -c %U "$password_file")" = "$me" ] || fail "the password file is not $me's"
[ "$(stat -c %U "$dir/env")" = "$me" ] || fail "DIR/env is not $me's"
expect_server_user
expect_login
capture sql "$(cat "$password_file")" "SELECT current_setting('listen_addresses'),
    current_setting('unix_socket_directories'), current_setting('max_connections')::int >= 200,
    (SELECT rolsuper AND rolpassword LIKE 'SCRAM-SHA-256\$%' FROM pg_authid WHERE rolname = 'zeb'),
    (SELECT count(*) FROM pg_tables WHERE schemaname = 'public'),
    pg_encoding_to_char(encoding) FROM pg_database WHERE datname = 'zeb'"
[ "$output" = "127.0.0.1|$dir/run|t|t|0|UTF8" ] ||
  fail "settings (listen, socket, max_connections >= 200, scram superuser, no table, UTF8): $output"
capture sql "not-the-password" "SELECT 1"
if [ "$status" -eq 0 ] || [[ $output != *"password authentication failed"* ]]; then
  fail "a wrong password is not refused: $output"
fi
: >"$work/empty-pgpass"
chmod 600 "$work/empty-pgpass"
capture env PGPASSFILE="$work/empty-pgpass" "$bin/psql" -X -w -A -t -h 127.0.0.1 -p "$port" \
  -U zeb -d zeb -c "SELECT 1"
if [ "$status" -eq 0 ] || [[ $output != *"no password supplied"* ]]; then
  fail "no password is not refused (trust over TCP?): $output"
fi

# A second start on the same folder: the same server, untouched.
env_before=$(cat "$dir/env")
pid_before=$(head -n 1 "$dir/data/postmaster.pid")
capture bash "$script" start "$dir"
[ "$status" -eq 0 ] || fail "second start: $output"
[ "$(cat "$dir/env" 2>/dev/null)" = "$env_before" ] || fail "the second start changed DIR/env"
[ "$(head -n 1 "$dir/data/postmaster.pid")" = "$pid_before" ] || fail "the second start changed the server"
expect_login

capture bash "$script" stop "$dir"
[ "$status" -eq 0 ] || fail "stop: $output"
bash "$script" status "$dir" && fail "status is 0 after stop"
port_open "$port" && fail "port $port still open after stop"
[ ! -e "$dir/env" ] || fail "DIR/env is still there after stop"
capture bash "$script" stop "$dir"
[ "$status" -eq 0 ] || fail "a second stop: $output"

# ---- The caller's password file, and zeb-db on the new database ------------------------------
head -c 18 /dev/urandom | base64 >"$work/shared.password"
chmod 600 "$work/shared.password"
# The fake zeb-db writes down how it was called, and makes a table with the password it got.
cat >"$work/zeb-db" <<FAKE
#!/usr/bin/env bash
echo "args: \$* password-file: \$ZEB_DB_PASSWORD_FILE" >>"$work/zeb-db.log"
port=\${3##*:}
port=\${port%%/*}
PGPASSWORD=\$(cat "\$ZEB_DB_PASSWORD_FILE") "$bin/psql" -X -w -q -h 127.0.0.1 -p "\$port" \
  -U zeb -d zeb -c "CREATE TABLE PARAM (ID INTEGER)"
FAKE
chmod 755 "$work/zeb-db"
start_case shared ZEB_DB_PASSWORD_FILE="$work/shared.password" ZEB_DB_TOOL="$work/zeb-db"
[ "$status" -eq 0 ] || fail "start: exit status $status: $output"
read_env
[ "$password_file" = "$work/shared.password" ] ||
  fail "ZEB_DB_PASSWORD_FILE is not the caller's file: $password_file"
[ ! -e "$dir/postgres.password" ] || fail "a password of its own was made beside the caller's"
[ "$(cat "$work/zeb-db.log" 2>/dev/null)" = "args: init --database $url password-file: $work/shared.password" ] ||
  fail "zeb-db not called as 'init --database URL' with the password file: $(cat "$work/zeb-db.log" 2>&1)"
expect_login
capture sql "$(cat "$password_file")" "SELECT count(*) FROM pg_tables WHERE tablename = 'param'"
[ "$output" = 1 ] || fail "the table zeb-db made is not there: $output"
bash "$script" stop "$dir" >/dev/null 2>&1 || fail "stop"

# ---- A password file others can read is not used; a failing zeb-db fails the start -----------
cp "$work/shared.password" "$work/loose.password"
chmod 644 "$work/loose.password"
printf '#!/bin/sh\necho "zeb-db: no" >&2\nexit 3\n' >"$work/failing-zeb-db"
chmod 755 "$work/failing-zeb-db"
start_case failing ZEB_DB_PASSWORD_FILE="$work/loose.password" ZEB_DB_TOOL="$work/failing-zeb-db"
[ "$status" -ne 0 ] || fail "start succeeded with a failing zeb-db: $output"
[[ $output == *"zeb-db não criou"* ]] || fail "the message does not name zeb-db: $output"
[[ $output == *"$work/loose.password não serve"* ]] ||
  fail "the loose password file is not named as unusable: $output"
bash "$script" status "$dir" && fail "the server still runs after the failed start"
[ ! -e "$dir/env" ] || fail "DIR/env written after the failed start"

# ---- Folders refused ----------------------------------------------------------------------------
case_name=space
mkdir "$work/a b"
capture bash "$script" start "$work/a b"
if [ "$status" -eq 0 ] || [[ $output != *espaços* ]]; then
  fail "a path with a space is not refused: $output"
fi
case_name=foreign-data
mkdir -p "$work/foreign/data"
echo keep >"$work/foreign/data/file"
capture env ZEB_DB_TOOL="$work/no-zeb-db" bash "$script" start "$work/foreign"
[ "$status" -ne 0 ] || fail "start over a data folder not its own succeeded: $output"
[ "$(cat "$work/foreign/data/file" 2>/dev/null)" = keep ] || fail "a data folder not its own was touched"

# ---- As root: a server started by another account runs as that account ------------------------
if [ "$(id -u)" -eq 0 ] && id nobody >/dev/null 2>&1; then
  # nobody needs a copy of the script it can read and a folder it can write.
  mkdir -p "$work/tools" "$work/nobody"
  cp "$script" "$work/tools/postgres"
  chmod 755 "$work/tools" "$work/tools/postgres"
  chown nobody: "$work/nobody"
  chmod 700 "$work/nobody"
  as_nobody() {
    (cd / && setpriv --reuid=nobody --regid="$(id -g nobody)" --init-groups -- "$@")
  }
  case_name=nobody
  dir=$work/nobody/pg
  dirs+=("$dir")
  capture as_nobody env ZEB_DB_TOOL="$work/no-zeb-db" bash "$work/tools/postgres" start "$dir"
  [ "$status" -eq 0 ] || fail "start as nobody: $output"
  read_env
  server_user=nobody
  expect_server_user
  expect_login
  as_nobody bash "$work/tools/postgres" status "$dir" || fail "status as nobody is not 0"
  capture as_nobody bash "$work/tools/postgres" stop "$dir"
  [ "$status" -eq 0 ] || fail "stop as nobody: $output"
  bash "$script" status "$dir" && fail "status is 0 after stop"
else
  echo "not root: the run as another account is left out"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "postgres: start, login over TCP, wrong and missing password refused, second start, stop, the caller's password file, zeb-db, refused folders: all as expected"
