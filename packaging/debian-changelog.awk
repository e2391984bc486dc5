# Turns CHANGELOG.md into the Debian changelog that the .deb carries: each "## VERSION - DATE"
# heading starts an entry, and its list items, with their continuation lines, become the
# entry's items. Set maintainer with -v.
function finish_entry(    stamp, command) {
    if (version == "")
        return
    command = "date -u -R -d " date
    command | getline stamp
    close(command)
    printf "\n -- %s  %s\n", maintainer, stamp
    version = ""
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
    printf "classintro (%s) unstable; urgency=medium\n\n", version
    next
}
version != "" && /^- / { print "  * " substr($0, 3); next }
version != "" && /^  [^ ]/ { print "    " substr($0, 3); next }
END {
    if (failed)
        exit 1
    finish_entry()
}
