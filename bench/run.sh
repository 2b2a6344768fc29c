#!/usr/bin/env bash
# Speed, CPU time and memory of quillmoth-get against aria2c, axel, curl and wget, all fetching
# from servers this script starts on 127.0.0.1 (nginx for HTTP, pyftpdlib for FTP).
#
# Usage: bash bench/run.sh [--write] [--help]
#   --write   also write the table and the machine description to bench/RESULTS.md
#
# Environment:
#   QM_BENCH_RUNS=N          runs per figure, the median is reported (default 3; quick mode 1)
#   QM_BENCH_QUICK=1         small files and one run: a smoke test of the harness
#   QM_BENCH_SCENARIOS=ABCDEFG which scenarios to run (default all; G is A over https)
#   QM_BENCH_TOOLS="..."     subset of: aria2c axel curl wget quillmoth-get
#   QM_BENCH_RATE=BYTES      per-connection limit of the rate-limited location (default 2 MiB/s)
#   QM_BENCH_OURS=PATH       our binary (default build/cli/quillmoth-get)
#   QM_BENCH_TMP=DIR         parent of the temporary folder (default: tmpfs when it has room)
#   QM_BENCH_TIMEOUT=S       bound of one client run in seconds (default 600)
#   QM_BENCH_WAIT_IDLE=S     first wait up to S seconds for the load average to fall below 0.7
#
# Installs nothing: the servers and peers come from scripts/install-deps.sh.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
PY=/usr/bin/python3
HELPER="$here/qmbench.py"

WRITE=0
for a in "$@"; do
    case $a in
        --write) WRITE=1 ;;
        -h|--help) awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0"; exit 0 ;;
        *) echo "unknown argument: $a (try --help)" >&2; exit 2 ;;
    esac
done

QUICK=${QM_BENCH_QUICK:-0}
if [ "$QUICK" = 1 ]; then RUNS=${QM_BENCH_RUNS:-1}; else RUNS=${QM_BENCH_RUNS:-3}; fi
SCENARIOS=${QM_BENCH_SCENARIOS:-ABCDEFG}
TOOLS=${QM_BENCH_TOOLS:-aria2c axel curl wget quillmoth-get}
RATE=${QM_BENCH_RATE:-2097152}
OURS=${QM_BENCH_OURS:-$root/build/cli/quillmoth-get}
CLIENT_TIMEOUT=${QM_BENCH_TIMEOUT:-600}
SERVER_LIFETIME=14400   # the servers end on their own after 4 hours whatever happens
STOP_AFTER=2            # scenario E: seconds before the first run is stopped

KIB=1024; MIB=$((1024 * KIB)); GIB=$((1024 * MIB))
if [ "$QUICK" = 1 ]; then
    BIG=$((128 * MIB)); MID=$((16 * MIB)); NSMALL=50; E_CONNS=2
else
    BIG=$GIB; MID=$((64 * MIB)); NSMALL=500; E_CONNS=4
fi
SMALL=$((16 * KIB))
MAXSPEED=200000                 # scenario F: the speed limit each tool is given, bytes per second
LIMITED=$((10 * MAXSPEED))      # ten seconds' worth at the limit
[ "$QUICK" = 1 ] && LIMITED=$((3 * MAXSPEED))

say() { printf '%s\n' "$*" >&2; }
die() { say "bench: $*"; exit 2; }
human() {   # bytes -> "1 GiB", "64 MiB", "16 KiB"
    local b=$1
    if [ $((b % GIB)) = 0 ]; then echo "$((b / GIB)) GiB"
    elif [ $((b % MIB)) = 0 ]; then echo "$((b / MIB)) MiB"
    elif [ $((b % KIB)) = 0 ]; then echo "$((b / KIB)) KiB"
    else echo "$b B"; fi
}

# ---- prerequisites ---------------------------------------------------------------------------
need_install="install with: bash scripts/install-deps.sh"
command -v nginx >/dev/null 2>&1 || [ -x /usr/sbin/nginx ] || die "nginx is missing; $need_install"
NGINX=$(command -v nginx 2>/dev/null || echo /usr/sbin/nginx)
[ -x /usr/bin/time ] || die "/usr/bin/time is missing; $need_install"
[ -x "$PY" ] || die "$PY is missing; $need_install"
"$PY" -c 'import pyftpdlib' 2>/dev/null || die "pyftpdlib is missing; $need_install"
for c in timeout sha256sum stat df awk openssl; do
    command -v "$c" >/dev/null 2>&1 || die "$c is missing"
done

declare -A HAVE NOTE
for t in $TOOLS; do
    case $t in
        aria2c|axel|curl|wget)
            if command -v "$t" >/dev/null 2>&1; then HAVE[$t]=1
            else HAVE[$t]=0; NOTE[$t]="not installed ($need_install)"; say "bench: $t missing, skipped"; fi ;;
        quillmoth-get)
            if [ -x "$OURS" ]; then HAVE[$t]=1
            else
                HAVE[$t]=0
                NOTE[$t]="not built yet (build/cli/quillmoth-get missing: bash scripts/build.sh build)"
                say "bench: NOTE: $OURS does not exist yet; quillmoth-get is skipped"
            fi ;;
        *) die "unknown tool in QM_BENCH_TOOLS: $t" ;;
    esac
done
have() { [ "${HAVE[$1]:-0}" = 1 ]; }
listed() { [[ " $TOOLS " == *" $1 "* ]]; }

# Two cores are easily disturbed: optionally wait (bounded) for other work to calm down.
idle_wait=${QM_BENCH_WAIT_IDLE:-0}
while [ "$idle_wait" -gt 0 ] &&
      awk -v l="$(cut -d' ' -f1 /proc/loadavg)" 'BEGIN { exit !(l > 0.7) }'; do
    say "bench: load $(cut -d' ' -f1 /proc/loadavg), waiting (at most ${idle_wait}s more)"
    sleep 30; idle_wait=$((idle_wait - 30))
done
load1=$(cut -d' ' -f1 /proc/loadavg)
if awk -v l="$load1" 'BEGIN { exit !(l > 1.0) }'; then
    say "bench: WARNING: load average is $load1 on $(nproc) cores; figures will be disturbed"
fi

# ---- temporary folder: tmpfs when it has room (faster than the disk here), else the disk -----
need=$((2 * BIG + 3 * MID + 2 * NSMALL * SMALL + 256 * MIB))
avail_kib() { df -Pk "$1" 2>/dev/null | awk 'NR == 2 { print $4 }'; }
mem_avail_kib=$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo)
if [ -n "${QM_BENCH_TMP:-}" ]; then
    parent=$QM_BENCH_TMP
elif [ -d /dev/shm ] && [ -w /dev/shm ] && [ "$(avail_kib /dev/shm)" -gt $((need / KIB)) ] &&
     [ "$mem_avail_kib" -gt $(((need + 2 * GIB) / KIB)) ]; then
    parent=/dev/shm
else
    parent=${TMPDIR:-/var/tmp}
fi
[ "$(avail_kib "$parent")" -gt $((need / KIB)) ] ||
    die "not enough free space in $parent: need $(human $(( (need / MIB) * MIB )))"
case $(stat -f -c %T "$parent") in tmpfs|ramfs) WHERE="tmpfs (memory)" ;; *) WHERE="disk" ;; esac

WORK=$(mktemp -d "$parent/qmbench.XXXXXX")
chmod 755 "$WORK"           # nginx workers may run as an unprivileged user
DATA=$WORK/data; OUTDIR=$WORK/out; LOGS=$WORK/logs; NGX=$WORK/nginx
mkdir -p "$DATA/small" "$OUTDIR" "$LOGS" "$NGX/tmp"
chmod 755 "$DATA" "$DATA/small"
RAW=$WORK/raw.tsv; : >"$RAW"

SERVER_PIDS=()
CUR=""
cleanup() {
    local rc=$?
    trap - EXIT INT TERM
    local pids=() p i alive
    [ -n "$CUR" ] && pids+=("$CUR")
    pids+=("${SERVER_PIDS[@]}")
    for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
    for i in $(seq 50); do
        alive=0
        for p in "${pids[@]}"; do kill -0 "$p" 2>/dev/null && alive=1; done
        [ $alive = 0 ] && break
        sleep 0.1
    done
    # Each wrapper leads its own process group (timeout does that), so this reaches its children.
    for p in "${pids[@]}"; do kill -KILL -- "-$p" 2>/dev/null || kill -KILL "$p" 2>/dev/null || true; done
    # Keep the small evidence (raw records, client output, nginx's log) for a look afterwards.
    if [ -d "$WORK" ]; then
        rm -rf "$here/out" && mkdir -p "$here/out" &&
            cp -r "$RAW" "$LOGS" "$NGX/access.log" "$NGX/error.log" "$here/out/" 2>/dev/null || true
    fi
    rm -rf "$WORK"
    exit $rc
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# ---- test files of known content ------------------------------------------------------------
say "bench: making test files in $WHERE ($(human $BIG), $(human $MID), $NSMALL x $(human $SMALL))"
head -c "$BIG" /dev/urandom >"$DATA/big.bin"
head -c "$MID" /dev/urandom >"$DATA/mid.bin"
head -c "$LIMITED" /dev/urandom >"$DATA/limited.bin"
for i in $(seq -w 0 $((NSMALL - 1))); do head -c "$SMALL" /dev/urandom >"$DATA/small/f$i.bin"; done
chmod 644 "$DATA"/*.bin "$DATA"/small/*.bin
SHA_BIG=$(sha256sum <"$DATA/big.bin" | cut -d' ' -f1)
SHA_MID=$(sha256sum <"$DATA/mid.bin" | cut -d' ' -f1)
SHA_LIMITED=$(sha256sum <"$DATA/limited.bin" | cut -d' ' -f1)
(cd "$DATA/small" && sha256sum ./*.bin >"$WORK/small.sha256")

# ---- a private CA and a certificate for 127.0.0.1, for the https scenario -------------------
PKI=$WORK/pki; mkdir -p "$PKI"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "/CN=bench CA" \
    -keyout "$PKI/ca.key" -out "$PKI/ca.pem" >"$LOGS/pki.log" 2>&1 || die "openssl: no CA"
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=127.0.0.1" \
    -keyout "$PKI/server.key" -out "$PKI/server.csr" >>"$LOGS/pki.log" 2>&1 || die "openssl: no key"
printf 'subjectAltName=IP:127.0.0.1\n' >"$PKI/ext.cnf"
openssl x509 -req -in "$PKI/server.csr" -CA "$PKI/ca.pem" -CAkey "$PKI/ca.key" -set_serial 7 \
    -days 2 -extfile "$PKI/ext.cnf" -out "$PKI/server.pem" >>"$LOGS/pki.log" 2>&1 ||
    die "openssl: no server certificate"
chmod 644 "$PKI"/*.pem "$PKI"/*.key
CA=$PKI/ca.pem

# ---- servers --------------------------------------------------------------------------------
start_nginx() {
    local port=$1 tls_port=$2
    cat >"$NGX/nginx.conf" <<EOF
worker_processes 1;
daemon off;
pid $NGX/nginx.pid;
error_log $NGX/error.log warn;
events { worker_connections 1024; }
http {
    log_format bench '\$connection \$request_uri \$status "\$http_range" \$bytes_sent \$body_bytes_sent';
    access_log $NGX/access.log bench;
    client_body_temp_path $NGX/tmp/body;
    proxy_temp_path $NGX/tmp/proxy;
    fastcgi_temp_path $NGX/tmp/fastcgi;
    uwsgi_temp_path $NGX/tmp/uwsgi;
    scgi_temp_path $NGX/tmp/scgi;
    default_type application/octet-stream;
    sendfile on;
    tcp_nopush on;
    keepalive_requests 100000;
    server {
        listen 127.0.0.1:$port;
        listen 127.0.0.1:$tls_port ssl;
        ssl_certificate $PKI/server.pem;
        ssl_certificate_key $PKI/server.key;
        location /fast/ { alias $DATA/; }
        location /slow/ { alias $DATA/; limit_rate $RATE; }
        location = /status { stub_status; access_log off; }
    }
}
EOF
    : >"$NGX/access.log"
    timeout "$SERVER_LIFETIME" "$NGINX" -p "$NGX" -c "$NGX/nginx.conf" -e "$NGX/error.log" \
        >"$LOGS/nginx.out" 2>&1 </dev/null &
    NGINX_PID=$!
}

http_get() {   # port path -> response body on stdout (bash's /dev/tcp, no client needed)
    local port=$1 path=$2
    timeout 3 bash -c 'exec 3<>/dev/tcp/127.0.0.1/$0 || exit 1
        printf "GET %s HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n" "$1" >&3
        cat <&3' "$port" "$path" 2>/dev/null
}

HTTP_PORT=""
for attempt in 1 2 3; do
    port=$("$PY" "$HELPER" freeport)
    TLS_PORT=$("$PY" "$HELPER" freeport)
    start_nginx "$port" "$TLS_PORT"
    for i in $(seq 50); do
        if http_get "$port" /status | grep -q 'Active connections'; then HTTP_PORT=$port; break; fi
        kill -0 "$NGINX_PID" 2>/dev/null || break
        sleep 0.1
    done
    if [ -n "$HTTP_PORT" ]; then SERVER_PIDS+=("$NGINX_PID"); break; fi
    kill -TERM "$NGINX_PID" 2>/dev/null || true
    wait "$NGINX_PID" 2>/dev/null || true
done
[ -n "$HTTP_PORT" ] || { cat "$NGX/error.log" "$LOGS/nginx.out" >&2 2>/dev/null || true; die "nginx did not start"; }

FTP_PORT=""
if [[ $SCENARIOS == *C* ]]; then
    timeout "$SERVER_LIFETIME" "$PY" "$HELPER" ftpd "$DATA" "$WORK/ftp.port" >"$LOGS/ftpd.out" 2>&1 </dev/null &
    SERVER_PIDS+=("$!")
    for i in $(seq 100); do
        [ -s "$WORK/ftp.port" ] && { FTP_PORT=$(cat "$WORK/ftp.port"); break; }
        sleep 0.1
    done
    [ -n "$FTP_PORT" ] || { cat "$LOGS/ftpd.out" >&2; die "the FTP server did not start"; }
fi

FAST="http://127.0.0.1:$HTTP_PORT/fast"
TLSFAST="https://127.0.0.1:$TLS_PORT/fast"
SLOW="http://127.0.0.1:$HTTP_PORT/slow"
FTP="ftp://127.0.0.1:$FTP_PORT"
RATE_H="$(human "$RATE")/s"
say "bench: nginx on 127.0.0.1:$HTTP_PORT (1 worker, sendfile); /slow/ limited to $RATE_H per connection"
[ -n "$FTP_PORT" ] && say "bench: FTP (pyftpdlib) on 127.0.0.1:$FTP_PORT, passive ports on loopback"
say "bench: $RUNS run(s) per figure; client runs bounded by ${CLIENT_TIMEOUT}s"

# ---- running and recording ------------------------------------------------------------------
record() { local IFS=$'\t'; printf '%s\n' "$*" >>"$RAW"; }

# run_client LOG TIMEFILE CMD...: runs CMD under /usr/bin/time, bounded; sets RC, WALL, T_USER,
# T_SYS, T_RSS. Runs in the background so that an interrupt of this script is handled at once.
run_client() {
    local log=$1 tf=$2; shift 2
    : >"$tf"
    local t0=$EPOCHREALTIME
    timeout -k 5 "$CLIENT_TIMEOUT" /usr/bin/time -f '%e %U %S %M' -o "$tf" "$@" >"$log" 2>&1 </dev/null &
    CUR=$!
    if wait "$CUR"; then RC=0; else RC=$?; fi
    CUR=""
    local t1=$EPOCHREALTIME
    WALL=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
    T_USER=""; T_SYS=""; T_RSS=""
    local line
    line=$(tail -n 1 "$tf" 2>/dev/null || true)
    if [[ $line =~ ^[0-9.]+\ [0-9.]+\ [0-9.]+\ [0-9]+$ ]]; then
        read -r _ T_USER T_SYS T_RSS <<<"$line"
    fi
}

# verdict SHA FILE: sets STATUS from the exit code RC and the output's sha256
verdict() {
    local want=$1 file=$2
    if [ "$RC" = 124 ] || [ "$RC" = 137 ]; then STATUS=timeout
    elif [ ! -f "$file" ]; then STATUS=no-output
    elif [ "$(sha256sum <"$file" | cut -d' ' -f1)" != "$want" ]; then STATUS=sha256-MISMATCH
    elif [ "$RC" != 0 ]; then STATUS="exit-$RC"
    else STATUS=ok; fi
}

loud_fail() {   # what, log
    say ""
    say "!!!!!!!! FAIL: $1"
    say "!!!!!!!! last lines of the client's output:"
    tail -n 5 "$2" 2>/dev/null | sed 's/^/!!!!!!!!   /' >&2 || true
    say ""
}

record_skips() {   # scen title: one row per tool that could not run
    local tool
    for tool in $TOOLS; do
        have "$tool" || record "scen=$1" "title=$2" "tool=$tool" "conns=" "status=skip" "note=${NOTE[$tool]}"
    done
}

clean_out() { rm -rf "$1" "$1.aria2" "$1.st" "$1.job" "$1".[0-9]*; }

# cmd_single TOOL MODE N URL OUT: sets CMD for one file (MODE: get or resume)
cmd_single() {
    local tool=$1 mode=$2 n=$3 url=$4 out=$5
    case $tool in
        aria2c) CMD=(aria2c --no-conf -q --allow-overwrite=true --auto-file-renaming=false
                     --file-allocation=none -x "$n" -s "$n" -k 1M
                     -d "$(dirname "$out")" -o "$(basename "$out")" "$url") ;;
        aria2c-autosave) CMD=(aria2c --no-conf -q --allow-overwrite=true --auto-file-renaming=false
                     --file-allocation=none -x "$n" -s "$n" -k 1M --auto-save-interval=1
                     -d "$(dirname "$out")" -o "$(basename "$out")" "$url") ;;
        axel) CMD=(axel -q -n "$n" -o "$out" "$url") ;;
        curl) if [ "$mode" = resume ]; then CMD=(curl -q -s --fail -C - -o "$out" "$url")
              else CMD=(curl -q -s --fail -o "$out" "$url"); fi ;;
        wget) if [ "$mode" = resume ]; then CMD=(wget --no-config -q -c -O "$out" "$url")
              else CMD=(wget --no-config -q -O "$out" "$url"); fi ;;
        quillmoth-get|quillmoth-get-int) CMD=("$OURS" -q -n "$n" -o "$out" "$url") ;;
    esac
    # Over https every tool trusts the bench's private CA, each with its own option.
    if [[ $url == https://* ]]; then
        case $tool in
            aria2c*) CMD=("${CMD[0]}" --ca-certificate="$CA" "${CMD[@]:1}") ;;
            curl) CMD=("${CMD[0]}" --cacert "$CA" "${CMD[@]:1}") ;;
            wget) CMD=("${CMD[0]}" --ca-certificate="$CA" "${CMD[@]:1}") ;;
            quillmoth-get*) CMD=("${CMD[0]}" --ca-certificate "$CA" "${CMD[@]:1}") ;;
        esac
    fi
}

# single_scenario SCEN TITLE URLBASE FILE SHA SIZE LIMIT "CONNS..."
single_scenario() {
    local scen=$1 title=$2 base=$3 file=$4 sha=$5 size=$6 limit=$7 conns=$8
    local run n tool out=$OUTDIR/$file tf=$WORK/time.txt log
    for run in $(seq "$RUNS"); do
        for n in $conns; do
            for tool in $TOOLS; do
                have "$tool" || continue
                case $tool in curl|wget) [ "$n" = 1 ] || continue ;; esac
                # axel has no option to trust a CA of one's own.
                [[ $base == https://* && $tool == axel ]] && continue
                clean_out "$out"
                cmd_single "$tool" get "$n" "$base/$file" "$out"
                log=$LOGS/$scen-$tool-$n-$run.log
                run_client "$log" "$tf" "${CMD[@]}"
                verdict "$sha" "$out"
                say "[$scen] $tool n=$n run $run/$RUNS: ${WALL}s $STATUS"
                [ "$STATUS" = ok ] || loud_fail "$scen $title: $tool n=$n run $run: $STATUS" "$log"
                record "scen=$scen" "title=$title" "tool=$tool" "conns=$n" "run=$run" "status=$STATUS" \
                    "exit=$RC" "wall=$WALL" "user=$T_USER" "sys=$T_SYS" "rss_kb=$T_RSS" \
                    "bytes=$size" "limit=$limit"
                clean_out "$out"
            done
        done
    done
    record_skips "$scen" "$title"
}

# ---- scenario F: a speed limit ---------------------------------------------------------------
# cmd_limited TOOL N URL OUT: sets CMD for one file fetched under the limit MAXSPEED
cmd_limited() {
    local tool=$1 n=$2 url=$3 out=$4
    case $tool in
        aria2c) CMD=(aria2c --no-conf -q --allow-overwrite=true --auto-file-renaming=false
                     --file-allocation=none -x "$n" -s "$n" -k 1M --max-download-limit="$MAXSPEED"
                     -d "$(dirname "$out")" -o "$(basename "$out")" "$url") ;;
        axel) CMD=(axel -q -n "$n" -s "$MAXSPEED" -o "$out" "$url") ;;
        curl) CMD=(curl -q -s --fail --limit-rate "$MAXSPEED" -o "$out" "$url") ;;
        wget) CMD=(wget --no-config -q --limit-rate="$MAXSPEED" -O "$out" "$url") ;;
        quillmoth-get) CMD=("$OURS" -q -n "$n" --max-speed "$MAXSPEED" -o "$out" "$url") ;;
    esac
}

limit_scenario() {
    local scen=F title="$(human $LIMITED) HTTP, limited to $MAXSPEED B/s" run n tool
    local out=$OUTDIR/limited.bin tf=$WORK/time.txt log
    for run in $(seq "$RUNS"); do
        for n in 1 4 16; do
            for tool in $TOOLS; do
                have "$tool" || continue
                case $tool in curl|wget) [ "$n" = 1 ] || continue ;; esac
                clean_out "$out"
                cmd_limited "$tool" "$n" "$FAST/limited.bin" "$out"
                log=$LOGS/$scen-$tool-$n-$run.log
                run_client "$log" "$tf" "${CMD[@]}"
                verdict "$SHA_LIMITED" "$out"
                say "[$scen] $tool n=$n run $run/$RUNS: ${WALL}s $STATUS"
                [ "$STATUS" = ok ] || loud_fail "$scen $title: $tool n=$n run $run: $STATUS" "$log"
                record "scen=$scen" "title=$title" "tool=$tool" "conns=$n" "run=$run" \
                    "status=$STATUS" "exit=$RC" "wall=$WALL" "user=$T_USER" "sys=$T_SYS" \
                    "rss_kb=$T_RSS" "bytes=$LIMITED" "maxspeed=$MAXSPEED"
                clean_out "$out"
            done
        done
    done
    record_skips "$scen" "$title"
}

# ---- scenario D: many small files -----------------------------------------------------------
many_scenario() {
    local scen=D title="$NSMALL x $(human $SMALL) HTTP, 8 at once"
    local list=$WORK/small.list dir=$OUTDIR/small tf=$WORK/time.txt log run tool n note bad
    local urls=()
    local f
    for f in "$DATA"/small/*.bin; do urls+=("$FAST/small/${f##*/}"); done
    printf '%s\n' "${urls[@]}" >"$list"
    for run in $(seq "$RUNS"); do
        for tool in $TOOLS; do
            have "$tool" || continue
            rm -rf "$dir"; mkdir -p "$dir"
            n=8
            case $tool in
                aria2c) note="-i list -j 8"
                    CMD=(aria2c --no-conf -q --allow-overwrite=true --auto-file-renaming=false
                         --file-allocation=none -j 8 -x 1 -d "$dir" -i "$list") ;;
                curl) note="--parallel --parallel-max 8"
                    CMD=(curl -q -s --fail --parallel --parallel-max 8 --output-dir "$dir"
                         --remote-name-all "${urls[@]}") ;;
                wget) n=1; note="-i list, sequential (one connection, keep-alive)"
                    CMD=(wget --no-config -q -i "$list" -P "$dir") ;;
                axel) n=1; note="one process per file, one after another"
                    CMD=(bash -c 'd=$1; shift; for u; do axel -q -n 1 -o "$d/${u##*/}" "$u" || exit 1; done' \
                         axel-loop "$dir" "${urls[@]}") ;;
                quillmoth-get) note="-i list -j 8 (default connections per file)"
                    CMD=("$OURS" -q -j 8 -i "$list" -o "$dir") ;;
            esac
            log=$LOGS/$scen-$tool-$run.log
            local off tcp
            off=$(stat -c %s "$NGX/access.log")
            run_client "$log" "$tf" "${CMD[@]}"
            nginx_idle
            tcp=$("$PY" "$HELPER" conns "$NGX/access.log" "$off")
            bad=$(cd "$dir" && sha256sum -c "$WORK/small.sha256" 2>/dev/null | grep -vc ': OK$' || true)
            if [ "$RC" = 124 ] || [ "$RC" = 137 ]; then STATUS=timeout
            elif [ "$bad" != 0 ]; then STATUS="$bad-files-bad-or-missing"
            elif [ "$RC" != 0 ]; then STATUS="exit-$RC"
            else STATUS=ok; fi
            note="$note; $(awk -v t="$tcp" -v f="$NSMALL" 'BEGIN { printf "%.2f", t / f }') TCP connections per file"
            say "[$scen] $tool run $run/$RUNS: ${WALL}s $STATUS, $tcp TCP connections"
            [ "$STATUS" = ok ] || loud_fail "$scen: $tool run $run: $STATUS" "$log"
            record "scen=$scen" "title=$title" "tool=$tool" "conns=$n" "run=$run" "status=$STATUS" \
                "exit=$RC" "wall=$WALL" "user=$T_USER" "sys=$T_SYS" "rss_kb=$T_RSS" \
                "bytes=$((NSMALL * SMALL))" "files=$NSMALL" "ref=D" "note=$note"
            rm -rf "$dir"
        done
    done
    record_skips "$scen" "$title"
}

# ---- scenario E: stop after 2 s, then resume ------------------------------------------------
log_size() { stat -c %s "$NGX/access.log"; }

# Waits (bounded) until nginx holds no connection but the status request itself, so that every
# request of the stopped client has been logged with what was sent for it.
nginx_idle() {
    local i
    for i in $(seq 100); do
        http_get "$HTTP_PORT" /status | grep -q '^Active connections: 1 *$' && return 0
        sleep 0.1
    done
    say "bench: nginx still has open connections after 10 s"
}

resume_scenario() {
    local scen=E title="$(human $MID) HTTP at $RATE_H/conn, stopped after ${STOP_AFTER}s, resumed"
    local out=$OUTDIR/resume.bin tf=$WORK/time.txt log run tool name n sig off stop_rc note
    local reqs1 sent1 body1 reqs sent body t0 stop_wall
    local runs=()
    for tool in $TOOLS; do
        have "$tool" || continue
        case $tool in
            aria2c) runs+=("aria2c" "aria2c-autosave") ;;
            quillmoth-get) runs+=("quillmoth-get" "quillmoth-get-int") ;;
            *) runs+=("$tool") ;;
        esac
    done
    for run in $(seq "$RUNS"); do
        for tool in "${runs[@]}"; do
            n=$E_CONNS; sig=KILL; name=$tool
            case $tool in
                curl) n=1; note="SIGKILL; resumed with -C -" ;;
                wget) n=1; note="SIGKILL; resumed with -c" ;;
                axel) note="SIGKILL; resumed from its .st file" ;;
                aria2c) note="SIGKILL; resumed from its .aria2 file (saved every 60 s by default)" ;;
                aria2c-autosave) name="aria2c --auto-save-interval=1"
                    note="SIGKILL; resumed from its .aria2 file" ;;
                quillmoth-get) note="SIGKILL; resumed from its .job file" ;;
                quillmoth-get-int) name="quillmoth-get (SIGINT)"; sig=INT
                    note="SIGINT (clean stop); resumed from its .job file" ;;
            esac
            clean_out "$out"
            log=$LOGS/$scen-$tool-$run.log
            nginx_idle
            off=$(log_size)
            cmd_single "$tool" get "$n" "$SLOW/mid.bin" "$out"
            t0=$EPOCHREALTIME
            if [ "$sig" = KILL ]; then
                timeout -s KILL "$STOP_AFTER" "${CMD[@]}" >"$log.stop" 2>&1 </dev/null &
            else
                # A background job starts with SIGINT ignored; give the client the default back.
                timeout --preserve-status -s INT -k 20 "$STOP_AFTER" \
                    "$PY" "$HELPER" default-sigint "${CMD[@]}" >"$log.stop" 2>&1 </dev/null &
            fi
            CUR=$!
            # (timeout -s KILL also kills itself with its process group: keep bash's notice quiet)
            if wait "$CUR" 2>/dev/null; then stop_rc=0; else stop_rc=$?; fi
            CUR=""
            stop_wall=$(awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.2f", b - a }')
            nginx_idle
            read -r reqs1 sent1 body1 < <("$PY" "$HELPER" logsum "$NGX/access.log" "$off")
            cmd_single "$tool" resume "$n" "$SLOW/mid.bin" "$out"
            run_client "$log" "$tf" "${CMD[@]}"
            verdict "$SHA_MID" "$out"
            [ "$stop_rc" = 0 ] && STATUS=finished-before-stop
            nginx_idle
            read -r reqs sent body < <("$PY" "$HELPER" logsum "$NGX/access.log" "$off")
            say "[$scen] $name n=$n run $run/$RUNS: stop exit $stop_rc, $sent1 B before stop," \
                "$((sent - MID)) B re-fetched, resume ${WALL}s $STATUS"
            [ "$STATUS" = ok ] || loud_fail "$scen: $name run $run: $STATUS" "$log"
            record "scen=$scen" "title=$title" "tool=$name" "conns=$n" "run=$run" "status=$STATUS" \
                "exit=$RC" "wall=$WALL" "user=$T_USER" "sys=$T_SYS" "rss_kb=$T_RSS" \
                "bytes=$MID" "before_kill=$sent1" "refetched=$((sent - MID))" \
                "refetched_body=$((body - MID))" "requests=$reqs" "stop_exit=$stop_rc" \
                "stop_wall=$stop_wall" "stop_after=$STOP_AFTER" "note=$note"
            clean_out "$out"
        done
    done
    record_skips "$scen" "$title"
}

# ---- the scenarios --------------------------------------------------------------------------
START_DATE=$(date -u '+%Y-%m-%d %H:%M UTC')
[[ $SCENARIOS == *A* ]] && single_scenario A "$(human $BIG) HTTP, full speed" "$FAST" big.bin \
    "$SHA_BIG" "$BIG" "" "1 8"
[[ $SCENARIOS == *B* ]] && single_scenario B "$(human $MID) HTTP, $RATE_H per connection" "$SLOW" \
    mid.bin "$SHA_MID" "$MID" "$RATE" "1 4 8 16"
[[ $SCENARIOS == *C* ]] && single_scenario C "$(human $BIG) FTP, full speed" "$FTP" big.bin \
    "$SHA_BIG" "$BIG" "" "1 4"
[[ $SCENARIOS == *G* ]] && single_scenario G "$(human $BIG) HTTPS, full speed" "$TLSFAST" big.bin \
    "$SHA_BIG" "$BIG" "" "1 8"
[[ $SCENARIOS == *D* ]] && many_scenario
[[ $SCENARIOS == *E* ]] && resume_scenario
[[ $SCENARIOS == *F* ]] && limit_scenario

# ---- report ---------------------------------------------------------------------------------
TABLE=$WORK/table.md
if "$PY" "$HELPER" table "$RAW" >"$TABLE"; then FAILED=0; else FAILED=1; fi

version_of() {
    case $1 in
        aria2c) aria2c --version 2>/dev/null | head -n 1 ;;
        axel) axel --version 2>/dev/null | head -n 1 ;;
        curl) curl --version 2>/dev/null | head -n 1 | cut -d' ' -f1-2 ;;
        wget) wget --version 2>/dev/null | head -n 1 | cut -d' ' -f1-3 ;;
        quillmoth-get) if have quillmoth-get; then
                           echo "quillmoth-get: build/cli/quillmoth-get of $(date -u -r "$OURS" '+%Y-%m-%d %H:%M UTC')," \
                                "work tree at commit $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?')"
                       else echo "quillmoth-get: not built yet"; fi ;;
    esac
}

describe() {
    local cpu mem t v
    cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
    mem=$(awk '/^MemTotal:/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)
    echo "- Date: $START_DATE"
    echo "- CPU: ${cpu:-unknown}, $(nproc) cores (nproc)"
    echo "- Memory: $mem"
    echo "- Kernel: $(uname -sr)"
    echo "- Load average: $load1 at the start, $(cut -d' ' -f1 /proc/loadavg) at the end"
    echo "- Test files and outputs on: $WHERE"
    echo "- Servers: $("$NGINX" -v 2>&1 | sed 's/^nginx version: //') (1 worker, sendfile), pyftpdlib $("$PY" -c 'import pyftpdlib; print(pyftpdlib.__ver__)')"
    for t in $TOOLS; do
        if [ "$t" = quillmoth-get ] || have "$t"; then
            echo "- $(version_of "$t")"
        fi
    done
}

method() {
    cat <<EOF
- Every figure is the median of $RUNS run(s)$([ "$QUICK" = 1 ] && echo ' (QUICK MODE: small files, not for comparison)').
  Wall seconds are measured around the client; CPU is user+system seconds and peak RSS the
  maximum resident set, both from \`/usr/bin/time -f '%e %U %S %M'\`.
- Every output is checked against the sha256 of the source; a mismatch, a missing output, a
  non-zero exit or a timeout shows as **FAIL** and leaves the run out of the medians.
- "Speed vs aria2c" is aria2c's median wall time divided by the tool's (above 1: faster than
  aria2c) for the same scenario and connection count (scenario D: against aria2c -j 8).
- Servers on 127.0.0.1 only: nginx serves /fast/ at full speed and /slow/ with \`limit_rate\`
  $RATE_H per connection (nginx lets each request send one second's worth at once, so a tool
  that opens many requests can pass 100% of N x limit). FTP from pyftpdlib (sendfile, passive).
- Peers: \`aria2c --no-conf -q --allow-overwrite=true --auto-file-renaming=false
  --file-allocation=none -x N -s N -k 1M\`, \`axel -q -n N -o\`, \`curl -q -s --fail -o\`,
  \`wget --no-config -q -O\`; curl and wget are single-stream, so they appear at 1 connection only.
  Ours: \`quillmoth-get -q -n N -o\`.
- D: aria2c \`-i list -j 8\`, curl \`--parallel --parallel-max 8 --remote-name-all\`, wget
  \`-i list\` (sequential), axel one process per file, ours \`-i list -j 8\` with its default connection count.
- E: the first run is stopped after ${STOP_AFTER} s ($E_CONNS connections for the multi-connection tools, 1
  for curl and wget), then the same download is resumed. "Re-fetched" is the sum of nginx's
  \`\$bytes_sent\` over both runs (headers included) minus the file size; "body only" uses
  \`\$body_bytes_sent\`. Both count what nginx handed to the socket, so data still unread in the
  loopback socket buffers at the stop counts as re-fetched. Wall, CPU and RSS are those of the
  resumed run; for the SIGINT row the notes give how long the first run took to exit.
- F: every tool is given the same limit with its own option (aria2c \`--max-download-limit\`,
  axel \`-s\`, curl \`--limit-rate\`, wget \`--limit-rate=\`, ours \`--max-speed\`); the note is
  the file size over the wall time as a share of the limit (start-up and probe included), so
  100% is a limit held exactly. Faster is not better here: no ratio to aria2c.
EOF
}

{
    echo "## Method"
    echo
    method
    echo
    echo "## Results"
    echo
    cat "$TABLE"
} >"$WORK/report.md"

echo
describe
echo
cat "$WORK/report.md"

if [ "$WRITE" = 1 ]; then
    {
        echo "# Benchmark results"
        echo
        echo "Made by \`bash bench/run.sh --write\`; run it again to refresh. Loopback only: these"
        echo "figures compare programs on one machine, they say nothing about real networks."
        echo
        echo "## Machine"
        echo
        describe
        echo
        cat "$WORK/report.md"
    } >"$here/RESULTS.md"
    say "bench: wrote bench/RESULTS.md"
fi

if [ "$FAILED" = 1 ]; then
    say "bench: FAIL: at least one run failed (see the table)"
    exit 1
fi
exit 0
