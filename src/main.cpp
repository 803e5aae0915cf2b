#include "shell/run.hpp"

int main() { return brindle::run({}); }
