#!/usr/bin/env bash
# End-to-end smoke test: the real program on a virtual X display with a window manager, and at
# the end without one, driven by real X input (as a person's mouse and keyboard), checked through
# screenshots and through the files it writes when it closes. Catches what the offscreen widget
# tests cannot see: window activation and focus, key delivery around modal boxes, list clicks,
# scrolling, a window that no window manager places.
#
#   tests/e2e/smoke.sh PATH/TO/vismora
#
# Each run gets its own display (Xvfb picks a free number), its own settings folder and its own
# pictures. On failure, the screenshots and logs stay in the folder printed at the end.
set -uo pipefail

viewer=${1:?usage: smoke.sh PATH/TO/vismora}
viewer=$(realpath "$viewer")
[ -x "$viewer" ] || { echo "smoke: $viewer is not an executable" >&2; exit 2; }

missing=()
for tool in Xvfb openbox xdotool xwininfo xprop convert import; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if ((${#missing[@]})); then
  echo "smoke: missing ${missing[*]}; scripts/setup.sh installs them" >&2
  exit 2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/vismora-e2e.XXXXXX")
shots=$work/shots
mkdir -p "$shots" "$work/runtime" "$work/cache"
chmod 700 "$work/runtime"
failures=()
shotnr=0
xvfb_pid='' openbox_pid='' run=''

# Milliseconds since the epoch, without starting a process.
now_ms() { local t=${EPOCHREALTIME/[.,]/}; echo $((t / 1000)); }
started_ms=$(now_ms)
log() { printf '%6.1f s  %s\n' "$((($(now_ms) - started_ms) / 100))e-1" "$*"; }
fail() {
  failures+=("${run:+$run: }$*")
  log "FAIL: ${run:+$run: }$*"
}

stop_display() {
  [ -n "$openbox_pid" ] && kill "$openbox_pid" 2>/dev/null && wait "$openbox_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  openbox_pid='' xvfb_pid=''
}
cleanup() {
  local pidfile pid
  # A viewer whose exit status is not written yet is still running.
  for pidfile in "$work"/*/pid; do
    if [ -f "$pidfile" ] && ! [ -s "${pidfile%/pid}/status" ]; then
      pid=$(cat "$pidfile")
      kill "$pid" 2>/dev/null
      poll 3 gone_process "$pid" || kill -KILL "$pid" 2>/dev/null
    fi
  done
  stop_display
  wait 2>/dev/null
}
alive() { kill -0 "$1" 2>/dev/null; }
gone_process() { ! alive "$1"; }
trap cleanup EXIT
trap 'exit 1' INT TERM

# poll SECONDS COMMAND...: runs the command every 100 ms until it succeeds or time is up.
# SECONDS may have one decimal.
poll() {
  local whole=${1%.*} tenths=0
  [[ $1 == *.* ]] && tenths=${1#*.}
  local limit=$(($(now_ms) + whole * 1000 + tenths * 100))
  shift
  while :; do
    "$@" && return 0
    (($(now_ms) >= limit)) && return 1
    sleep 0.1
  done
}

# --- the display and the window manager -------------------------------------------------

# Nothing of the person's own desktop takes part: no session bus, no scaling, no other platform.
unset DBUS_SESSION_BUS_ADDRESS QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS QT_FONT_DPI QT_STYLE_OVERRIDE
export QT_QPA_PLATFORM=xcb QT_ENABLE_HIGHDPI_SCALING=0 NO_AT_BRIDGE=1
export XDG_RUNTIME_DIR=$work/runtime XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/wm-config

display_named() { grep -q '^[0-9]' "$work/display" 2>/dev/null || ! alive "$xvfb_pid"; }
display_answers() { xprop -root >/dev/null 2>&1 || ! alive "$xvfb_pid"; }
wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' || ! alive "$openbox_pid"; }

# One X server of our own and openbox on it. Other programs on the machine start and stop
# servers too; a server that is gone before the window manager runs is replaced.
start_display() {
  : >"$work/display"
  # -noreset: the server does not start over each time its last client goes (between the runs,
  # and when the window manager is stopped); once, a viewer started then could not connect.
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -dpi 96 -nolisten tcp -noreset 3>"$work/display" 2>>"$work/xvfb.log" &
  xvfb_pid=$!
  poll 15 display_named && alive "$xvfb_pid" || return 1
  DISPLAY=:$(head -n1 "$work/display")
  export DISPLAY
  poll 15 display_answers && alive "$xvfb_pid" || return 1
  openbox >>"$work/openbox.log" 2>&1 &
  openbox_pid=$!
  poll 15 wm_ready && alive "$openbox_pid" && alive "$xvfb_pid"
}
attempt=1
until start_display; do
  stop_display
  if ((++attempt > 3)); then
    echo "smoke: no X display with openbox after 3 attempts (logs: $work/xvfb.log, $work/openbox.log)" >&2
    exit 1
  fi
done
log "display $DISPLAY, work folder $work"

# --- pictures -----------------------------------------------------------------------------

red=FF0000 lime=00FF00 blue=0000FF magenta=FF00FF
# Small solid pictures for the file list, and pictures larger than the window with a 10 x 10
# magenta top-left corner, which a scroll of a single step in either direction takes out of
# view. 0.png and 9.png are text, not pictures.
mkdir -p "$work/farver" "$work/store"
corner=(-fill magenta -draw 'rectangle 0,0 9,9')
convert -size 300x200 \
  xc:red -write "$work/farver/a.png" +delete \
  xc:lime -write "$work/farver/b.png" +delete \
  xc:blue -write "$work/farver/c.png" +delete \
  -size 1400x1100 \
  \( xc:red "${corner[@]}" -write "$work/store/1.png" +delete \) \
  \( xc:lime "${corner[@]}" -write "$work/store/2.png" +delete \) \
  xc:blue "${corner[@]}" "$work/store/3.png" 2>>"$work/convert.log" || { echo "smoke: convert could not make the pictures" >&2; exit 1; }
echo "ikke et billede" >"$work/store/0.png"
echo "heller ikke et billede" >"$work/store/9.png"

# --- the viewer -----------------------------------------------------------------------------

# begin NAME SETTINGS-LINE...: a run with its own settings folder. The lines are written with
# LF alone; the viewer writes CR LF, which shows that it wrote the file anew.
begin() {
  run=$1
  shift
  mkdir -p "$work/$run/config/Vismora/Indstillinger"
  printf '%s\n' "$@" >"$work/$run/config/Vismora/Indstillinger/egenskaber.txt"
  log "--- $run"
}
settings_file() { echo "$work/$run/config/Vismora/Indstillinger/egenskaber.txt"; }
reopen_file() { echo "$work/$run/config/Vismora/Indstillinger/reopendir.txt"; }
viewer_gone() { [ -s "$work/$run/status" ]; }

start_viewer() {
  (
    XDG_CONFIG_HOME=$work/$run/config "$viewer" "$@" >"$work/$run/viewer.log" 2>&1 &
    echo $! >"$work/$run/pid"
    wait $!
    echo $? >"$work/$run/status"
  ) &
  park_pointer
}
# Away from every place a screenshot is read, and from the list's hover highlight.
park_pointer() { xdotool mousemove 1275 1019; }

win='' cw=0 ch=0
find_main() { win=$(xdotool search --onlyvisible --name '^Vismora: ' 2>/dev/null | head -n1) && [ -n "$win" ]; }
geometry() { xwininfo -id "$win" 2>/dev/null | grep -E 'Absolute|Width|Height' | tr -s ' \n' ' '; }
geometry_settled() {
  local a b
  a=$(geometry)
  sleep 0.15
  b=$(geometry)
  [ -n "$a" ] && [ "$a" = "$b" ]
}
active_is() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ]; }

# The main window with a folder open, settled in its place and active, as a person finds it.
wait_main() {
  if ! poll 20 find_main; then
    if viewer_gone; then
      fail "the viewer ended (status $(cat "$work/$run/status")) before its window appeared; log: $work/$run/viewer.log"
    else
      shot no-window root
      fail "no window titled 'Vismora: <folder>' within 20 s ($last_shot)"
    fi
    return 1
  fi
  poll 5 geometry_settled || true
  xdotool windowactivate --sync "$win" >/dev/null 2>&1
  poll 5 active_is "$win" || fail "the main window did not become active"
  cw=$(xwininfo -id "$win" | awk '/Width:/ {print $2}')
  ch=$(xwininfo -id "$win" | awk '/Height:/ {print $2}')
}

# Screenshots of the main window (or of the whole screen), numbered in order; the latest is
# named in $last_shot.
last_shot=''
name_shot() {
  shotnr=$((shotnr + 1))
  last_shot=$(printf '%s/%02d-%s-%s.png' "$shots" "$shotnr" "$run" "$(tr -cs 'A-Za-z0-9' '-' <<<"$1" | sed 's/-*$//')")
}
shot() {
  name_shot "$1"
  import -window "${2:-$win}" "$last_shot" 2>>"$work/import.log"
}
# pixel FILE X Y: the colour there as six hex digits.
pixel() { convert "$1" -format "%[hex:p{$2,$3}]" info: 2>/dev/null | cut -c1-6; }

# expect_colour WHAT X Y COLOUR: waits up to 5 s for the colour at (X, Y) of the main window.
expect_colour() {
  local what=$1 x=$2 y=$3 want=$4 seen='' probe=$work/probe.png
  local limit=$(($(now_ms) + 5000))
  while :; do
    import -window "$win" "$probe" 2>>"$work/import.log"
    seen=$(pixel "$probe" "$x" "$y")
    [ "$seen" = "$want" ] && break
    (($(now_ms) >= limit)) && break
    sleep 0.1
  done
  name_shot "$what"
  cp "$probe" "$last_shot"
  if [ "$seen" != "$want" ]; then
    fail "$what: expected #$want at ($x,$y) of the window, saw #${seen:-nothing} ($last_shot)"
    return 1
  fi
  log "ok: $what"
}

# close_viewer NUMMER BOUNDS: closes the viewer the way a person does (Alt+F4, handled by the
# window manager) and checks that it ends with status 0 after writing both files, the settings
# with picture index NUMMER and the window's BOUNDS ("width height left top") it started with.
# Without a window manager nothing takes Alt+F4 (CLOSE "menu"): the popup menu's last item,
# "Luk Program", closes the window instead, chosen with a right click in the view, Up and Return.
close_viewer() {
  local nummer=$1 bounds=$2 how=${3:-Alt+F4} mark=${#failures[@]}
  if [ "$how" = menu ]; then
    how='"Luk Program"'
    xdotool mousemove --window "$win" $((cw - 220)) $((ch - 20)) click 3
    sleep 0.5
    xdotool key Up Return
    park_pointer
  else
    xdotool windowactivate --sync "$win" >/dev/null 2>&1
    poll 5 active_is "$win" || true
    xdotool key alt+F4
  fi
  if ! poll 15 viewer_gone; then
    shot still-open root
    fail "the viewer was still running 15 s after $how ($last_shot)"
    kill "$(cat "$work/$run/pid")" 2>/dev/null
    return
  fi
  local status file
  status=$(cat "$work/$run/status")
  [ "$status" = 0 ] || fail "the viewer ended with status $status after $how (log: $work/$run/viewer.log)"
  file=$(settings_file)
  if ! grep -q $'\r$' "$file"; then
    fail "egenskaber.txt was not written at closing"
  else
    local lines
    mapfile -t lines < <(tr -d '\r' <"$file")
    [ "${#lines[@]}" = 11 ] || fail "egenskaber.txt has ${#lines[@]} lines, not 11"
    [ "${lines[8]-}" = "$nummer" ] || fail "egenskaber.txt stores picture index '${lines[8]-}', expected $nummer"
    local got="${lines[2]-} ${lines[3]-} ${lines[9]-} ${lines[10]-}"
    [ "$got" = "$bounds" ] || fail "egenskaber.txt stores the window as '$got' (width height left top), it started as '$bounds'"
  fi
  [ -f "$(reopen_file)" ] || fail "reopendir.txt was not written at closing"
  ((${#failures[@]} > mark)) || log "ok: closed by $how with status 0, both files written, picture index $nummer"
}

# --- the file list --------------------------------------------------------------------------

list_x=180 row_top=0 row_h=0
# measure_rows SCREENSHOT: finds the rows from the selected first row, which stands out in a
# column of the list to the right of the names: it is the run of colour just before the first
# long run of the list's own background.
measure_rows() {
  local file=$1 bg runs
  bg=$(pixel "$file" "$list_x" 300)
  # Runs of one colour down the column: first y, length, colour.
  runs=$(convert "$file" -crop "1x300+$list_x+0" -depth 8 txt:- 2>/dev/null | awk 'NR > 1 {
      split($1, at, /[,:]/); c = substr($3, 2, 6)
      if (c != prev) { if (n) print start, n, prev; start = at[2]; n = 0; prev = c }
      n++ }
    END { if (n) print start, n, prev }')
  read -r row_top row_h < <(awk -v bg="$bg" '$3 == bg && $2 >= 20 {print ps, pn; exit} {ps = $1; pn = $2}' <<<"$runs")
  if [ -z "${row_top:-}" ] || [ -z "${row_h:-}" ] || ((row_h < 8 || row_h > 60)); then
    fail "cannot find the selected first row of the file list in $file (column $list_x: $(tr '\n' ';' <<<"$runs"))"
    row_top=0 row_h=0
    return 1
  fi
  log "file list rows: the first at y=$row_top, $row_h px high"
}

click_row() {
  xdotool mousemove --window "$win" "$list_x" $((row_top + row_h * $1 + row_h / 2)) click 1
  park_pointer
}

# The list has drawn its entries (a name and a tick box make a band of more than two colours).
list_drawn() {
  import -window "$win" "$work/probe.png" 2>>"$work/import.log"
  local colours
  colours=$(convert "$work/probe.png" -crop "230x$row_h+4+$((row_top + 2 * row_h))" -format '%k' info: 2>/dev/null)
  [ "${colours:-0}" -gt 2 ]
}

# --- error boxes ----------------------------------------------------------------------------

boxes() { xdotool search --onlyvisible --name '^Vismora$' 2>/dev/null; }
box_shown() { [ -n "$(boxes)" ]; }
box_gone() { ! boxes | grep -qx "$1"; }

# A click on the box's button: the only thing drawn in the bottom third of the box.
click_box_button() {
  local box=$1 w h strip bw bh bx by
  w=$(xwininfo -id "$box" | awk '/Width:/ {print $2}')
  h=$(xwininfo -id "$box" | awk '/Height:/ {print $2}')
  strip=$((h / 3))
  shot "box button" "$box"
  IFS='x+' read -r bw bh bx by < <(convert "$last_shot" -crop "${w}x$strip+0+$((h - strip))" +repage -format '%@' info: 2>/dev/null)
  if [ -z "${by:-}" ] || ((bw < 20 || bw >= w || bh < 10)); then
    fail "cannot find the button of the error box ($last_shot)"
    return 1
  fi
  xdotool mousemove --window "$box" $((bx + bw / 2)) $((h - strip + by + bh / 2)) click 1
  park_pointer
}

# expect_one_box WHAT KEY: an error box titled "Vismora" comes up, takes the focus and closes on
# KEY (or on a click on its button, for KEY "click"), and no other box follows it.
expect_one_box() {
  local what=$1 key=$2 box count mark=${#failures[@]}
  if ! poll 10 box_shown; then
    shot "$what no box" root
    fail "$what: no error box titled 'Vismora' within 10 s ($last_shot)"
    return 1
  fi
  box=$(boxes | head -n1)
  count=$(boxes | wc -l)
  if [ "$count" != 1 ]; then
    shot "$what boxes" root
    fail "$what: $count error boxes at once ($last_shot)"
  fi
  if ! poll 5 active_is "$box"; then
    shot "$what box without focus" root
    fail "$what: the error box did not get the focus ($last_shot)"
  fi
  if [ "$key" = click ]; then
    key='a click on its button'
    click_box_button "$box"
  else
    xdotool key "$key"
  fi
  poll 5 box_gone "$box" || fail "$what: the error box did not close on $key"
  # A box that comes again comes at once, when the modal loop has ended.
  if poll 1.5 box_shown; then
    shot "$what again" root
    fail "$what: the error box appeared again after it was closed with $key ($last_shot)"
    for _ in 1 2 3; do
      box=$(boxes | head -n1)
      [ -z "$box" ] && break
      xdotool windowactivate --sync "$box" >/dev/null 2>&1
      xdotool key Return
      poll 2 box_gone "$box"
      poll 1 box_shown || break
    done
  fi
  ((${#failures[@]} > mark)) || log "ok: $what: one error box, closed with $key"
}

# --- the runs -------------------------------------------------------------------------------

# Settings lines: style, seconds, width, height, keep-size, file list, control panel, folder,
# picture index, left, top. The window's outer bounds are to come back unchanged at closing.
W=820 H=620 L=40 T=30
bounds="$W $H $L $T"

# With the file list shown, a click on an entry shows the entry clicked.
begin list-click Windows 5 $W $H 1 1 0 "$work/farver" 0 $L $T
start_viewer "$work/farver"
if wait_main; then
  vx=$(((249 + cw) / 2)) vy=$((ch / 2))
  if expect_colour "start shows a" "$vx" "$vy" "$red" && measure_rows "$last_shot"; then
    click_row 2
    expect_colour "click on c while a is shown shows c" "$vx" "$vy" "$blue"
    click_row 1
    expect_colour "click on b while c is shown shows b" "$vx" "$vy" "$lime"
    close_viewer 1 "$bounds"
  else
    close_viewer 0 "$bounds"
  fi
fi

# A folder opened with no picture shown (stored index -1): the first click shows its entry.
if ((row_h > 0)); then
  begin first-click Windows 5 $W $H 1 1 0 "$work/farver" -1 $L $T
  start_viewer
  if wait_main; then
    vx=$(((249 + cw) / 2)) vy=$((ch / 2))
    poll 5 list_drawn || fail "the file list did not show its entries"
    click_row 2
    expect_colour "first click, on c, shows c" "$vx" "$vy" "$blue"
    close_viewer 2 "$bounds"
  fi
else
  fail "first-click: not run, the rows of the file list are unknown"
fi

# Both side panels hidden, keep-size mode, the focus on the view: a step shows the new picture
# from its top-left corner, and a picture that cannot be loaded is reported once.
begin keys Windows 5 $W $H 1 0 0 "$work/store" 1 $L $T
start_viewer
if wait_main; then
  vx=$((cw / 2)) vy=$((ch / 2)) nummer=1
  if expect_colour "start shows 1.png" "$vx" "$vy" "$red"; then
    # Where the view begins: the first picture's corner, found along the diagonal.
    diagonal=''
    for d in {0..15}; do diagonal+="%[hex:p{$d,$d}]\\n"; done
    origin=$(convert "$last_shot" -format "$diagonal" info: 2>/dev/null |
      awk -v want="$magenta" 'substr($0, 1, 6) == want {print NR - 1; exit}')
    if [ -z "$origin" ]; then
      fail "the first picture does not show its top-left corner at the view's top-left ($last_shot)"
      origin=2
    fi
    inside=$((origin + 1))
    # A person's click on the picture puts the focus on the view; the click itself does nothing.
    xdotool mousemove --window "$win" $((cw - 120)) $((ch - 120)) click 1
    park_pointer
    for step in Right:2:$lime Down:3:$blue; do
      IFS=: read -r key name colour <<<"$step"
      xdotool key "$key"
      if expect_colour "$key shows $name.png" "$vx" "$vy" "$colour"; then
        # Looked at when the picture has come, and again a moment later.
        seen=$(pixel "$last_shot" "$inside" "$inside")
        if [ "$seen" = "$magenta" ]; then
          sleep 0.3
          shot "$key a moment later"
          seen=$(pixel "$last_shot" "$inside" "$inside")
        fi
        if [ "$seen" = "$magenta" ]; then
          log "ok: $key: $name.png shown from its top-left corner"
        else
          fail "$key scrolled the new picture: #$seen instead of its magenta corner at ($inside,$inside) ($last_shot)"
        fi
      fi
    done
    xdotool key End
    expect_one_box "End onto 9.png (text)" Return
    xdotool key Home
    expect_one_box "Home onto 0.png (text)" Escape
    # The keys still work after a box, and a step starts from the entry that failed.
    xdotool key Right
    expect_colour "Right from 0.png shows 1.png" "$vx" "$vy" "$red"
    xdotool key End
    expect_one_box "End onto 9.png again" click
    xdotool key Left
    expect_colour "Left from 9.png shows 3.png" "$vx" "$vy" "$blue"
    nummer=3
  fi
  close_viewer "$nummer" "$bounds"
fi

# Without a window manager (a kiosk, a bare X session, some remote sessions) the window is mapped
# as it is: no frame, and nothing moves or sizes it after it comes up. The start picture, at its
# natural size beside the control panel, is laid out for the view the window comes up with.
stop_wm() {
  [ -n "$openbox_pid" ] && kill "$openbox_pid" 2>/dev/null && wait "$openbox_pid" 2>/dev/null
  openbox_pid=''
}
stop_wm
poll 5 display_answers && alive "$xvfb_pid" || fail "the X server did not answer after the window manager was stopped"
NW=900 NH=650
begin no-window-manager Windows 5 $NW $NH 1 0 1 "$work/farver" 0 $L $T
start_viewer
if poll 20 find_main; then
  poll 5 geometry_settled || true
  cw=$(xwininfo -id "$win" | awk '/Width:/ {print $2}')
  ch=$(xwininfo -id "$win" | awk '/Height:/ {print $2}')
  # a.png, 300 x 200, centred in the view: the window less the control panel and the view's
  # 2-pixel frame.
  px=$(((NW - 185 - 300) / 2 + 2)) py=$(((NH - 200) / 2 + 2))
  if [ "$cw $ch" != "$NW $NH" ]; then
    fail "the window came up $cw x $ch, not at its stored $NW x $NH"
  elif expect_colour "start shows a.png with its corner at ($px,$py)" "$px" "$py" "$red"; then
    seen=$(pixel "$last_shot" $((px - 1)) $((py - 1)))
    if [ "$seen" = "$red" ]; then
      fail "the picture reaches beyond ($px,$py): laid out for another view size ($last_shot)"
    else
      sleep 0.5
      shot "a moment later"
      [ "$(pixel "$last_shot" "$px" "$py")$(pixel "$last_shot" $((px - 1)) $((py - 1)))" = "$red$seen" ] &&
        log "ok: the picture stays where it was laid out" ||
        fail "the picture moved after the window came up ($last_shot)"
    fi
  fi
  close_viewer 0 "$NW $NH $L $T" menu
elif viewer_gone; then
  fail "the viewer ended (status $(cat "$work/$run/status")) before its window appeared; log: $work/$run/viewer.log"
else
  shot no-window root
  fail "no window titled 'Vismora: <folder>' within 20 s ($last_shot)"
fi

run=''
if ((${#failures[@]})); then
  printf '\n%d failure(s):\n' "${#failures[@]}"
  printf '  %s\n' "${failures[@]}"
  printf 'Screenshots and logs: %s\n' "$work"
  exit 1
fi
rm -rf "$work"
log "all end-to-end checks passed"
