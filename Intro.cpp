// classintro: writes a fixed three-line welcome report to standard output.

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

using namespace std;

int main()
{
    const int myInt = 45;
    const float myFloat = 45.5F;

    // endl, not '\n': each line is flushed in a write of its own, so the check below sees every
    // write. A line left in the buffer would go out at exit, where a failure goes unreported.
    cout << "Welcome to the class." << endl << "Your int number is " << myInt;
    cout << "." << endl << "Your float number is " << myFloat << "." << endl;

    // Once a write fails the stream stays failed and writes nothing more, so errno still holds
    // the failed write's error: glibc's streams leave it so under libstdc++ and libc++, though
    // the C++ standard does not promise it. Some errors (of network filesystems, FUSE, quotas)
    // only show at close; the descriptor is closed after the last flush, so exit processing
    // finds nothing left to write to it. Report either rather than claim success, as the
    // standard tools do.
    if (!cout || close(STDOUT_FILENO) != 0) {
        const int writeError = errno;
        cerr << "classintro: write error: " << strerror(writeError) << endl;
        return 1;
    }
    return 0;
}
