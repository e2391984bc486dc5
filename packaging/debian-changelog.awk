# The Debian changelog that the .deb carries, from the entries that changelog.awk reads. Set
# package and maintainer with -v.
#
# Debian wants every entry newer than the one below it, and CHANGELOG.md gives days only, so
# the releases of one day are stamped a minute apart from midnight, in the order they were made.
function start_entry() {
    if (entries++)
        print ""
    printf "%s (%s) unstable; urgency=medium\n\n", package, version
}
function item(text) { print "  * " text }
function item_continued(text) { print "    " text }
function end_entry() {
    printf "\n -- %s  %s\n", maintainer,
        command_output("LC_ALL=C date -u -R -d '" date " 00:00 UTC + " earlier_that_day " minutes'")
}
