# Turns CHANGELOG.md into the Debian changelog that the .deb carries: each "## VERSION - DATE"
# heading starts an entry, and its list items, with their continuation lines, become the
# entry's items. Set package and maintainer with -v, and name CHANGELOG.md twice: the first
# pass counts the releases of each day.
#
# Debian wants every entry newer than the one below it, and CHANGELOG.md gives days only, so
# the releases of one day are stamped a minute apart from midnight, in the order they were made.
function finish_entry(    stamp, command) {
    if (version == "")
        return
    command = "date -u -R -d '" date " 00:00 UTC + " minute " minutes'"
    command | getline stamp
    close(command)
    printf "\n -- %s  %s\n", maintainer, stamp
    version = ""
}
FNR == NR {
    if (/^## /)
        releases_of[$4]++
    next
}
/^## / {
    finish_entry()
    if ($3 != "-" || $4 !~ /^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$/) {
        print "CHANGELOG.md: not a \"## VERSION - YYYY-MM-DD\" heading: " $0 > "/dev/stderr"
        failed = 1
        exit 1
    }
    if (entries++)
        print ""
    version = $2
    date = $4
    minute = --releases_of[date]
    printf "%s (%s) unstable; urgency=medium\n\n", package, version
    next
}
version != "" && /^- / { print "  * " substr($0, 3); next }
version != "" && /^  [^ ]/ { print "    " substr($0, 3); next }
END {
    if (failed)
        exit 1
    finish_entry()
}
