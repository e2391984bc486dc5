# The %changelog of the .rpm, from the entries that changelog.awk reads. Set packager and release
# (the package's release, as in VERSION-RELEASE) with -v. rpm expands macros in the changelog, so
# every % is doubled.
function start_entry() {
    if (entries++)
        print ""
    printf "* %s %s - %s-%s\n", command_output("LC_ALL=C date -u -d " date " '+%a %b %d %Y'"), packager,
        version, release
}
function item(text) { print "- " literal(text) }
function item_continued(text) { print "  " literal(text) }
function end_entry() {}
function literal(text) {
    gsub(/%/, "%%", text)
    return text
}
