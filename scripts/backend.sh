#!/usr/bin/env bash
# The local backend: a private PostgreSQL cluster inside .pennymoth-local/ and
# the Pennymoth server in front of it.
#   backend.sh start    create on first use, migrate, start both, write backend.json
#   backend.sh stop     stop what start started
#   backend.sh status   say what runs
#   backend.sh init     make the secrets and backend.json only (for the build)
#   backend.sh migrate | db-start | db-stop   the database alone
source "$(dirname "$0")/lib.sh"

PG_BIN="${PM_PG_BIN:-/usr/lib/postgresql/15/bin}"
PG_PORT="${PM_PG_PORT:-54329}"
SERVER_PORT="${PM_SERVER_PORT:-54321}"
SERVER_BIN="${PM_SERVER_BIN:-$PM_BUILD/server/pennymoth-server}"
RUN_USER="pennymoth"
SERVER_DIR="$PM_LOCAL/server"
SERVER_PID="$PM_LOCAL/server.pid"
SERVER_LOG="$PM_LOCAL/server.log"

# PostgreSQL refuses to run as root: as root, the cluster belongs to a
# system user of its own.
as_pg() {
    if [ "$(id -u)" = 0 ]; then
        # From /, since the checkout may be a folder that user cannot enter.
        (cd / && runuser -u "$RUN_USER" -- "$@")
    else
        "$@"
    fi
}

ensure_pg_user() {
    [ "$(id -u)" = 0 ] || return 0
    if ! id "$RUN_USER" >/dev/null 2>&1; then
        useradd --system --no-create-home --shell /usr/sbin/nologin "$RUN_USER"
    fi
}

# The cluster lives in .pennymoth-local/pg. When the checkout sits below a
# folder the cluster's user cannot enter (a root home, say), its files go to
# /var/lib/pennymoth-local/<hash of the checkout> and pg links there.
pg_data_dir() {
    mkdir -p "$PM_LOCAL"
    local link="$PM_LOCAL/pg"
    if [ -L "$link" ] || [ -d "$link" ]; then
        readlink -f "$link"
        return
    fi
    if [ "$(id -u)" != 0 ] || as_pg test -x "$PM_LOCAL"; then
        echo "$link"
        return
    fi
    local elsewhere
    elsewhere="/var/lib/pennymoth-local/$(echo -n "$PM_ROOT" | sha256sum | cut -c1-16)"
    mkdir -p "$elsewhere"
    chown "$RUN_USER" "$elsewhere"
    chmod 0700 "$elsewhere"
    ln -s "$elsewhere" "$link"
    echo "$elsewhere"
}

pg_running() {
    local data="$1"
    [ -f "$data/postmaster.pid" ] && as_pg "$PG_BIN/pg_ctl" -D "$data" status >/dev/null 2>&1
}

psql_local() {
    local data="$1"
    shift
    as_pg psql -X -q -v ON_ERROR_STOP=1 -h "$data/run" -p "$PG_PORT" -d pennymoth "$@"
}

start_pg() {
    ensure_pg_user
    local data
    data="$(pg_data_dir)"
    if [ ! -f "$data/PG_VERSION" ]; then
        log "Creating the local PostgreSQL cluster in $data"
        mkdir -p "$data"
        [ "$(id -u)" != 0 ] || chown "$RUN_USER" "$data"
        chmod 0700 "$data"
        as_pg "$PG_BIN/initdb" -D "$data" -U pennymoth -A trust -E UTF8 --locale=C.UTF-8 >/dev/null
        as_pg mkdir -p "$data/run"
        as_pg chmod 0700 "$data/run"
        # No TCP at all: the socket lives in a folder only the cluster's user
        # (and root) can enter, which is what makes "trust" safe here.
        as_pg tee -a "$data/postgresql.conf" >/dev/null <<CONF
listen_addresses = ''
port = $PG_PORT
unix_socket_directories = '$data/run'
unix_socket_permissions = 0700
max_connections = 60
shared_buffers = 64MB
fsync = on
CONF
        printf 'local all pennymoth trust\n' | as_pg tee "$data/pg_hba.conf" >/dev/null
    fi
    if ! pg_running "$data"; then
        log "Starting PostgreSQL (socket in $data/run, port $PG_PORT)"
        # Beside the cluster's folder, where the cluster's user can write it.
        local pg_log="$data.log"
        touch "$pg_log"
        [ "$(id -u)" != 0 ] || chown "$RUN_USER" "$pg_log"
        as_pg "$PG_BIN/pg_ctl" -D "$data" -l "$pg_log" -w -t 60 start >/dev/null || {
            tail -n 20 "$pg_log" >&2
            die "PostgreSQL did not start (log: $pg_log)"
        }
    fi
    if ! psql_local "$data" -d postgres -tAc "select 1 from pg_database where datname = 'pennymoth'" | grep -q 1; then
        psql_local "$data" -d postgres -c "create database pennymoth"
    fi
    migrate "$data"
}

migrate() {
    local data="$1" file name
    psql_local "$data" -c "create table if not exists pm_migrations (name text primary key, applied_at timestamptz not null default now())"
    for file in "$PM_ROOT"/server/migrations/*.sql; do
        name="$(basename "$file")"
        if [ -n "$(psql_local "$data" -tAc "select 1 from pm_migrations where name = '$name'")" ]; then
            continue
        fi
        log "Applying migration $name"
        # The file is read by this shell: the cluster's user may not be able to read the checkout.
        { cat "$file"; printf "\ninsert into pm_migrations (name) values ('%s');\n" "$name"; } |
            psql_local "$data" -1 -f -
    done
}

server_running() {
    [ -f "$SERVER_PID" ] && kill -0 "$(cat "$SERVER_PID")" 2>/dev/null
}

start_server() {
    local data="$1"
    if server_running; then
        return
    fi
    [ -x "$SERVER_BIN" ] || die "The server is not built ($SERVER_BIN); run scripts/build.sh first"
    mkdir -p "$SERVER_DIR"
    chmod 0700 "$SERVER_DIR"
    log "Starting the Pennymoth server on http://127.0.0.1:$SERVER_PORT"
    local args=(--data-dir "$SERVER_DIR" --port "$SERVER_PORT"
        --db "host=$data/run port=$PG_PORT dbname=pennymoth user=pennymoth"
        --releases_dir "$PM_LOCAL/releases"
)
    if [ -f "$PM_LOCAL/server.conf" ]; then
        args+=(--config "$PM_LOCAL/server.conf")
    fi
    setsid nohup "$SERVER_BIN" "${args[@]}" >>"$SERVER_LOG" 2>&1 </dev/null &
    echo $! >"$SERVER_PID"
    local i
    for i in $(seq 1 100); do
        if curl -fsS "http://127.0.0.1:$SERVER_PORT/health" >/dev/null 2>&1; then
            break
        fi
        if ! server_running; then
            tail -n 20 "$SERVER_LOG" >&2 || true
            die "The server stopped during start-up (log: $SERVER_LOG)"
        fi
        sleep 0.1
    done
    curl -fsS "http://127.0.0.1:$SERVER_PORT/health" >/dev/null || die "The server does not answer (log: $SERVER_LOG)"
    cp "$SERVER_DIR/public.json" "$PM_LOCAL/backend.json"
    chmod 0644 "$PM_LOCAL/backend.json"
}

# Makes the server's secrets and backend.json without starting anything, so
# the document can be built with the publishable key before the first start.
init_server() {
    [ -x "$SERVER_BIN" ] || die "The server is not built ($SERVER_BIN); run scripts/build.sh first"
    mkdir -p "$SERVER_DIR"
    chmod 0700 "$SERVER_DIR"
    "$SERVER_BIN" --init-only --data-dir "$SERVER_DIR" --port "$SERVER_PORT"
    cp "$SERVER_DIR/public.json" "$PM_LOCAL/backend.json"
    chmod 0644 "$PM_LOCAL/backend.json"
}

stop_server() {
    if server_running; then
        log "Stopping the Pennymoth server"
        local pid
        pid="$(cat "$SERVER_PID")"
        kill "$pid" 2>/dev/null || true
        for _ in $(seq 1 50); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
    fi
    rm -f "$SERVER_PID"
}

stop_pg() {
    [ -e "$PM_LOCAL/pg" ] || return 0
    local data
    data="$(readlink -f "$PM_LOCAL/pg")"
    if pg_running "$data"; then
        log "Stopping PostgreSQL"
        as_pg "$PG_BIN/pg_ctl" -D "$data" -m fast -w stop >/dev/null
    fi
}

case "${1:-}" in
start)
    start_pg
    start_server "$(pg_data_dir)"
    log "Backend ready: $(cat "$PM_LOCAL/backend.json")"
    ;;
stop)
    stop_server
    stop_pg
    ;;
status)
    data=""
    [ -e "$PM_LOCAL/pg" ] && data="$(readlink -f "$PM_LOCAL/pg")"
    if [ -n "$data" ] && pg_running "$data"; then echo "postgres: running"; else echo "postgres: stopped"; fi
    if server_running; then echo "server: running (pid $(cat "$SERVER_PID"))"; else echo "server: stopped"; fi
    server_running && [ -n "$data" ] && pg_running "$data"
    ;;
init)
    init_server
    ;;
migrate | db-start)
    start_pg
    ;;
db-stop)
    # Stops only the database (the fault tests use it to check the server's answers).
    stop_pg
    ;;
*)
    echo "usage: $0 start|stop|status|init|migrate|db-start|db-stop" >&2
    exit 2
    ;;
esac
