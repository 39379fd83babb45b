/*
 * Passes the arguments to Program::Main and returns its exit code.
 */
#include "app/ios/program.h"

int main(int argc, char** argv) { return tarvex::app::Program::Main(argc, argv); }
