#!/usr/bin/env bash
# Makes the screenshots of docs/ under a private X server: the new-task dialog with a file and
# its mirror, the main window with that download running from a private nginx on 127.0.0.1
# (details, connections), the speed panel in each of its styles, and the window at the size it
# first opens with, at the normal scale and at twice it; the file panel with remarks and the
# folder chooser; the tray menu, the drop basket and the options pages. Needs a build (build/),
# nginx, xvfb, xdotool, trayer and imagemagick.
# Usage: docs/screenshots.sh
set -euo pipefail
# ImageMagick's own convert, before any stand-in earlier on the PATH.
convert() { if [ -x /usr/bin/convert ]; then /usr/bin/convert "$@"; else command convert "$@"; fi; }
root=$(cd "$(dirname "$0")/.." && pwd)
program=${QUILLMOTH_PROGRAM:-$root/build/app/quillmoth}
work=$(mktemp -d)
trap 'kill $(cat "$work/nginx.pid" 2>/dev/null) 2>/dev/null || true; rm -rf "$work"' EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$work/www/files" "$work/www/mirror" "$work/logs" "$work/home" "$work/下载 ü😀"
head -c 40000000 /dev/urandom > "$work/www/files/dataset-2026.iso"
ln "$work/www/files/dataset-2026.iso" "$work/www/mirror/dataset-2026.iso"
cat > "$work/nginx.conf" <<CONF
daemon on; master_process off; pid $work/nginx.pid; error_log $work/logs/error.log;
events {}
http {
  access_log off; client_body_temp_path $work/logs; proxy_temp_path $work/logs;
  fastcgi_temp_path $work/logs; uwsgi_temp_path $work/logs; scgi_temp_path $work/logs;
  server {
    listen 127.0.0.1:$port; root $work/www;
    location /files/ { limit_rate 300k; }
    location /mirror/ { limit_rate 120k; }
  }
}
CONF
nginx -c "$work/nginx.conf" -p "$work"
# Config.ini is GB18030 text. The downloads go to the download root (so no first-start
# request); the speed panel starts in its bar chart style.
printf '[Program]\r\nDefaultPath=%s/\r\nMyDownPath=%s/\r\nChartType=1\r\nShowDownComment=1\r\n' \
    "$work/下载 ü😀" "$work/下载 ü😀" |
    iconv -f UTF-8 -t GB18030 > "$work/home/Config.ini"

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
mirror="http://127.0.0.1:$port/mirror/dataset-2026.iso"

# One session: the dialog with both addresses typed, OK, the window with the download running,
# then each display style of the speed panel chosen from the options menu.
cat > "$work/session.sh" <<'SESSION'
set -u
"$PROGRAM" >/dev/null 2>&1 & pid=$!
sleep 3
win=$(xdotool search --sync --name '^QuillMoth$' | head -n 1)
xdotool windowsize --sync "$win" 900 700 2>/dev/null || xdotool windowsize "$win" 900 700
xdotool windowactivate --sync "$win" 2>/dev/null || xdotool windowfocus --sync "$win"
sleep 1
xdotool key --clearmodifiers ctrl+j
sleep 1
xdotool key --clearmodifiers ctrl+a $URL_KEYS Tab ctrl+a $MIRROR_KEYS
sleep 1
import -window root "$OUT/add-dialog.png"
xdotool key --clearmodifiers Return
sleep 6
import -window root "$OUT/main-window.png"
import -window root "$OUT/panel-1.png"
i=2
for ups in "Up Up" "Up" "Up Up Up"; do
    xdotool windowactivate --sync "$win" 2>/dev/null || xdotool windowfocus --sync "$win"
    xdotool key --clearmodifiers alt+t
    sleep 1
    xdotool key --delay 200 $ups
    sleep 0.5
    xdotool key Return
    sleep 2
    import -window root "$OUT/panel-$i.png"
    i=$((i + 1))
done
kill $pid; wait $pid
SESSION
mkdir -p "$work/out"
QUILLMOTH_HOME=$work/home PROGRAM=$program URL_KEYS=$(keys_for "$url") \
    MIRROR_KEYS=$(keys_for "$mirror") OUT=$work/out \
    xvfb-run -a -s "-screen 0 1024x768x24" bash "$work/session.sh"

# The window as it first opens (no resize), with the download of the first session selected:
# at the normal scale, and at twice it on a screen twice as large.
cat > "$work/first-size.sh" <<'SESSION'
set -u
"$PROGRAM" >/dev/null 2>&1 & pid=$!
sleep 3
win=$(xdotool search --sync --name '^QuillMoth$' | head -n 1)
xdotool windowactivate --sync "$win" 2>/dev/null || xdotool windowfocus --sync "$win"
sleep 1
import -window "$win" "$OUT/$NAME.png"
kill $pid; wait $pid
SESSION
QUILLMOTH_HOME=$work/home PROGRAM=$program OUT=$work/out NAME=first-size \
    xvfb-run -a -s "-screen 0 1024x768x24" bash "$work/first-size.sh"
QT_SCALE_FACTOR=2 QUILLMOTH_HOME=$work/home PROGRAM=$program OUT=$work/out NAME=first-size-2x \
    xvfb-run -a -s "-screen 0 2048x1536x24" bash "$work/first-size.sh"
cp "$work/out/first-size.png" "$root/docs/main-window-first-size.png"
cp "$work/out/first-size-2x.png" "$root/docs/main-window-scale-2.png"

# The download root in the file panel, its files with their remarks (the remark file is
# GB18030 text: name, a number, date, address, remark), then the folder chooser of
# "默认保存目录..." in the options menu.
down="$work/下载 ü😀"
head -c 2600000 /dev/urandom > "$down/报告 2026.pdf"
head -c 15000 /dev/urandom > "$down/😀 notes.txt"
head -c 700000 /dev/urandom > "$down/Ünïcødé.iso"
printf '%s\t0\t2026-12-01\t%s\t%s\r\n' \
    "报告 2026.pdf" "http://127.0.0.1/reports/2026.pdf" "季度报告<BR>第二版，给财务部" \
    "😀 notes.txt" "" "会议记录 😀" \
    "Ünïcødé.iso" "ftp://127.0.0.1/pub/unicode.iso" "测试镜像" |
    iconv -f UTF-8 -t GB18030 > "$down/QuillMoth.cmt"
cat > "$work/files.sh" <<'SESSION'
set -u
"$PROGRAM" >/dev/null 2>&1 & pid=$!
sleep 3
win=$(xdotool search --sync --name '^QuillMoth$' | head -n 1)
xdotool windowsize --sync "$win" 900 700 2>/dev/null || xdotool windowsize "$win" 900 700
xdotool windowactivate --sync "$win" 2>/dev/null || xdotool windowfocus --sync "$win"
sleep 1
# Into the folder tree; "我的下载" is the fifth node from the top: the program node with the
# queue and the completed list, the home node, the download root.
xdotool mousemove --window "$win" 60 400 click 1
sleep 0.5
xdotool key --delay 200 Home Down Down Down Down
sleep 1
xdotool key --delay 200 Tab Down
sleep 1
import -window root "$OUT/file-panel.png"
# "默认保存目录...", the second item of the options menu.
xdotool key --clearmodifiers alt+t
sleep 1
xdotool key --delay 200 Down Return
sleep 2
import -window root "$OUT/chooser.png"
xdotool key Escape
kill $pid; wait $pid
SESSION
QUILLMOTH_HOME=$work/home PROGRAM=$program OUT=$work/out \
    xvfb-run -a -s "-screen 0 1024x768x24" bash "$work/files.sh"
convert "$work/out/file-panel.png" -trim +repage "$root/docs/file-panel.png"
convert "$work/out/chooser.png" -trim +repage "$root/docs/folder-chooser.png"

# The desktop side: the tray (Debian's trayer as the notification area) with its menu, the drop
# basket, and each page of the options dialog.
cat > "$work/desktop.sh" <<'SESSION'
set -u
trayer --edge top --align right --widthtype pixel --width 120 --height 24 >/dev/null 2>&1 &
tray=$!
sleep 1
"$PROGRAM" >/dev/null 2>&1 & pid=$!
sleep 3
win=$(xdotool search --sync --name '^QuillMoth$' | head -n 1)
xdotool windowsize --sync "$win" 900 700 2>/dev/null || xdotool windowsize "$win" 900 700
xdotool windowactivate --sync "$win" 2>/dev/null || xdotool windowfocus --sync "$win"
sleep 1
# The basket, from the options menu: the fourth item.
xdotool key --clearmodifiers alt+t
sleep 1
xdotool key --delay 200 Down Down Return
sleep 1
basket=$(xdotool search --name '^拖放篮$' | head -n 1)
[ -n "$basket" ] && xdotool windowmove "$basket" 930 300 && xdotool windowsize "$basket" 64 64
sleep 1
import -window root "$OUT/basket.png"
# The tray menu: a right click on the icon at the right end of the tray.
xdotool mousemove 1012 12 click 3
sleep 1
import -window root "$OUT/tray-menu.png"
xdotool key Escape
sleep 0.5
# The options, page by page.
xdotool windowactivate --sync "$win" 2>/dev/null || xdotool windowfocus --sync "$win"
xdotool key --clearmodifiers ctrl+o
sleep 1.5
options=$(xdotool search --name '^选项$' | head -n 1)
for page in 1 2 3 4 5; do
    import -window "${options:-root}" "$OUT/options-$page.png"
    xdotool key --clearmodifiers ctrl+Tab
    sleep 0.7
done
xdotool key Escape
kill $pid; wait $pid
kill $tray
SESSION
QUILLMOTH_HOME=$work/home PROGRAM=$program OUT=$work/out \
    xvfb-run -a -s "-screen 0 1024x768x24" bash "$work/desktop.sh"
convert "$work/out/basket.png" -crop 140x140+900+270 +repage "$root/docs/drop-basket.png"
convert "$work/out/tray-menu.png" -crop 360x420+664+0 +repage "$root/docs/tray-menu.png"
for page in 1 2 3 4 5; do
    convert "$work/out/options-$page.png" -trim +repage "$root/docs/options-page-$page.png"
done

convert "$work/out/add-dialog.png" -trim +repage "$root/docs/add-dialog.png"
convert "$work/out/main-window.png" -trim +repage "$root/docs/main-window.png"
# The speed panel sits at the right end of the menu bar: styles bar chart, line chart, time, digits.
for i in 1 2 3 4; do
    convert "$work/out/panel-$i.png" -trim +repage -gravity NorthEast -crop 80x22+0+0 +repage \
        "$work/out/crop-$i.png"
done
convert "$work/out/crop-1.png" "$work/out/crop-2.png" "$work/out/crop-3.png" \
    "$work/out/crop-4.png" -bordercolor white -border 4 +append -scale 300% \
    "$root/docs/speed-panel-styles.png"
