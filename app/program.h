#pragma once

// The program entry: creates the windows and runs the event loop.
int runProgram(int argc, char *argv[]);
