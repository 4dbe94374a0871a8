#!/bin/sh
# make-manpage.sh OUT PROGRAM TITLE SECTION DATE SOURCE SUMMARY EXTRA [with-commands]
# Writes the manual page OUT (gzip-compressed) of PROGRAM from its --help: NAME (TITLE \- SUMMARY),
# the help as DESCRIPTION, and with "with-commands" a COMMANDS section holding the --help of every
# command that PROGRAM --help lists; then the hand-written sections in the file EXTRA. The page is
# made from the built program, so it says what the program says.
set -eu
out=$1 program=$2 title=$3 section=$4 date=$5 source=$6 summary=$7 extra=$8 commands=${9:-}
here=$(dirname "$0")
tmp="$out.tmp"
upper=$(printf '%s' "$title" | tr '[:lower:]' '[:upper:]')
{
    printf '.TH %s %s "%s" "%s" "KivProject manual"\n' "$upper" "$section" "$date" "$source"
    printf '.SH NAME\n%s \\- %s\n' "$title" "$summary"
    printf '.SH DESCRIPTION\n'
    "$program" --help | awk -f "$here/help2roff.awk"
    if [ "$commands" = with-commands ]; then
        printf '.SH COMMANDS\n'
        # The first word of each entry under "Commands:" (member add and member rename share one).
        "$program" --help | awk '/^Commands:$/ { on = 1; next } on && /^  [a-z]/ { print $1 } on && /^$/ { on = 0 }' |
            uniq | while read -r command; do
                printf '.SS %s %s\n' "$title" "$command"
                "$program" "$command" --help | awk -f "$here/help2roff.awk"
            done
    fi
    cat "$extra"
} >"$tmp"
gzip -9n <"$tmp" >"$out"
rm -f "$tmp"
