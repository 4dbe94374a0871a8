#!/usr/bin/env bash
# scripts/unit-includes on small folders of its own making: it must find a circle of two units and one
# that runs through a third, name the units in it, and pass a folder whose units form a tree (a unit's
# source including its own header, and headers from other folders, are no circle).
set -euo pipefail
script=${1:?usage: test_unit_includes.sh path/to/scripts/unit-includes}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

unit() {  # unit FOLDER NAME [INCLUDED...]: NAME.h includes nothing of the folder, NAME.cpp the rest
    local folder=$1 name=$2
    shift 2
    mkdir -p "$folder"
    printf '#pragma once\n#include <QString>\n#include "Outside.h"\n' >"$folder/$name.h"
    { printf '#include "%s.h"\n' "$name"; for included in "$@"; do printf '#include "%s.h"\n' "$included"; done; } \
        >"$folder/$name.cpp"
}

expect() {  # expect CASE RC PATTERN FOLDER
    local case=$1 rc=$2 pattern=$3 folder=$4 got=0
    "$script" "$folder" 2>"$work/err" || got=$?
    if [ "$got" != "$rc" ] || { [ -n "$pattern" ] && ! grep -q -- "$pattern" "$work/err"; }; then
        echo "FAIL $case: exit $got (wanted $rc), said: $(cat "$work/err")"
        failures=$((failures + 1))
    else
        echo "ok   $case"
    fi
}

unit "$work/two" Window Helper
unit "$work/two" Helper Window
expect "two units that include each other" 1 "Helper -> Window -> Helper" "$work/two"

unit "$work/three" MainWindow Pane
unit "$work/three" Pane Detail
unit "$work/three" Detail MainWindow
unit "$work/three" Leaf
expect "a circle through a third unit" 1 "in one circle: Detail, MainWindow, Pane" "$work/three"

# A header that includes another unit's header counts as much as a source does.
unit "$work/headers" Shell
unit "$work/headers" Window
printf '#pragma once\n#include "Window.h"\n' >"$work/headers/Shell.h"
printf '#pragma once\n#include "Shell.h"\n' >"$work/headers/Window.h"
expect "two headers that include each other" 1 "Shell -> Window -> Shell" "$work/headers"

unit "$work/tree" Shell MainWindow Detail
unit "$work/tree" MainWindow Host Session
unit "$work/tree" Detail Host Session
unit "$work/tree" Host
unit "$work/tree" Session
expect "units that form a tree" 0 "" "$work/tree"

expect "a folder that does not exist" 2 "is not a folder" "$work/none"

[ "$failures" -eq 0 ]
