#include "lib/run.hpp"

int main() { larkspan::app_run(); }
