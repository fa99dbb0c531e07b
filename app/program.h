#pragma once

// The program entry: creates the windows and runs the event loop.
int runProgram(int argc, char *argv[]);

// Loads Qt's own Danish texts into the running application; false when they are not installed.
bool installQtTranslations();
