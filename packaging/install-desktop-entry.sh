#!/bin/sh
# Adds Torv Detect to the desktop's application menu for the current user, pointing at this
# folder. Run it again after moving the folder; run it with --remove to take the entry away.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
apps="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
icons="${XDG_DATA_HOME:-$HOME/.local/share}/icons/hicolor/256x256/apps"
if [ "${1:-}" = "--remove" ]; then
    rm -f "$apps/torvdetect.desktop" "$icons/torvdetect.png"
    echo "Torv Detect removed from the application menu."
    exit 0
fi
mkdir -p "$apps" "$icons"
cp "$here/torvdetect.png" "$icons/torvdetect.png"
# The entry names the program by its full path; quotes keep a path with blanks whole.
case "$here" in
*[\"\`\$\\\|]*)
    echo "The folder's path holds a character a menu entry cannot name: move the folder." >&2
    exit 1 ;;
esac
sed -e "s|^Exec=.*|Exec=\"$here/TorvDetect\"|" -e "s|^Icon=.*|Icon=torvdetect|" \
    "$here/TorvDetect.desktop" > "$apps/torvdetect.desktop"
chmod 644 "$apps/torvdetect.desktop"
echo "Torv Detect added to the application menu ($apps/torvdetect.desktop)."
