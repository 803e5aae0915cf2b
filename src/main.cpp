/*
 * Starts the application with default options and returns its result as exit code.
 */
#include "app/run.hpp"

int main() { return brindle::run({}); }
