/*
 * Copies the arguments and enters app_run, which does not return.
 */
#include <string>
#include <vector>

#include "lib/run.hpp"

int main(int argc, char** argv) { larkspan::app_run(std::vector<std::string>(argv, argv + argc)); }
