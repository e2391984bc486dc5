// classintro: writes a fixed three-line welcome report to standard output.

#include <cerrno>
#include <cstring>
#include <iostream>

using namespace std;

int main()
{
    int myInt = 45;
    float myFloat = 45.5F;

    cout << "Welcome to the class." << endl << "Your int number is " << myInt;
    cout << "." << endl << "Your float number is " << myFloat << "." << endl;

    // Once a write fails the stream stays failed and writes nothing more, so errno still holds
    // the failed write's error. Report it rather than claim success, as the standard tools do.
    if (!cout) {
        const int writeError = errno;
        cerr << "classintro: write error: " << strerror(writeError) << endl;
        return 1;
    }
    return 0;
}
