# Reads CHANGELOG.md for the packages' changelogs: each "## VERSION - DATE" heading starts an
# entry, and its list items, with their continuation lines, become the entry's items. Name
# CHANGELOG.md twice: the first pass counts the releases of each day.
#
# The file of a package's format, given after this one, writes the entries. It defines
# start_entry(), item(text), item_continued(text) and end_entry(), which find the entry's
# version, its date (YYYY-MM-DD) and earlier_that_day, the number of releases of that day made
# before it.

# The first line that a shell command writes.
function command_output(command,    output) {
    command | getline output
    close(command)
    return output
}
function finish_entry() {
    if (version == "")
        return
    end_entry()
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
    version = $2
    date = $4
    earlier_that_day = --releases_of[date]
    start_entry()
    next
}
version != "" && /^- / { item(substr($0, 3)); next }
version != "" && /^  [^ ]/ { item_continued(substr($0, 3)); next }
END {
    if (failed)
        exit 1
    finish_entry()
}
