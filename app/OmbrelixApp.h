#pragma once

// Runs the application: start-up, message loop, shutdown. Returns the exit code.
int RunOmbrelix(int argc, char* argv[]);
