# Turns a program's --help text into manual page source (roff, the man macros), as the help is laid out
# here: a "Usage:" line, paragraphs, headings such as "Options:" alone on their line, and entries
# indented two blanks whose term ends at two blanks or more, their text going on in deeper-indented lines.
function escape(text) {
    gsub(/\\/, "\\e", text)
    gsub(/-/, "\\-", text)
    sub(/^[.']/, "\\\\\\&&", text)
    return text
}
function paragraph() {
    if (pending) { print ".PP"; pending = 0 }
}
BEGIN { pending = 0; usage = 0 }
# The other forms of a usage, indented under it, each on a line of its own.
usage && /^   +[^ ]/ {
    sub(/^ +/, "")
    print ".br"
    print "\\h'\\w'\\fBUsage:\\fR 'u'" escape($0)
    pending = 1
    next
}
{ usage = 0 }
/^[ \t]*$/ { pending = 1; next }
/^Usage: / {
    pending = 0
    usage = 1
    print ".PP"
    print "\\fB" escape(substr($0, 1, 6)) "\\fR " escape(substr($0, 8))
    # The text that follows starts a paragraph of its own, with or without a blank line between.
    pending = 1
    next
}
/^[A-Z][A-Za-z ]*:$/ {
    pending = 0
    print ".PP"
    print "\\fB" escape($0) "\\fR"
    next
}
/^  [^ ]/ {
    pending = 0
    line = substr($0, 3)
    split_at = match(line, /  +/)
    print ".TP"
    if (split_at) {
        print "\\fB" escape(substr(line, 1, split_at - 1)) "\\fR"
        print escape(substr(line, split_at + RLENGTH))
    } else {
        print "\\fB" escape(line) "\\fR"
    }
    next
}
/^   / {
    sub(/^ +/, "")
    print escape($0)
    next
}
{
    paragraph()
    print escape($0)
}
