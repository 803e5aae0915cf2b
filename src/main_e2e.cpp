// The application with WebKit automation allowed, driven by the end-to-end tests.
#include "app/run.hpp"

int main() { return brindle::run({.automation = true}); }
