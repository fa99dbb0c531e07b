#include "app/program.h"
#include "confined/helperpool.h"

int main(int argc, char *argv[])
{
    // The first picture's helper loads its libraries beside the program's own start.
    HelperPool::warmUp();
    return runProgram(argc, argv);
}
