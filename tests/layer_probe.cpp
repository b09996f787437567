// Compiled by tests/layers.cmake as a file of main_window/ or cli/: the
// public header is found, the command set is not.
#include "kvt3_unit.h"

#include "commands.h"
