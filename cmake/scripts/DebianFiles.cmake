# Makes the files that only the .deb carries, as Debian wants them: the manual page and a Debian
# changelog made from CHANGELOG.md, each gzipped at the highest level, with -n keeping the file's
# name and time out of the gzip header so that the bytes do not change.
# Run as: cmake -DSOURCE_DIR=... -DOUTPUT_DIR=... -DPACKAGE=... -DMAINTAINER=... -P DebianFiles.cmake
file(MAKE_DIRECTORY ${OUTPUT_DIR})
execute_process(COMMAND gzip -9n INPUT_FILE ${SOURCE_DIR}/man/classintro.1
                OUTPUT_FILE ${OUTPUT_DIR}/classintro.1.gz COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND awk -v "package=${PACKAGE}" -v "maintainer=${MAINTAINER}"
                        -f ${SOURCE_DIR}/packaging/changelog.awk
                        -f ${SOURCE_DIR}/packaging/debian-changelog.awk
                        ${SOURCE_DIR}/CHANGELOG.md ${SOURCE_DIR}/CHANGELOG.md
                COMMAND gzip -9n
                OUTPUT_FILE ${OUTPUT_DIR}/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
