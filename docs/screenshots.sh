#!/usr/bin/env bash
# Makes the screenshots of docs/ under a private X server: the main window with a download
# running from a private nginx on 127.0.0.1, and the new-task dialog. Needs a build (build/),
# nginx, xvfb, xdotool and imagemagick. Usage: docs/screenshots.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
program=${QUILLMOTH_PROGRAM:-$root/build/app/quillmoth}
work=$(mktemp -d)
trap 'kill $(cat "$work/nginx.pid" 2>/dev/null) 2>/dev/null || true; rm -rf "$work"' EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$work/www/files" "$work/logs" "$work/home" "$work/下载 ü😀"
head -c 40000000 /dev/urandom > "$work/www/files/dataset-2026.iso"
cat > "$work/nginx.conf" <<CONF
daemon on; master_process off; pid $work/nginx.pid; error_log $work/logs/error.log;
events {}
http {
  access_log off; client_body_temp_path $work/logs; proxy_temp_path $work/logs;
  fastcgi_temp_path $work/logs; uwsgi_temp_path $work/logs; scgi_temp_path $work/logs;
  server { listen 127.0.0.1:$port; root $work/www; location /files/ { limit_rate 300k; } }
}
CONF
nginx -c "$work/nginx.conf" -p "$work"
# Config.ini is GB18030 text.
printf '[Program]\r\nDefaultPath=%s/\r\n' "$work/下载 ü😀" | iconv -f UTF-8 -t GB18030 \
    > "$work/home/Config.ini"

# Key names for xdotool, one per character of the address.
keys_for() {
    local text=$1 out="" c
    for ((i = 0; i < ${#text}; i++)); do
        c=${text:i:1}
        case "$c" in
            :) out+=" colon" ;; /) out+=" slash" ;; .) out+=" period" ;; -) out+=" minus" ;;
            *) out+=" $c" ;;
        esac
    done
    echo "$out"
}
url="http://127.0.0.1:$port/files/dataset-2026.iso"

# One session under a private X server: the dialog with the address typed, then OK, then the
# window with the download running.
cat > "$work/session.sh" <<'SESSION'
set -u
"$PROGRAM" >/dev/null 2>&1 & pid=$!
sleep 3
win=$(xdotool search --sync --name '^QuillMoth$' | head -n 1)
xdotool windowactivate --sync "$win" 2>/dev/null || xdotool windowfocus --sync "$win"
xdotool key --clearmodifiers ctrl+j
sleep 1
xdotool key --clearmodifiers ctrl+a $URL_KEYS Tab
sleep 1
import -window root "$DIALOG_SHOT"
xdotool key --clearmodifiers Return
sleep 4
import -window root "$WINDOW_SHOT"
kill $pid; wait $pid
SESSION
QUILLMOTH_HOME=$work/home PROGRAM=$program URL_KEYS=$(keys_for "$url") \
    DIALOG_SHOT=$root/docs/add-dialog.png WINDOW_SHOT=$root/docs/main-window.png \
    xvfb-run -a -s "-screen 0 1024x768x24" bash "$work/session.sh"
for shot in "$root/docs/add-dialog.png" "$root/docs/main-window.png"; do
    convert "$shot" -trim +repage "$shot"
done
